#pragma once
// Splitting a skill or command file into its frontmatter keys and its
// content. The frontmatter is the block between a first line "---" and the
// next line that starts with "---"; each of its lines "key: value" becomes one
// plain key, whatever its indentation or list marker.
//
// Read by our own line scanner rather than a YAML library: the format
// flattens nested YAML into unrelated plain keys and has its own quoting rules
// (one pair of outer double quotes removed, single quotes kept), which a YAML
// parser would read differently.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace vantorel::skills::loader {

// The value of one frontmatter key: text, a bool or a signed 64-bit integer.
using FrontmatterValue = std::variant<std::string, bool, std::int64_t>;

struct ParsedFile {
  std::string content;
  // Keys compared exactly; a repeated key keeps its last value.
  std::map<std::string, FrontmatterValue, std::less<>> keys;
};

// Never fails: a file without a well-formed frontmatter is all content.
ParsedFile parse_frontmatter(std::string_view text);

// One frontmatter value, already trimmed: "" is text, "true"/"false" a bool,
// an optional sign and ASCII digits in range an integer, a double-quoted
// value loses its outer pair; anything else is the text unchanged.
FrontmatterValue parse_frontmatter_value(std::string_view value);

}  // namespace vantorel::skills::loader
