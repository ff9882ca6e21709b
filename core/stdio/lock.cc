#include "core/stdio/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"

namespace vantorel::core::stdio {

namespace {

StartupError create_failed(const std::string& path, std::string_view reason) {
  return StartupError{kExitLockFileCreateFailed, "lock_file_create_failed",
                      fmt::format("cannot create lock file {}: {}", path, reason), base::Json{{"lock_path", path}}};
}

}  // namespace

std::expected<std::string, StartupError> resolve_lock_path(const StdioOptions& options) {
  if (const char* value = std::getenv(options.lock_env_var.c_str()); value != nullptr && base::is_valid_utf8(value)) {
    std::string path(value);
    // Missing directories are made here; a failure shows up when the file is opened.
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
      std::error_code ignored;
      std::filesystem::create_directories(parent, ignored);
    }
    return path;
  }
  auto dir = base::ensure_user_dir();
  std::string path = base::lossy_utf8((base::user_dir_path() / options.lock_file_name).string());
  if (!dir) return std::unexpected(create_failed(path, dir.error()));
  return base::lossy_utf8((*dir / options.lock_file_name).string());
}

std::expected<int, StartupError> try_acquire_stdio_lock(const StdioOptions& options) {
  auto path = resolve_lock_path(options);
  if (!path) return std::unexpected(path.error());
  // Never truncated: the path may name a file the user chose, and in a shared
  // fallback directory a planted link must not lead us into someone's file.
  // Opened without blocking and kept only when it is a regular file: a FIFO
  // at the path would otherwise hang start-up before any error line.
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(create_failed(*path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(create_failed(*path, "not a regular file"));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::unexpected(StartupError{kExitLockConflict, "lock_conflict",
                                        "another vantorel stdio instance is already running",
                                        base::Json{{"lock_path", *path}}});
  }
  return fd;
}

int acquire_stdio_lock(const StdioOptions& options) {
  auto fd = try_acquire_stdio_lock(options);
  if (!fd) {
    const StartupError& e = fd.error();
    emit_startup_error_and_exit(e.status, e.kind, e.message, e.details);
  }
  return *fd;
}

std::string startup_error_line(std::string_view kind, std::string_view message, const base::Json& details) {
  base::Json body = base::Json::object();
  body["details"] = details;
  body["kind"] = std::string(kind);
  body["message"] = std::string(message);
  return "VANTOREL_STARTUP_ERROR " + base::dump(body);
}

void emit_startup_error_and_exit(int status, std::string_view kind, std::string_view message,
                                 const base::Json& details) {
  std::string line = startup_error_line(kind, message, details) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(status);
}

}  // namespace vantorel::core::stdio
