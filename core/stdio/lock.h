#pragma once
// The single-instance lock of stdio mode and the machine-readable start-up
// error line the host parses when the lock cannot be had.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/fs.h"
#include "base/json.h"
#include "core/stdio/options.h"

namespace vantorel::core::stdio {

inline constexpr int kExitLockConflict = 41;
inline constexpr int kExitLockFileCreateFailed = 42;

struct StartupError {
  int status = 0;
  std::string kind;
  std::string message;
  base::Json details;
};

// The lock path: the value of the options' environment variable in `env`
// when it is set (even empty) and valid UTF-8, else the lock file name in the per-user
// directory, which is created through `fs` (an unsafe shared fallback is
// refused).
std::expected<std::string, StartupError> resolve_lock_path(const StdioOptions& options, base::FileSystem& fs,
                                                           const base::Environment& env);

// Opens the lock file through `fs` (created 0600, never truncated, never
// through a symbolic link, never a FIFO or device, close-on-exec) and takes
// an exclusive advisory lock without waiting. The lock is held while the
// returned handle lives.
std::expected<std::unique_ptr<base::FileLock>, StartupError> try_acquire_stdio_lock(const StdioOptions& options,
                                                                                    base::FileSystem& fs,
                                                                                    const base::Environment& env);

// As above, but a failure ends the process through emit_startup_error_and_exit.
std::unique_ptr<base::FileLock> acquire_stdio_lock(const StdioOptions& options, base::FileSystem& fs,
                                                   const base::Environment& env);

// "VANTOREL_STARTUP_ERROR " followed by {"details","kind","message"} compact.
std::string startup_error_line(std::string_view kind, std::string_view message, const base::Json& details);

// Writes the start-up error line to standard error and exits with `status`.
[[noreturn]] void emit_startup_error_and_exit(int status, std::string_view kind, std::string_view message,
                                              const base::Json& details);

}  // namespace vantorel::core::stdio
