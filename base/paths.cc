#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/text.h"

namespace vantorel::base {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

fs::path user_dir_path() {
  auto home = home_dir();
  return (home ? *home : fs::path("/tmp")) / ".vantorel";
}

std::expected<fs::path, std::string> ensure_user_dir() {
  fs::path dir = user_dir_path();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    // Missing parents (an unusual HOME): create them, then the directory.
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
    }
  }
  if (!home_dir()) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
      return std::unexpected(fmt::format("{}: refusing to use a shared directory not owned by this user", dir.string()));
    }
  }
  return dir;
}

std::expected<void, std::string> atomic_write(const fs::path& path, std::string_view content, unsigned mode) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::path tmp = dir / fmt::format(".{}.{}.tmp", path.filename().string(), uuid_v4());
  auto fail = [&](std::string_view what) {
    std::string msg = fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
    ::unlink(tmp.c_str());
    return std::unexpected(msg);
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail("failed to create temporary file for");
  ::fchmod(fd, mode);
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      errno = err;
      return fail("failed to write");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return fail("failed to sync");
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("failed to replace");
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  // Plain descriptors rather than a stream: a stream opens a directory
  // without complaint and then reads it as an empty file.
  auto fail = [&](int err) { return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(err))); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string out;
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      return fail(err);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace vantorel::base
