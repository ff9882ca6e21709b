#include "ai/error.h"

#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/debug_text.h"
#include "base/text.h"

namespace vantorel::ai::error {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::string_view prefix_of(LlmError::Kind kind) {
  switch (kind) {
    case LlmError::Kind::RequestFailed: return "HTTP request failed: ";
    case LlmError::Kind::ParseError: return "Failed to parse response: ";
    case LlmError::Kind::StreamError: return "Stream error: ";
    case LlmError::Kind::Unauthorized: return "Unauthorized: ";
    case LlmError::Kind::RateLimited: return "Rate limited: ";
    case LlmError::Kind::ContextOverflow: return "Context window overflow: ";
  }
  return "";
}

// Visible ASCII and TAB: the only bytes a usable retry header may hold.
bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// A whole unsigned 64-bit decimal number, one leading '+' allowed, nothing
// else (no blanks, no sign '-', no fraction). None on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim_ascii(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

constexpr char32_t kReplacement = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit_at = [&](std::size_t i) -> char32_t {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? static_cast<char32_t>(b0 | (b1 << 8)) : static_cast<char32_t>((b0 << 8) | b1);
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    char32_t unit = unit_at(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char32_t next = unit_at(i);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 2;
          base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
          continue;
        }
      }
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
      base::append_utf8(out, c);
    }
  }
  return out;
}

enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252 };

