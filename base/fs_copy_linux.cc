// Linux: copy_file_range (a reflink or a copy inside the kernel), and
// sendfile between file systems that refuse it.
#if defined(__linux__) && !defined(VANTOREL_PORTABLE_POSIX)

#include <errno.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cstddef>

#include "base/fs_copy.h"

namespace vantorel::base::fs_copy {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 30;

// Errors that say this pair of files cannot be copied this way, as opposed
// to a failing disk or a full one.
bool unsupported(int err) { return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EPERM; }

}  // namespace

FsResult<bool> copy_rest(int from_fd, std::uint64_t& offset, int to_fd) {
  bool by_sendfile = false;
  while (true) {
    ssize_t copied;
    if (!by_sendfile) {
      loff_t in = static_cast<loff_t>(offset);
      copied = ::copy_file_range(from_fd, &in, to_fd, nullptr, kChunk, 0);
      if (copied < 0 && unsupported(errno)) {
        by_sendfile = true;
        continue;
      }
    } else {
      off_t in = static_cast<off_t>(offset);
      copied = ::sendfile(to_fd, from_fd, &in, kChunk);
      if (copied < 0 && unsupported(errno)) return false;
    }
    if (copied < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError::from_errno(errno));
    }
    if (copied == 0) return true;
    offset += static_cast<std::uint64_t>(copied);
  }
}

}  // namespace vantorel::base::fs_copy

#endif
