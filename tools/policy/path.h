#pragma once
// The one text form of a file path that policy rules, grants and the
// workspace confinement of tool parameters compare.

#include <filesystem>
#include <string>

namespace vantorel::tools::policy::path {

// Normalises `path` for matching:
// 1. a relative path is joined to `base`;
// 2. every symbolic link along the path is resolved, also a dangling one
//    and also when the path does not exist yet: the longest existing part is
//    resolved, and the rest, which cannot contain links, is appended
//    lexically ("." dropped, ".." removes the preceding name and is dropped
//    at the root);
// 3. the result becomes text (bytes that are not UTF-8 become U+FFFD) and is
//    lower-cased (full Unicode lower-casing).
// Never fails: an unreadable component ends the resolution and the rest is
// handled lexically. Touches the file system (lstat/readlink) only.
std::string normalize_for_matching(const std::filesystem::path& path, const std::filesystem::path& base);

// Steps 1 and 2 alone: the path the kernel would reach, as a path (no text
// conversion, no lower-casing), absolute, without "." or "..".
std::filesystem::path resolve_links(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace vantorel::tools::policy::path
