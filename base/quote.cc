#include "base/quote.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"

namespace vantorel::base {

namespace {

// Characters shown as \u{..} in a quoted text: controls and the invisible
// format characters a reader could not see.
bool is_hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

std::string json_quoted(std::string_view text) {
  std::string out;
  append_json_quoted(out, text);
  return out;
}

void append_json_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: out += fmt::format("\\u{:04x}", c);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

std::size_t json_quoted_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    const bool short_escape = c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    size += short_escape ? 1 : 5;  // "\x" or "\u00xx"
  }
  return size;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `pos`, if one is there.
std::optional<char32_t> unicode_escape_at(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return std::nullopt;
  char32_t unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<char32_t>(digit);
  }
  return unit;
}

// The code point a JSON escape at `pos` of `text` writes ("\/", "\n",
// "\u002f", a surrogate pair) and the bytes it takes; none when no escape
// starts there.
std::optional<std::pair<char32_t, std::size_t>> json_escape_at(std::string_view text, std::size_t pos) {
  if (text[pos] != '\\' || pos + 1 >= text.size()) return std::nullopt;
  switch (text[pos + 1]) {
    case '"': return std::pair<char32_t, std::size_t>{'"', 2};
    case '\\': return std::pair<char32_t, std::size_t>{'\\', 2};
    case '/': return std::pair<char32_t, std::size_t>{'/', 2};
    case 'b': return std::pair<char32_t, std::size_t>{'\b', 2};
    case 'f': return std::pair<char32_t, std::size_t>{'\f', 2};
    case 'n': return std::pair<char32_t, std::size_t>{'\n', 2};
    case 'r': return std::pair<char32_t, std::size_t>{'\r', 2};
    case 't': return std::pair<char32_t, std::size_t>{'\t', 2};
    case 'u': break;
    default: return std::nullopt;
  }
  auto unit = unicode_escape_at(text, pos);
  if (!unit) return std::nullopt;
  if (*unit >= 0xD800 && *unit < 0xDC00) {
    auto low = unicode_escape_at(text, pos + 6);
    if (low && *low >= 0xDC00 && *low < 0xE000) {
      return std::pair<char32_t, std::size_t>{0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00), 12};
    }
  }
  return std::pair<char32_t, std::size_t>{*unit, 6};
}

#include "base/html_entities.inc"

// What an escape at some place of a text stands for: its bytes in UTF-8
// (one character, or the two a few named references write) and how many
// bytes of the text it takes.
struct Unescaped {
  std::string bytes;
  std::size_t length;
};

Unescaped unescaped(char32_t c, std::size_t length) {
  Unescaped out{{}, length};
  append_utf8(out.bytes, c);
  return out;
}

// What a numeric reference stands for, as HTML reads it: nothing (U+0000),
// a surrogate or a number past Unicode's last code point is U+FFFD, and
// 0x80 to 0x9F are read as the characters Windows-1252 puts there.
char32_t numeric_reference_character(char32_t value) {
  static constexpr char32_t kWindows1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                                0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) return kWindows1252[value - 0x80];
  return value;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What `name` stands for in HTML's table of named references, if it is one.
const NamedReference* named_reference(std::string_view name) {
  const auto* end = std::end(kNamedReferences);
  const auto* it = std::lower_bound(std::begin(kNamedReferences), end, name,
                                    [](const NamedReference& entry, std::string_view n) { return entry.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

// What an HTML character reference at `pos` stands for, read as a browser
// reads one in text: a number ("&#47;", "&#x2F;", any number of digits,
// the ';' optional) or a name of HTML's table ("&sol;", "&plus;",
// "&fjlig;"), the longest that matches; the legacy names need no ';'
// ("&amp", "&copy"), so "&notit;" reads as "&not" and "it;".
std::optional<Unescaped> html_reference_at(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size()) return std::nullopt;
  if (text[pos + 1] == '#') {
    std::size_t i = pos + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t first = i;
    char32_t value = 0;
    for (; i < text.size(); ++i) {
      const int digit = hex_value(text[i]);
      if (digit < 0 || (!hex && digit > 9)) break;
      value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit), 0x110000);
    }
    if (i == first) return std::nullopt;
    if (i < text.size() && text[i] == ';') ++i;
    return unescaped(numeric_reference_character(value), i - pos);
  }
  std::size_t end = pos + 1;
  while (end < text.size() && end - pos <= kLongestReferenceName && is_ascii_alnum(text[end])) ++end;
  const std::string_view run = text.substr(pos + 1, end - pos - 1);
  if (run.empty()) return std::nullopt;
  if (end < text.size() && text[end] == ';') {
    std::string name(run);
    name.push_back(';');
    if (const auto* entry = named_reference(name)) return Unescaped{std::string(entry->bytes), name.size() + 1};
  }
  for (std::size_t n = std::min(run.size(), kLongestLegacyReferenceName); n > 0; --n) {
    if (const auto* entry = named_reference(run.substr(0, n))) return Unescaped{std::string(entry->bytes), n + 1};
  }
  return std::nullopt;
}