std::optional<Charset> charset_of_label(std::string_view label) {
  std::string l = base::ascii_lower(trim_ascii(label));
  if (l == "utf-8" || l == "utf8" || l == "unicode-1-1-utf-8" || l == "unicode11utf8" ||
      l == "unicode20utf8" || l == "x-unicode20utf8") {
    return Charset::Utf8;
  }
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
    std::string_view param = trim_ascii(rest.substr(0, next));
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && base::ascii_iequals(trim_ascii(param.substr(0, eq)), "charset")) {
      std::string_view value = trim_ascii(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return std::nullopt;
}

// ---- HTTP-date ----

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  bool literal(std::string_view s) {
    if (text_.substr(pos_).starts_with(s)) {
      pos_ += s.size();
      return true;
    }
    return false;
  }
  // Exactly `n` digits.
  std::optional<int> digits(std::size_t n) {
    if (pos_ + n > text_.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    return v;
  }
  // One of `names`; returns its index.
  template <std::size_t N>
  std::optional<int> one_of(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

struct Fields {
  int year, month, day, hour, minute, second;
};

bool time_of_day(Cursor& c, Fields& f) {
  auto h = c.digits(2);
  if (!h || !c.literal(":")) return false;
  auto m = c.digits(2);
  if (!m || !c.literal(":")) return false;
  auto s = c.digits(2);
  if (!s) return false;
  f.hour = *h;
  f.minute = *m;
  f.second = *s;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool imf_fixdate(std::string_view text, Fields& f) {
  Cursor c(text);
  if (!c.one_of(kShortDays) || !c.literal(", ")) return false;
  auto d = c.digits(2);
  if (!d || !c.literal(" ")) return false;
  auto mon = c.one_of(kMonths);
  if (!mon || !c.literal(" ")) return false;
  auto y = c.digits(4);
  if (!y || !c.literal(" ") || !time_of_day(c, f) || !c.literal(" GMT") || !c.done()) return false;
  f.year = *y;
  f.month = *mon + 1;
  f.day = *d;
  return true;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool rfc850_date(std::string_view text, Fields& f) {
  Cursor c(text);
  if (!c.one_of(kLongDays) || !c.literal(", ")) return false;
  auto d = c.digits(2);
  if (!d || !c.literal("-")) return false;
  auto mon = c.one_of(kMonths);
  if (!mon || !c.literal("-")) return false;
  auto y = c.digits(2);
  if (!y || !c.literal(" ") || !time_of_day(c, f) || !c.literal(" GMT") || !c.done()) return false;
  f.year = *y < 70 ? 2000 + *y : 1900 + *y;
  f.month = *mon + 1;
  f.day = *d;
  return true;
}

// "Sun Nov  6 08:49:37 1994"
bool asctime_date(std::string_view text, Fields& f) {
  Cursor c(text);
  if (!c.one_of(kShortDays) || !c.literal(" ")) return false;
  auto mon = c.one_of(kMonths);
  if (!mon || !c.literal(" ")) return false;
  std::optional<int> d;
  if (c.literal(" ")) {
    d = c.digits(1);
  } else {
    d = c.digits(2);
  }
  if (!d || !c.literal(" ") || !time_of_day(c, f) || !c.literal(" ")) return false;
  auto y = c.digits(4);
  if (!y || !c.done()) return false;
  f.year = *y;
  f.month = *mon + 1;
  f.day = *d;
  return true;
}

}  // namespace

std::string_view kind_name(LlmError::Kind kind) {
  switch (kind) {
    case LlmError::Kind::RequestFailed: return "RequestFailed";
    case LlmError::Kind::ParseError: return "ParseError";
    case LlmError::Kind::StreamError: return "StreamError";
    case LlmError::Kind::Unauthorized: return "Unauthorized";
    case LlmError::Kind::RateLimited: return "RateLimited";
    case LlmError::Kind::ContextOverflow: return "ContextOverflow";
  }
  return "";
}

std::string LlmError::to_string() const {
  std::string out(prefix_of(kind_));
  out += message_;
  return out;
}

std::string LlmError::debug_string() const {
  std::string out(kind_name(kind_));
  out += '(';
  out += base::debug_quoted(message_);
  out += ')';
  return out;
}

HttpHeaders::HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> fields)
    : fields_(fields) {}

void HttpHeaders::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (base::ascii_iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
  Fields f{};
  if (!imf_fixdate(text, f) && !rfc850_date(text, f) && !asctime_date(text, f)) return std::nullopt;
  static constexpr std::array<int, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month_days = kMonthDays[f.month - 1] + ((f.month == 2 && leap_year(f.year)) ? 1 : 0);
  if (f.day < 1 || f.day > month_days || f.hour > 23 || f.minute > 59 || f.second > 60) {
    return std::nullopt;
  }
  std::int64_t seconds = days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * 86400 +
                         f.hour * 3600 + f.minute * 60 + f.second;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::optional<std::uint64_t> extract_retry_after_ms(const HttpHeaders& headers,
                                                    std::chrono::system_clock::time_point now) {
  if (auto ms = headers.get("retry-after-ms"); ms && is_visible_ascii(*ms)) {
    if (auto value = parse_u64(*ms)) return value;
    // An unusable value does not stop the lookup.
  }
  auto header = headers.get("retry-after");
  if (!header || !is_visible_ascii(*header)) return std::nullopt;
  std::string_view value = trim_ascii(*header);
  if (auto seconds = parse_u64(value)) {
    return *seconds > kU64Max / 1000 ? kU64Max : *seconds * 1000;
  }
  if (auto date = parse_http_date(value)) {
    if (*date < now) return std::nullopt;
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(*date - now).count();
    auto ms = static_cast<std::uint64_t>(nanos) / 1'000'000;
    return ms;
  }
  return std::nullopt;
}

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return base::lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  Charset charset = Charset::Utf8;
  if (content_type) {
    if (auto label = charset_param(*content_type)) {
      charset = charset_of_label(*label).value_or(Charset::Utf8);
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

LlmError map_http_error(const HttpResponse& response, std::chrono::system_clock::time_point now) {
  // Status and delay are taken before the body is looked at.
  const int status = response.status;
  const auto delay = extract_retry_after_ms(response.headers, now);
  const std::string body = decode_body(response.body, response.headers.get("content-type"));

  std::string message = delay ? fmt::format("HTTP {} retry-after-ms={}: ", status, *delay)
                              : fmt::format("HTTP {}: ", status);
  message += body;

  switch (status) {
    case 401:
    case 403: return LlmError::unauthorized(std::move(message));
    case 429: return LlmError::rate_limited(std::move(message));
    default: return LlmError::request_failed(std::move(message));
  }
}

}  // namespace vantorel::ai::error
