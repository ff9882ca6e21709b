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
// The file is reached the way the permission check judged it: its links
// are resolved once, as the check resolves them, and the directory of the
// result is then opened without following any link (below the workspace
// when the result lies in it), so a step swapped for a symbolic link after
// the check fails the write instead of sending it elsewhere.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.h"

namespace vantorel::tools::file {

// A write's target: the directory to open below `root`, and the file's name.
struct WriteTarget {
  std::filesystem::path root;
  std::filesystem::path relative_dir;
  std::filesystem::path name;
};

// Where a write of `path` (absolute, as the tool resolved it) lands. With a
// workspace, a target inside it is opened below it; a path written inside
// the workspace whose links lead out of it is refused (the check may have
// seen it inside), with the text "{path} leads out of the workspace through a
// symbolic link". A target that names a directory gives "Is a directory".
std::expected<WriteTarget, std::string> resolve_write_target(const std::filesystem::path& path,
                                                             const std::optional<std::filesystem::path>& workspace);

// Opens the target's directory, creating missing directories when `create`
// is set. The error is the system's text.
std::expected<base::Fd, std::string> open_target_dir(const WriteTarget& target, bool create, base::FileSystem& fs);

// Creates (mode 0666 less the umask) or truncates the target's file in the
// opened directory and writes `content`; a link at the name is not followed.
// The error is the system's text, e.g. "Is a directory".
std::expected<void, std::string> overwrite_file(const base::Fd& dir, const WriteTarget& target,
                                                std::string_view content, base::FileSystem& fs);

}  // namespace vantorel::tools::file
