#include "tools/backup/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/fd.h"

namespace vantorel::tools::backup {

namespace fs = std::filesystem;

namespace {

using base::Fd;

std::unexpected<base::FsError> fail(int code, std::string_view what, const fs::path& path,
                                    std::string_view why = {}) {
  return std::unexpected(
      base::FsError{code, fmt::format("{} {}: {}", what, path.string(), why.empty() ? std::strerror(code) : why)});
}

std::unexpected<base::FsError> fail_errno(std::string_view what, const fs::path& path) {
  return fail(errno, what, path);
}

int open_target(const fs::path& to, FinalLink final_link) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(to.c_str(), kFlags, 0600);
  if (fd >= 0 || errno != ELOOP || final_link == FinalLink::kRefuse) return fd;
  // A link stands where the file belongs: take the link away, then create
  // the file only if nothing took its place in between.
  struct stat st {};
  if (::lstat(to.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  if (::unlink(to.c_str()) != 0) return -1;
  return ::open(to.c_str(), kFlags | O_EXCL, 0600);
}

// Moves the bytes, in the kernel where the platform can.
bool copy_bytes(int in, int out) {
#if defined(__linux__)
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Not offered for this pair of files: copy through a buffer from where
    // the kernel stopped.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return false;
  }
#endif
  std::vector<char> buffer(1 << 17);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    const char* p = buffer.data();
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<std::size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += w;
      n -= w;
    }
  }
}

}  // namespace

base::FsResult<void> copy_file(const fs::path& from, const fs::path& to, FinalLink final_link) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return fail_errno("cannot open", from);
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return fail_errno("cannot read", from);
  if (S_ISDIR(source.st_mode)) return fail(EISDIR, "cannot copy", from);
  if (!S_ISREG(source.st_mode)) return fail(EINVAL, "cannot copy", from, "not a regular file");

  Fd out(open_target(to, final_link));
  if (out.get() < 0) return fail_errno("cannot write", to);
  struct stat target {};
  if (::fstat(out.get(), &target) != 0) return fail_errno("cannot write", to);
  if (!S_ISREG(target.st_mode)) return fail(EINVAL, "cannot write", to, "not a regular file");
  if (!copy_bytes(in.get(), out.get())) return fail_errno("cannot copy to", to);
  if (::fchmod(out.get(), source.st_mode & 0777) != 0) return fail_errno("cannot set the mode of", to);
  return {};
}

}  // namespace vantorel::tools::backup