// What an escape a writer may have used spells at `pos` (JSON's escapes,
// percent-encoding, an HTML reference) and the bytes it takes; none when
// the byte there stands for itself.
std::optional<Unescaped> escape_at(std::string_view text, std::size_t pos) {
  switch (text[pos]) {
    case '\\': {
      auto escape = json_escape_at(text, pos);
      if (!escape) return std::nullopt;
      return unescaped(escape->first, escape->second);
    }
    case '%': {
      if (pos + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[pos + 1]);
      const int low = hex_value(text[pos + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      return Unescaped{std::string(1, static_cast<char>(high * 16 + low)), 3};
    }
    case '&': return html_reference_at(text, pos);
    default: return std::nullopt;
  }
}

// Replaces, in one pass over `text`, every place where `window` (1 to 8)
// consecutive bytes of what the text means are `window` consecutive bytes
// of the secret (`grams`, each packed in a word); places that touch are
// replaced once. With `decoded` false every byte stands for itself.
std::string replace_runs(std::string_view text, const std::vector<std::uint64_t>& grams, std::size_t window,
                         std::string_view replacement, bool decoded) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before it is in `out`
  std::optional<std::pair<std::size_t, std::size_t>> hiding;  // the run being hidden, not yet written
  const auto flush = [&] {
    if (!hiding) return;
    out.append(text.substr(copied, hiding->first - copied));
    out.append(replacement);
    copied = hiding->second;
    hiding.reset();
  };
  // Where the last `window` bytes meant are spelled in the text, a ring: all
  // the bytes of a character an escape writes start at the escape.
  std::array<std::size_t, 8> begins{};
  std::size_t seen = 0;
  std::uint64_t packed = 0;
  const std::uint64_t mask = window >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * window)) - 1;
  const auto take = [&](unsigned char byte, std::size_t begin, std::size_t end) {
    begins[seen % window] = begin;
    ++seen;
    packed = ((packed << 8) | byte) & mask;
    if (seen < window || !std::binary_search(grams.begin(), grams.end(), packed)) return;
    const std::size_t from = begins[seen % window];  // the oldest byte of the window
    if (hiding && from <= hiding->second) {
      hiding->second = std::max(hiding->second, end);
    } else {
      flush();
      hiding.emplace(from, end);
    }
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto escape = decoded ? escape_at(text, pos) : std::nullopt;
    if (!escape) {
      take(static_cast<unsigned char>(text[pos]), pos, pos + 1);
      ++pos;
      continue;
    }
    for (const char byte : escape->bytes) take(static_cast<unsigned char>(byte), pos, pos + escape->length);
    pos += escape->length;
  }
  flush();
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string replace_secret_spellings(std::string_view text, std::string_view secret, std::string_view replacement,
                                     std::size_t min_run) {
  if (secret.empty()) return std::string(text);
  const std::size_t window = std::min({std::max<std::size_t>(min_run, 1), secret.size(), std::size_t{8}});
  std::vector<std::uint64_t> grams;
  for (std::size_t i = 0; i + window <= secret.size(); ++i) {
    std::uint64_t packed = 0;
    for (std::size_t j = i; j < i + window; ++j) packed = (packed << 8) | static_cast<unsigned char>(secret[j]);
    grams.push_back(packed);
  }
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  // Read by meaning first; then as the bytes stand, for a secret whose own
  // characters look like an escape ("\\n", "%41").
  return replace_runs(replace_runs(text, grams, window, replacement, true), grams, window, replacement, false);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_quoted_chars(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8_at(text, i, c);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // an invalid byte, shown as the replacement character
      ++i;
      continue;
    }
    switch (c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (is_hidden(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string log_value(std::string_view text) {
  bool quote = text.empty() || std::any_of(text.begin(), text.end(), [](char c) {
                 return c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
               });
  if (!quote) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out.append(fmt::format("\\x{:02x}", static_cast<unsigned char>(c)));
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vantorel::base
