#include "net/http_date.h"

#include <array>
#include <charconv>
#include <limits>

#include "net/headers.h"

namespace vantorel::net {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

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
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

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

std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
  using namespace std::chrono;
  Fields f{};
  if (!imf_fixdate(text, f) && !rfc850_date(text, f) && !asctime_date(text, f)) return std::nullopt;
  const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
  // A leap second (60) is allowed and counts as the next minute's first.
  if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  return system_clock::time_point(sys_days(date) + hours(f.hour) + minutes(f.minute) + seconds(f.second));
}

std::optional<std::uint64_t> extract_retry_after_ms(const HttpHeaders& headers,
                                                    std::chrono::system_clock::time_point now) {
  if (auto ms = headers.get("retry-after-ms"); ms && is_visible_ascii(*ms)) {
    if (auto value = parse_u64(*ms)) return value;
    // An unusable value does not stop the lookup.
  }
  auto header = headers.get("retry-after");
  if (!header || !is_visible_ascii(*header)) return std::nullopt;
  std::string_view value = trim_ascii_space(*header);
  if (auto seconds = parse_u64(value)) {
    return *seconds > kU64Max / 1000 ? kU64Max : *seconds * 1000;
  }
  if (auto date = parse_http_date(value)) {
    if (*date < now) return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*date - now).count());
  }
  return std::nullopt;
}

}  // namespace vantorel::net
