#pragma once
// Small file utilities of the managed Python runtime and of the state files
// kept beside it (package-index health and policy, tool manifests): files
// that the runtime manages in a user's directories are rewritten only when
// their content differs, so a repeated preparation writes nothing.
//
// Every call goes through the given FileSystem and blocks; none keeps state
// or takes a lock, so they may be called from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/fs.h"
#include "base/json.h"

namespace vantorel::tools::python_runtime {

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

}  // namespace vantorel::tools::python_runtime
