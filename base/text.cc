/*
 * Works on text as raw bytes that may or may not be well-formed UTF-8. Trimming, validation, lossy
 * repair and code-point counting all step through decode_utf8_at, which reports a malformed
 * sequence as length 0, and each caller decides what that means: stop, reject, replace or count
 * one byte. The trimming and prefix functions return views into the caller's text, so that text
 * must outlive the result, while the other text builders return new strings. The remaining helpers
 * create UUIDs, fold ASCII case, locate offsets and replace substrings without decoding
 * characters.
 */
#include "base/text.h"

#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdint>
#include <cstring>

namespace vantorel::base {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Returns the number of bytes the character at pos takes, or 0 if it is malformed, in which case
// out is left unwritten. pos must be below s.size(), since the first byte is read unchecked. For
// E2 82 AC the lead gives 2, then (2 << 6) | 2 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC, length 3.
std::size_t decode_utf8_at(std::string_view s, std::size_t pos, char32_t& out) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(pos);
  if (c0 < 0x80) {
    out = c0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((c0 & 0xE0) == 0xC0) {
    len = 2; cp = c0 & 0x1F; min = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    len = 3; cp = c0 & 0x0F; min = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    len = 4; cp = c0 & 0x07; min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char cn = b(pos + i);
    if ((cn & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cn & 0x3F);
  }
  // The bit patterns alone admit overlong forms, surrogates and values past the Unicode range. C0
  // AF, for instance, decodes to 0x2F, below the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

namespace {

// Length of the longest prefix of an invalid sequence to replace with one
// U+FFFD (maximal subpart, as the Unicode standard recommends).
std::size_t invalid_run(std::string_view s, std::size_t pos) {
  unsigned char c0 = static_cast<unsigned char>(s[pos]);
  std::size_t need = (c0 & 0xE0) == 0xC0 ? 2 : (c0 & 0xF0) == 0xE0 ? 3 : (c0 & 0xF8) == 0xF0 ? 4 : 1;
  if (need == 1 || c0 == 0xC0 || c0 == 0xC1 || c0 > 0xF4) return 1;
  std::size_t i = 1;
  for (; i < need && pos + i < s.size(); ++i) {
    unsigned char cn = static_cast<unsigned char>(s[pos + i]);
    unsigned char lo = 0x80, hi = 0xBF;
    // Only the second byte has a narrower range after these leads. ED A0 80 therefore ends after
    // ED with a run of 1, and A0 and 80 each count separately, giving three replacements; a
    // truncated E2 82 is one run of 2.
    if (i == 1) {
      if (c0 == 0xE0) lo = 0xA0;
      if (c0 == 0xED) hi = 0x9F;
      if (c0 == 0xF0) lo = 0x90;
      if (c0 == 0xF4) hi = 0x8F;
    }
    if (cn < lo || cn > hi) break;
  }
  return i;
}

}  // namespace

// A malformed byte counts as text, so trimming stops there.
std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    std::size_t len = decode_utf8_at(text, pos, c);
    if (len == 0 || !is_white_space(c)) break;
    pos += len;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the previous character.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t c;
    std::size_t len = decode_utf8_at(text, start, c);
    // The decoded character must fill the whole span stepped over. In "a" followed by a stray 80,
    // the step back lands on "a", which decodes to 1 byte where 2 were spanned, so the stray byte
    // is kept.
    if (len != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Parts are joined before decoding because a character may be split between two of them; a single
// part needs no copy. No parts at all count as blank.
bool is_blank_joined(const std::vector<std::string_view>& parts) {
  if (parts.size() == 1) return trim_start(parts.front()).empty();
  std::string joined;
  for (const auto part : parts) joined += part;
  return trim_start(joined).empty();
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8_at(text, pos, cp);
    pos += len == 0 ? 1 : len;
  }
  return text.substr(0, pos);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Back off the continuation bytes of a character the cut would split.
  std::size_t cut = max_bytes;
  // text[cut] is the first byte dropped, and it exists because the text is longer than max_bytes.
  // With "ab界界" and a limit of 4, the cut moves from 4 to 2, leaving "ab".
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  return text.substr(0, cut);
}

// The ellipsis comes on top of max_bytes, so a shortened result can be up to three bytes longer
// than the limit.
std::string excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string out(utf8_prefix(text, max_bytes));
  out += "\xE2\x80\xA6";  // …
  return out;
}

std::string excerpt_length(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return {};
  return " (" + std::to_string(text.size()) + " bytes)";
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c;
    std::size_t len = decode_utf8_at(bytes, pos, c);
    if (len > 0) {
      out.append(bytes.substr(pos, len));
      pos += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // The run is at least 1, so the loop advances on every malformed byte.
      pos += invalid_run(bytes, pos);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  // Plain ASCII, the common case of records and files, is taken eight bytes
  // at a time; a word with a high bit set goes through the decoder.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word;
      // memcpy reads the word at any alignment.
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if ((word & kHighBits) != 0) break;
      pos += 8;
    }
    while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
    if (pos == bytes.size()) break;
    char32_t c;
    std::size_t len = decode_utf8_at(bytes, pos, c);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string uuid_v4() {
  // One read of the kernel's random source. The library's own random
  // generator asks the kernel for the process and user ids on every call as
  // well, six system calls a name, and names are made for every staged copy
  // of a backup and every temporary of an atomic write. getentropy never
  // fails for 16 bytes on a kernel with the call; should it, the library's
  // generator is the fallback.
  uuid_t raw;
  if (getentropy(raw, sizeof raw) == 0) {
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);  // version 4
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);  // RFC 4122 variant
  } else {
    uuid_generate_random(raw);
  }
  // 36 characters and the terminating NUL.
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

TextPosition text_position(std::string_view text, std::size_t offset) {
  TextPosition at;
  if (offset > text.size()) offset = text.size();
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 0;
    } else {
      ++at.column;
    }
  }
  return at;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at start without ever moving it, and the loop would not end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text, start, at - start);
    out.append(to);
    // Searching resumes in the source after the match, so inserted text is never searched and
    // matches don't overlap: "aaa" with "aa" replaced by "b" gives "ba".
    start = at + from.size();
  }
  out.append(text, start, std::string_view::npos);
  return out;
}

}  // namespace vantorel::base
