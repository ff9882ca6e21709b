#pragma once
// The glob dialect of the permission policy's path rules and grants.

#include <string>
#include <string_view>

namespace vantorel::tools::policy {

// Matches the whole `path` against the whole `pattern`, both lower-cased with
// full Unicode lower-casing first. "*" matches any run of characters other
// than "/"; a path segment that is exactly "**" matches any number (also
// zero) of whole segments; every other character, "?", "[" and "{" included,
// matches only itself. A leading dot has no special meaning.
//
// With `escapes`, a backslash makes the character after it match only
// itself ("\\*" a star, "\\\\" a backslash): for patterns built from a
// directory's text, whose characters must never act as wildcards.
bool glob_matches(std::string_view pattern, std::string_view path, bool escapes = false);

// `text` with each backslash and star escaped, to be matched literally by a
// pattern read with escapes.
std::string glob_escape(std::string_view text);

}  // namespace vantorel::tools::policy
