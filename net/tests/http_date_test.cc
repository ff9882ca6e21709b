#include "net/http_date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantorel::net {
namespace {

using std::chrono::system_clock;

// A fixed "now": Sun, 06 Nov 1994 08:49:37 GMT plus a fraction.
const system_clock::time_point kNow =
    system_clock::time_point(std::chrono::seconds(784111777)) + std::chrono::milliseconds(250);

TEST(HttpHeadersTest, LookupIsCaseInsensitiveAndTakesTheFirstValue) {
  HttpHeaders headers{{"Retry-After", "5"}, {"retry-after", "7"}};
  EXPECT_EQ(headers.get("RETRY-AFTER"), "5");
  EXPECT_EQ(headers.get("retry-after-ms"), std::nullopt);
}

TEST(ExtractRetryAfterTest, HeaderForms) {
  struct Case {
    HttpHeaders headers;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"retry-after-ms", "1500"}, {"retry-after", "10"}}, 1500},
      {{{"retry-after-ms", "+42"}}, 42},
      // An unusable retry-after-ms falls through to retry-after.
      {{{"retry-after-ms", "1.5"}, {"retry-after", "3"}}, 3000},
      {{{"retry-after-ms", " 15"}, {"retry-after", "3"}}, 3000},
      {{{"retry-after-ms", "18446744073709551616"}, {"retry-after", "3"}}, 3000},
      {{{"retry-after-ms", "\xC3\xA9"}, {"retry-after", "3"}}, 3000},
      {{{"retry-after-ms", "18446744073709551615"}}, 18446744073709551615ULL},
      // Seconds: trimmed, '+' allowed, held at the largest value on overflow.
      {{{"retry-after", " 4 "}}, 4000},
      {{{"retry-after", "+1"}}, 1000},
      {{{"retry-after", "18446744073709551"}}, 18446744073709551000ULL},
      {{{"retry-after", "18446744073709552"}}, 18446744073709551615ULL},
      {{{"retry-after", "1.5"}}, std::nullopt},
      {{{"retry-after", "-1"}}, std::nullopt},
      {{{"retry-after", "soon"}}, std::nullopt},
      {{{"retry-after", "4\xC2\xA0"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_retry_after_ms(c.headers, kNow), c.expected)
        << (c.headers.fields().empty() ? "" : c.headers.fields().back().second);
  }
}

TEST(ExtractRetryAfterTest, HttpDateIsMeasuredFromNow) {
  // One minute after kNow's whole second; kNow is 250 ms past it.
  struct DateCase {
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  const DateCase cases[] = {
      {"Sun, 06 Nov 1994 08:50:37 GMT", 59750},
      {"Sunday, 06-Nov-94 08:50:37 GMT", 59750},
      {"Sun Nov  6 08:50:37 1994", 59750},
      {"Sun, 06 Nov 1994 08:49:38 GMT", 750},
      {"Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},  // 250 ms in the past
      {"Sat, 05 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},  // no such day
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_retry_after_ms(HttpHeaders{{"Retry-After", c.value}}, kNow), c.expected) << c.value;
  }
}

TEST(ParseHttpDateTest, CalendarRules) {
  using namespace std::chrono;
  auto at = [](int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return std::optional<system_clock::time_point>(sys_days(year{y} / m / d) + hours(h) + minutes(mi) + seconds(s));
  };
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> expected;
  };
  const Case cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", at(1970, 1, 1)},
      {"Thu, 29 Feb 2024 12:00:00 GMT", at(2024, 2, 29, 12)},
      {"Tue, 29 Feb 2000 00:00:00 GMT", at(2000, 2, 29)},
      {"Wed, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Thu, 29 Feb 1900 00:00:00 GMT", std::nullopt},
      {"Thu, 31 Dec 1998 23:59:60 GMT", at(1999, 1, 1)},  // a leap second
      {"Thu, 31 Dec 1998 24:00:00 GMT", std::nullopt},
      {"Thu, 31 Dec 1998 23:60:00 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Thursday, 01-Jan-70 00:00:00 GMT", at(1970, 1, 1)},
      {"Wednesday, 01-Jan-69 00:00:00 GMT", at(2069, 1, 1)},
      {"Sun Nov 16 08:49:37 1994", at(1994, 11, 16, 8, 49, 37)},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vantorel::net
