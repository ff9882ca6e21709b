#include "tools/web_search/text.h"

#include <re2/re2.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/regex_classes.h"
#include "base/text.h"

namespace vantorel::tools::web_search {

namespace {

// Each pattern is compiled once, its classes read as Unicode classes.
const re2::RE2& decimal_reference() {
  static const re2::RE2 re(base::widen_regex_classes(R"(&#(\d+);)"));
  return re;
}
const re2::RE2& hex_reference() {
  static const re2::RE2 re(base::widen_regex_classes(R"(&#x([0-9a-fA-F]+);)"));
  return re;
}
const re2::RE2& any_tag() {
  static const re2::RE2 re(base::widen_regex_classes(R"(<[^>]+>)"));
  return re;
}

// The character of a numeric reference, or nothing when the number is not a
// Unicode scalar value in 32 bits.
std::string reference_char(std::string_view digits, unsigned radix) {
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return {};  // a digit of another script
    }
    value = value * radix + d;
    if (value > 0xFFFFFFFFull) return {};
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  std::string out;
  base::append_utf8(out, static_cast<char32_t>(value));
  return out;
}

}  // namespace

namespace {

// Replaces matches, asking RE2 for `groups` groups (fewer is cheaper).
std::string replace_with_groups(std::string_view text, const re2::RE2& re, int groups,
                                const MatchReplacer& replacement) {
  std::vector<re2::StringPiece> found(static_cast<std::size_t>(groups));
  std::vector<std::string_view> views(static_cast<std::size_t>(groups));
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  std::size_t pos = 0;  // start of the next search
  std::size_t copied = 0;
  while (pos <= text.size() &&
         re.Match(input, pos, text.size(), re2::RE2::UNANCHORED, found.data(), groups)) {
    const std::size_t start = static_cast<std::size_t>(found[0].data() - text.data());
    const std::size_t end = start + found[0].size();
    for (int i = 0; i < groups; ++i) {
      const auto& g = found[static_cast<std::size_t>(i)];
      views[static_cast<std::size_t>(i)] = g.data() == nullptr ? std::string_view() : std::string_view(g.data(), g.size());
    }
    out.append(text.substr(copied, start - copied));
    out.append(replacement(views.data(), groups));
    copied = end;
    if (end == start) {
      // An empty match: step over one byte so the search moves on.
      if (end < text.size()) out.push_back(text[end]);
      copied = end + 1;
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string replace_matches(std::string_view text, const re2::RE2& re, const MatchReplacer& replacement) {
  return replace_with_groups(text, re, 1 + re.NumberOfCapturingGroups(), replacement);
}

std::string replace_matches(std::string_view text, const re2::RE2& re, std::string_view literal) {
  return replace_with_groups(text, re, 1, [literal](const std::string_view*, int) { return std::string(literal); });
}

std::string decode_html_entities(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&nbsp;", " "}, {"&amp;", "&"},  {"&lt;", "<"},   {"&gt;", ">"},
      {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
  };
  std::string out(text);
  for (const auto& [from, to] : kNamed) {
    if (out.find(from) != std::string::npos) out = base::replace_all(out, from, to);
  }
  if (out.find("&#") == std::string::npos) return out;
  out = replace_matches(out, decimal_reference(),
                        [](const std::string_view* g, int) { return reference_char(g[1], 10); });
  out = replace_matches(out, hex_reference(), [](const std::string_view* g, int) { return reference_char(g[1], 16); });
  return out;
}

std::string normalize_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t len = base::decode_utf8_at(text, pos, c);
    if (len != 0 && base::is_white_space(c)) {
      pending_space = !out.empty();
      pos += len;
      continue;
    }
    if (len == 0) len = 1;
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(pos, len));
    pos += len;
  }
  return out;
}

std::string clean_html_text(std::string_view html) {
  return decode_html_entities(replace_matches(html, any_tag(), " "));
}

}  // namespace vantorel::tools::web_search
