#pragma once
// Writing a whole file in place for the write and edit tools.
//
// The file is truncated and written in one pass, no temporary file and no
// rename, so an existing file keeps its identity, its permission bits (an
// edited script stays executable) and any links to it. A write that fails
// (a full disk, say) puts the former content back (FileSystem::overwrite).
// The crash-safe replace of base::FileSystem::atomic_write is for the
// runtime's own stores.
//
// The path a write or edit reaches is settled before anyone judges it: the
// argument is resolved once (resolve_written_path: joined to the working
// directory, every link along it resolved), and the policy, the workspace
// rules and the permission prompt all see that path. The tool then writes
// exactly the path it is given, its directory opened from "/" without
// following any link, so a step swapped for a symbolic link after the
// check fails the write instead of sending it elsewhere. A caller that hands
// a path through a link without resolving it first gets that failure too.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/json.h"

namespace vantorel::tools::file {

// `file_path` joined to `cwd` when relative, every symbolic link along it
// resolved (a missing rest appended lexically): the path the kernel would
// reach now, absolute, without "." or "..".
std::filesystem::path resolve_written_path(std::string_view file_path, const std::filesystem::path& cwd);

// `params` with a string "file_path" replaced by its resolve_written_path;
// anything else as it is.
base::Json resolve_file_path_argument(base::Json params, const std::filesystem::path& cwd);

// A write's target: the directory to open below `root`, and the file's name.
struct WriteTarget {
  std::filesystem::path root;
  std::filesystem::path relative_dir;
  std::filesystem::path name;
};

// Where a write of `path` (absolute) lands: that very path, its "." and
// ".." taken lexically, its directory to be opened from "/" with no link
// followed. A path that names no file gives "Is a directory".
std::expected<WriteTarget, std::string> resolve_write_target(const std::filesystem::path& path);

// Opens the target's directory, creating missing directories when `create`
// is set. The error is the system's text.
std::expected<base::Fd, std::string> open_target_dir(const WriteTarget& target, bool create, base::FileSystem& fs);

// Creates (mode 0666 less the umask) or truncates the target's file in the
// opened directory and writes `content`; a link at the name is not followed.
// The error is the system's text, e.g. "Is a directory".
std::expected<void, std::string> overwrite_file(const base::Fd& dir, const WriteTarget& target,
                                                std::string_view content, base::FileSystem& fs);

}  // namespace vantorel::tools::file
