// Linux: openat2 resolves the whole path in the kernel, refusing links and
// any step out of the root.
#if defined(__linux__) && !defined(VANTOREL_PORTABLE_POSIX)

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/fs_beneath.h"

namespace vantorel::base::fs_beneath {

FsResult<Fd> open_dir_native(int root_fd, const std::filesystem::path& relative) {
  const std::string text = relative.empty() ? std::string(".") : relative.string();
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  while (true) {
    long raw = ::syscall(SYS_openat2, root_fd, text.c_str(), &how, sizeof how);
    if (raw >= 0) return Fd(static_cast<int>(raw));
    if (errno == EINTR || errno == EAGAIN) continue;
    // Kernels before 5.6 (or a filter that refuses the call): the walk.
    if (errno == ENOSYS || errno == EPERM) return open_dir_portable(root_fd, relative, false, 0);
    return std::unexpected(FsError::from_errno(errno));
  }
}

}  // namespace vantorel::base::fs_beneath

#endif
