#pragma once
// Writing a whole file in place for the write and edit tools.
//
// The file is truncated and written in one pass, no temporary file and no
// rename, so an existing file keeps its identity, its permission bits (an
// edited script stays executable) and any links to it. A write that fails
// (a full disk, say) puts the former content back (FileSystem::overwrite).
// The crash-safe replace of base::FileSystem::atomic_write is for the
// runtime's own stores.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/fs.h"

namespace vantorel::tools::file {

// Creates (mode 0666 less the umask) or truncates `path` and writes `content`.
// The error is the system's text, e.g. "Is a directory".
std::expected<void, std::string> overwrite_file(const std::filesystem::path& path, std::string_view content,
                                                base::FileSystem& fs = base::default_file_system());

}  // namespace vantorel::tools::file
