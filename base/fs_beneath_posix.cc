// The portable walk, and macOS's whole-path no-follow open.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs_beneath.h"

namespace vantorel::base::fs_beneath {

FsResult<Fd> open_dir_portable(int root_fd, const std::filesystem::path& relative, bool create, unsigned mode) {
  // Opening "." yields a descriptor separate from root_fd, and it is also the result when the path
  // is empty or ".".
  int raw = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(FsError::from_errno(errno));
  Fd dir(raw);
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    const std::string name = part.string();
    while (true) {
      // O_NOFOLLOW guards just the last component of a path, so each call is given a single name.
      raw = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (raw >= 0) break;
      if (errno == EINTR) continue;
      if (errno == ENOENT && create) {
        // Another creator may win the race; the next open takes its directory.
        if (::mkdirat(dir.get(), name.c_str(), mode) != 0 && errno != EEXIST) {
          return std::unexpected(FsError::from_errno(errno));
        }
        continue;
      }
      // A link at this step: O_NOFOLLOW with O_DIRECTORY reports ENOTDIR on
      // some systems; say what it is.
      const int error = errno;
      // fstatat may overwrite errno, hence the copy taken before it.
      struct stat st {};
      if (error == ENOTDIR && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return std::unexpected(FsError::from_errno(ELOOP));
      }
      return std::unexpected(FsError::from_errno(error));
    }
    // The next name is looked up in this open directory, so swapping an earlier step for a link no
    // longer matters.
    dir = Fd(raw);
  }
  return dir;
}

bool names_are_case_sensitive(const std::filesystem::path& dir) {
#if defined(_PC_CASE_SENSITIVE)
  const long answer = ::pathconf(dir.c_str(), _PC_CASE_SENSITIVE);
  // A negative answer settles nothing and falls through to the lookup below.
  if (answer >= 0) return answer != 0;
#endif
  // For "/srv/Data/42", "42" has no letter to flip, so the parent is tried and "/srv/dATA" is
  // looked up.
  for (std::filesystem::path at = dir; at.has_relative_path(); at = at.parent_path()) {
    std::string name = at.filename().string();
    bool flipped = false;
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
        flipped = true;
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
        flipped = true;
      }
    }
    // An unflipped name would find itself and wrongly pass for a case-blind match.
    if (!flipped) continue;
    struct stat real {}, other {};
    if (::lstat(at.c_str(), &real) != 0) return true;
    if (::lstat((at.parent_path() / name).c_str(), &other) != 0) return true;
    // Both spellings can exist as separate entries, so finding one is not enough: device and inode
    // must match.
    return !(real.st_dev == other.st_dev && real.st_ino == other.st_ino);
  }
  return true;
}

#if !defined(__linux__) || defined(VANTOREL_PORTABLE_POSIX)

FsResult<Fd> open_dir_native(int root_fd, const std::filesystem::path& relative) {
#if defined(O_NOFOLLOW_ANY)
  // openat fails with ENOENT on an empty path.
  const std::string text = relative.empty() ? std::string(".") : relative.string();
  while (true) {
    int raw = ::openat(root_fd, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW_ANY | O_CLOEXEC);
    if (raw >= 0) return Fd(raw);
    if (errno == EINTR) continue;
    return std::unexpected(FsError::from_errno(errno));
  }
#else
  // With create false, the mode of 0 is never used.
  return open_dir_portable(root_fd, relative, false, 0);
#endif
}

#endif

}  // namespace vantorel::base::fs_beneath
