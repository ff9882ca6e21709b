#include "skills/loader/frontmatter.h"

#include <charconv>
#include <optional>

#include "base/text.h"

namespace vantorel::skills::loader {

namespace {

// The length of the opening line ("---" and its line end), or 0 when the
// text does not start with one.
std::size_t opening_line_length(std::string_view text) {
  if (text.starts_with("---\n")) return 4;
  if (text.starts_with("---\r\n")) return 5;
  return 0;
}

std::optional<std::int64_t> parse_integer(std::string_view value) {
  std::string_view digits = value;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  std::string_view parsed = value.front() == '+' ? digits : value;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), out);
  if (ec != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;  // out of range
  return out;
}

}  // namespace

FrontmatterValue parse_frontmatter_value(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  if (auto integer = parse_integer(value)) return *integer;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return std::string(value.substr(1, value.size() - 2));
  }
  return std::string(value);
}

ParsedFile parse_frontmatter(std::string_view text) {
  ParsedFile parsed;
  std::size_t open = opening_line_length(text);
  // The search starts after the opening line, so an empty block ("---" right
  // after "---") is not closed there but by the next line starting "---".
  std::size_t close = open == 0 ? std::string_view::npos : text.find("\n---", open);
  if (close == std::string_view::npos) {
    parsed.content = std::string(text);
    return parsed;
  }

  std::string_view block = text.substr(open, close - open);
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key(base::trim(line.substr(0, colon)));
    parsed.keys.insert_or_assign(std::move(key), parse_frontmatter_value(base::trim(line.substr(colon + 1))));
  }

  // Whatever follows the closing "---" on its line stays in the content.
  std::string_view rest = text.substr(close + 4);
  if (rest.starts_with('\n')) {
    rest.remove_prefix(1);
  } else if (rest.starts_with("\r\n")) {
    rest.remove_prefix(2);
  }
  parsed.content = std::string(base::trim(rest));
  return parsed;
}

}  // namespace vantorel::skills::loader
