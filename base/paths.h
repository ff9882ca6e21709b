#pragma once
// Where the per-user state lives, and safe file writes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/fs.h"

namespace vantorel::base {

// The home directory variable of `env` as set: HOME, or with
// `fallback_to_userprofile` USERPROFILE when HOME is unset. An empty value
// is returned as it is (callers decide what an empty home means). The one
// place the runtime reads its home from an environment.
std::optional<std::string> home_variable(const Environment& env, bool fallback_to_userprofile = false);

// The user's home directory: HOME of `env` when set and non-empty, else the
// home directory the account database gives for the real user id; nullopt
// when neither names one.
std::optional<std::filesystem::path> home_dir(const Environment& env);

// The per-user directory path: .vantorel in home_dir(env), or /tmp/.vantorel
// when no home directory is known. Does not touch the disk.
std::filesystem::path user_dir_path(const Environment& env);

// HOME of `env`, else its USERPROFILE, joined with ".vantorel" and then
// `sub`; nullopt when neither is set. A variable set to the empty string
// counts (the result is then relative). There is no fallback directory.
// Creates nothing. Used by the workspace backup ("checkpoints") and the
// managed Python runtime; the configuration, sessions and the lock file use
// user_dir_path.
std::optional<std::filesystem::path> vantorel_user_dir(const Environment& env, std::string_view sub);

// A search path (PATH, PYTHONPATH): `dirs` in order joined by ':', then
// `rest` as it is. A directory that holds ':' would read as two entries and
// an empty one as the working directory: such a one is left out, and named
// in `left_out` for the caller to say so.
struct SearchPath {
  std::string text;
  std::vector<std::string> left_out;
};
SearchPath join_search_path(const std::vector<std::string>& dirs, std::optional<std::string_view> rest = std::nullopt);

// The temporary directory of `env`: the first non-empty of TMPDIR, TMP,
// TEMP and TEMPDIR (the variables the standard library looks at), else
// /tmp. Does not touch the disk: a caller that makes something in it gets
// the file system's own error when it is not a usable directory.
std::filesystem::path temp_dir_path(const Environment& env);

// Creates the per-user directory of `env` (0700) when missing and returns
// it. The "/tmp" fallback is refused unless it passes check_private_dir,
// since another user could plant files there.
std::expected<std::filesystem::path, std::string> ensure_user_dir(const Environment& env,
                                                                  FileSystem& fs = default_file_system());

// Creates `dir` and its missing parents, each level created private to the
// user (0700); levels that exist are left as they are. Fails when `dir`
// exists and is not a directory. The error text is "{dir}: {reason}".
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// The components of a path as written: "/" first for an absolute path, then
// every non-empty part between separators, with "." dropped except as the
// very first part. Repeated and trailing separators make no difference;
// ".." and links are kept as they are (nothing is resolved).
std::vector<std::string> path_components(const std::filesystem::path& path);

// Whether `inner` is `outer` or lies below it, component by component (as
// written: nothing is resolved).
bool path_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Checks, without creating or changing anything, that `dir` itself (not a
// symbolic link) is a directory owned by the effective user and not writable
// by group or others. The error text names the directory and the reason.
std::expected<void, std::string> check_private_dir(const std::filesystem::path& dir,
                                                   FileSystem& fs = default_file_system());

// Writes `content` to `path` crash-safely: a temporary file in the same
// directory, fsync, rename over the target, fsync of the directory. The file
// gets `mode` (applied on every write, not only on creation).
std::expected<void, std::string> atomic_write(const std::filesystem::path& path, std::string_view content,
                                              unsigned mode = 0644);

// Reads a whole regular file (anything else is refused without blocking);
// more than `max_bytes` bytes is an error. The error text is the path and the
// system's description.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes = kMaxInputBytes);

}  // namespace vantorel::base
