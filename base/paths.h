#pragma once
// Where the per-user state lives, and safe file writes.

#include <cstdint>
#include <expected>
#include <limits>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::base {

// $HOME when set and non-empty, else nullopt.
std::optional<std::filesystem::path> home_dir();

// The per-user directory path: $HOME/.vantorel, or /tmp/.vantorel when no
// home directory is known. Does not touch the disk.
std::filesystem::path user_dir_path();

// Creates the per-user directory (0700) when missing and returns it. The
// "/tmp" fallback is refused when it is not owned by the current user or is
// writable by group or others, since another user could plant files there.
std::expected<std::filesystem::path, std::string> ensure_user_dir();

// Writes `content` to `path` crash-safely: a temporary file in the same
// directory, fsync, rename over the target, fsync of the directory. The file
// gets `mode` (applied on every write, not only on creation).
std::expected<void, std::string> atomic_write(const std::filesystem::path& path, std::string_view content,
                                              unsigned mode = 0644);

// Reads a whole regular file (anything else is refused without blocking);
// more than `max_bytes` bytes is an error. The error text is the path and the
// system's description.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

}  // namespace vantorel::base
