/*
 * Turns a response body in some declared charset into UTF-8 text, replacing what cannot be decoded
 * with U+FFFD. decode_body is the one entry: a byte-order mark decides first, then the charset
 * label found in the content type. charset_of_label picks one of the decoders written here, and a
 * label it does not list goes to iconv. Whatever leaves the label unsettled ends in the UTF-8
 * reading, so a caller gets text and no error. No state is kept between calls.
 */
#include "net/charset.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "base/text.h"
#include "net/headers.h"

namespace vantorel::net {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects the byte-order mark to be gone already: decode_body cuts it off, and one left in would
// come out as U+FEFF.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit_at = [&](std::size_t i) -> char32_t {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? static_cast<char32_t>(b0 | (b1 << 8)) : static_cast<char32_t>((b0 << 8) | b1);
  };
  std::size_t i = 0;
  // unit_at reads two bytes with no bounds check, so i + 1 must be tested before each call, here
  // and for the second half of a pair.
  while (i + 1 < bytes.size()) {
    char32_t unit = unit_at(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char32_t next = unit_at(i);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 2;
          // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
          continue;
        }
      }
      // Only the high half has been consumed, so the unit after it is decoded by itself in the
      // next round: D83D 0041 gives U+FFFD and then "A".
      base::append_utf8(out, kReplacement);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      base::append_utf8(out, kReplacement);
    } else {
      base::append_utf8(out, unit);
    }
  }
  if (i < bytes.size()) base::append_utf8(out, kReplacement);  // odd trailing byte
  return out;
}

// windows-1252, which also serves the latin-1 and ASCII labels.
std::string decode_windows_1252(std::string_view bytes) {
  // Indexed by byte minus 0x80, so 0x80 gives U+20AC. The five bytes without a character (81, 8D,
  // 8F, 90, 9D) map to the control code of the same value.
  static constexpr std::array<char16_t, 32> kHigh = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c >= 0x80 && c <= 0x9F) {
      base::append_utf8(out, kHigh[c - 0x80]);
    } else {
      // Outside 80 to 9F the byte is its own code point: E9 is U+00E9.
      base::append_utf8(out, c);
    }
  }
  return out;
}

// The label as a name the system converter may be asked for: letters,
// digits and ".:_-" only, so a server cannot pass converter options
// ("//IGNORE") or anything path-like.
bool is_plain_label(std::string_view label) {
  if (label.empty() || label.size() > 40) return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Other labels through the system converter (GBK, GB18030, Big5, Shift_JIS,
// EUC-KR, ...): none when it does not know the label. A byte that does not
// convert becomes U+FFFD and the conversion goes on after it.
std::optional<std::string> decode_with_iconv(std::string_view bytes, std::string_view label) {
  // Trimmed before the check, which refuses spaces, and lowered so that the comparisons below
  // match in either case.
  std::string name = base::ascii_lower(trim_ascii_space(label));
  if (!is_plain_label(name)) return std::nullopt;
  // Pages labelled GB2312 are written in its superset GBK in practice.
  if (name == "gb2312" || name == "x-gbk" || name == "csgb2312" || name == "chinese") name = "gbk";
  iconv_t cd = ::iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

  std::string out;
  std::string chunk(4096, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = chunk.data();
    std::size_t dst_left = chunk.size();
    std::size_t rc = ::iconv(cd, &in, &in_left, &dst, &dst_left);
    // errno is saved at once, before the append below can change it.
    int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
    // Appended before the error is looked at, since iconv may have converted a good stretch before
    // it stopped.
    out.append(chunk.data(), chunk.size() - dst_left);
    // E2BIG only means the chunk is full: iconv has already moved in and in_left on, so the next
    // round resumes there with the chunk emptied.
    if (error == 0 || error == E2BIG) continue;
    base::append_utf8(out, kReplacement);
    if (error == EILSEQ) {
      // iconv leaves in at the start of the bad sequence; without this step the loop would meet it
      // forever.
      ++in;
      --in_left;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    } else {
      break;  // EINVAL: the text ends inside a character
    }
  }
  // Flush what a stateful encoding still holds.
  char* dst = chunk.data();
  std::size_t dst_left = chunk.size();
  ::iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(chunk.data(), chunk.size() - dst_left);
  ::iconv_close(cd);
  return base::lossy_utf8(out);
}

enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252 };

std::optional<Charset> charset_of_label(std::string_view label) {
  std::string l = base::ascii_lower(trim_ascii_space(label));
  if (l == "utf-8" || l == "utf8" || l == "unicode-1-1-utf-8" || l == "unicode11utf8" ||
      l == "unicode20utf8" || l == "x-unicode20utf8") {
    return Charset::Utf8;
  }
  // A plain "utf-16" reads as little-endian. A body with a mark never gets this far, so the mark
  // can still say otherwise.
  if (l == "utf-16le" || l == "utf-16" || l == "ucs-2" || l == "unicode" || l == "csunicode" ||
      l == "iso-10646-ucs-2" || l == "unicodefeff") {
    return Charset::Utf16Le;
  }
  if (l == "utf-16be" || l == "unicodefffe") return Charset::Utf16Be;
  static constexpr std::array<std::string_view, 17> k1252 = {
      "windows-1252", "latin1",     "iso-8859-1", "iso8859-1",       "iso88591",  "iso_8859-1",
      "l1",           "us-ascii",   "ascii",      "ansi_x3.4-1968", "cp1252",    "cp819",
      "ibm819",       "iso-ir-100", "x-cp1252",   "csisolatin1",    "iso_8859-1:1987"};
  for (auto name : k1252) {
    if (l == name) return Charset::Windows1252;
  }
  return std::nullopt;
}

// The "charset" parameter of a Content-Type value, quotes removed.
std::optional<std::string_view> charset_param(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    std::size_t next = rest.find(';');
    std::string_view param = trim_ascii_space(rest.substr(0, next));
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && base::ascii_iequals(trim_ascii_space(param.substr(0, eq)), "charset")) {
      std::string_view value = trim_ascii_space(param.substr(eq + 1));
      // The size test keeps a lone quote, both front and back at once, from making size - 2 wrap
      // around.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
    // next counts from pos + 1. In "text/html; a=b; charset=gbk" pos is 9 and next is 4, so the
    // search moves to the semicolon at 14.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return std::nullopt;
}

}  // namespace

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return base::lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  // Stays UTF-8 when there is no content type, no charset parameter, or a label neither lookup
  // knows.
  Charset charset = Charset::Utf8;
  if (content_type) {
    if (auto label = charset_param(*content_type)) {
      if (auto known = charset_of_label(*label)) {
        charset = *known;
      } else if (auto text = decode_with_iconv(bytes, *label)) {
        return std::move(*text);
      }
    }
  }
  switch (charset) {
    case Charset::Utf16Le: return decode_utf16(bytes, true);
    case Charset::Utf16Be: return decode_utf16(bytes, false);
    case Charset::Windows1252: return decode_windows_1252(bytes);
    case Charset::Utf8: break;
  }
  return base::lossy_utf8(bytes);
}

}  // namespace vantorel::net
