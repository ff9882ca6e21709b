#pragma once
// The glob dialect of the permission policy's path rules and grants.

#include <string_view>

namespace vantorel::tools::policy {

// Matches the whole `path` against the whole `pattern`, both lower-cased with
// full Unicode lower-casing first. "*" matches any run of characters other
// than "/"; a path segment that is exactly "**" matches any number (also
// zero) of whole segments; every other character, "?", "[" and "{" included,
// matches only itself. A leading dot has no special meaning.
bool glob_matches(std::string_view pattern, std::string_view path);

}  // namespace vantorel::tools::policy
