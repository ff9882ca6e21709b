#include "base/quote.h"

#include <algorithm>
#include <optional>
#include <utility>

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

// The code point JSON writes at `pos` of `text` and the bytes it takes
// there: a character as itself (one byte: the secret's bytes are compared
// one by one), or an escape.
std::optional<std::pair<char32_t, std::size_t>> spelled_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] != '\\' || pos + 1 >= text.size()) return std::pair<char32_t, std::size_t>{0, 0};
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
    default: return std::pair<char32_t, std::size_t>{0, 0};
  }
  auto unit = unicode_escape_at(text, pos);
  if (!unit) return std::pair<char32_t, std::size_t>{0, 0};
  if (*unit >= 0xD800 && *unit < 0xDC00) {
    auto low = unicode_escape_at(text, pos + 6);
    if (low && *low >= 0xDC00 && *low < 0xE000) {
      return std::pair<char32_t, std::size_t>{0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00), 12};
    }
  }
  return std::pair<char32_t, std::size_t>{*unit, 6};
}

// How far the secret is spelled from `pos`: the bytes of the secret and of
// the text taken.
std::pair<std::size_t, std::size_t> spelled_prefix(std::string_view text, std::size_t pos, std::string_view secret) {
  std::size_t k = 0;
  std::size_t j = pos;
  while (k < secret.size() && j < text.size()) {
    if (text[j] != '\\') {
      if (text[j] != secret[k]) break;
      ++k;
      ++j;
      continue;
    }
    // The secret's character at k, whole, against the escape at j; a lone
    // backslash of the secret may also stand as it is.
    char32_t wanted = static_cast<unsigned char>(secret[k]);
    std::size_t length = 1;
    if (wanted >= 0x80 && (length = decode_utf8_at(secret, k, wanted)) == 0) length = 1;
    auto escape = spelled_at(text, j);
    if (escape && escape->second > 0 && escape->first == wanted) {
      k += length;
      j += escape->second;
    } else if (secret[k] == '\\') {
      ++k;
      ++j;
    } else {
      break;
    }
  }
  return {k, j - pos};
}

}  // namespace

std::string replace_secret_spellings(std::string_view text, std::string_view secret, std::string_view replacement,
                                     std::size_t min_cut) {
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == secret[0] || text[pos] == '\\') {
      const auto [matched, taken] = spelled_prefix(text, pos, secret);
      const std::string_view after = text.substr(pos + taken);
      const bool cut = min_cut > 0 && matched >= min_cut && (after.starts_with("\xE2\x80\xA6") || after.starts_with("..."));
      if (matched == secret.size() || cut) {
        out.append(replacement);
        pos += taken;
        continue;
      }
    }
    out.push_back(text[pos]);
    ++pos;
  }
  return out;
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
