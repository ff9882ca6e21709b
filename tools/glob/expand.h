#pragma once
// Expanding a path pattern against the file system, for the glob tool.
//
// Our own matcher and walk, because glob(3) has no "**" and hides names that
// begin with ".". The dialect (the permission policy's patterns are another):
//   - the pattern is a path; "/" separates components; matching is
//     case-sensitive and works on characters (invalid UTF-8 in a name counts
//     one U+FFFD per bad byte);
//   - "*" matches any run of characters within a component, "?" one
//     character, "[abc]", "[a-z]" one character of a set and "[!abc]" one
//     character outside it (a "]" right after "[" or "[!" is literal, so is a
//     "-" first or last); wildcards match a leading "." too;
//   - "**" as a whole component matches any number of directories, none
//     included; "**" inside a longer component is a syntax error;
//   - a component without wildcards is taken as written ("." and ".." too);
//   - directories that match are returned like files.
// Each directory is read in byte order of its names, so which paths come
// first is reproducible. Symbolic links to directories are followed, but a
// directory already on the way down (same device and inode) is not entered
// again, so a link cycle cannot loop the walk.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"

namespace vantorel::tools::glob {

// The matching paths, as the pattern's text with the matched names put in
// (invalid UTF-8 replaced), in walk order; at most `max_results`. Errors: a
// pattern that cannot be read, or a directory the walk cannot read, as our
// own text (e.g. "cannot read directory /w/x: Permission denied").
std::expected<std::vector<std::string>, std::string> expand(base::FileSystem& files, std::string_view pattern,
                                                            std::size_t max_results);

// Whether one component pattern (no "/") matches a name; false for a pattern
// that cannot be read. For tests.
bool component_matches(std::string_view pattern, std::string_view name);

}  // namespace vantorel::tools::glob
