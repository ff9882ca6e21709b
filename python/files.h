#pragma once
// Small file utilities of the managed Python runtime and of the state files
// kept beside it (package-index health and policy, tool manifests): files
// that the runtime manages in a user's directories are rewritten only when
// their content differs, so a repeated preparation writes nothing.
//
// Every call goes through the given FileSystem and blocks; none keeps state
// or takes a lock but the one lock_unless_cancelled hands over, so they may
// be called from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/json.h"

namespace vantorel::python {

// Whether `path` is there, links followed (a dangling link is not).
bool exists(base::FileSystem& fs, const std::filesystem::path& path);
// Whether the entry itself is there, a dangling link included.
bool entry_exists(base::FileSystem& fs, const std::filesystem::path& path);

// Writes `text` to `path` unless the file already reads exactly so. True when
// it wrote, false when the content was already there. The missing parents
// are made first ("failed to create parent dir: {}"); the write is atomic
// and keeps the permission bits of the file it replaces ("failed to write
// {}: {}" with the path and the system's text).
std::expected<bool, std::string> write_if_changed_with_status(base::FileSystem& fs, const std::filesystem::path& path,
                                                              std::string_view text);
// The same against `current`, the file's text as the caller read it last
// (none: missing or unreadable), so that a file just read is not read again.
std::expected<bool, std::string> write_if_changed_from(base::FileSystem& fs, const std::filesystem::path& path,
                                                       std::string_view text,
                                                       const std::optional<std::string>& current);

// Writes `text` over `path` atomically, keeping the permission bits of the
// file it replaces (0644 for a new file). The directory must exist.
base::FsResult<void> write_keeping_mode(base::FileSystem& fs, const std::filesystem::path& path,
                                        std::string_view text);

// The parsed JSON value of the file, or nothing when it cannot be read or
// does not parse.
std::optional<base::Json> read_json_file(base::FileSystem& fs, const std::filesystem::path& path);

// The value written indented by two spaces and followed by a line feed,
// through write_if_changed_with_status (the changed flag is dropped), in
// the record's declared key order.
std::expected<void, std::string> write_json_file(base::FileSystem& fs, const std::filesystem::path& path,
                                                 const base::OrderedJson& value);

// Whole seconds since the Unix epoch on `clock`; 0 before it.
std::uint64_t now_unix_secs(const base::Clock& clock);

// An exclusive lock on a file, and whether another holder had it first.
struct HeldLock {
  std::unique_ptr<base::FileLock> lock;
  bool waited = false;
};
// How often a lock held elsewhere is tried again.
inline constexpr std::chrono::milliseconds kLockRetryInterval{50};
// Takes the exclusive lock on `path` (a thread or a process may hold it),
// waiting for its holder while `cancel` is not cancelled: tried at once,
// then every kLockRetryInterval on `clock`. Errors: "cancelled", or
// "failed to lock {path}: {error}".
std::expected<HeldLock, std::string> lock_unless_cancelled(base::FileSystem& fs, const base::Clock& clock,
                                                           const std::filesystem::path& path,
                                                           const std::optional<base::CancellationToken>& cancel);

}  // namespace vantorel::python
