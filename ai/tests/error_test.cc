#include "ai/error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantorel::ai::error {
namespace {

using std::chrono::system_clock;

// A fixed "now": Sun, 06 Nov 1994 08:49:37 GMT plus a fraction.
const system_clock::time_point kNow =
    system_clock::time_point(std::chrono::seconds(784111777)) + std::chrono::milliseconds(250);

TEST(LlmErrorTest, DisplayAndDebugForms) {
  struct Case {
    LlmError error;
    std::string display;
    std::string debug;
  };
  const Case cases[] = {
      {LlmError::request_failed("boom"), "HTTP request failed: boom", "RequestFailed(\"boom\")"},
      {LlmError::parse_error("bad"), "Failed to parse response: bad", "ParseError(\"bad\")"},
      {LlmError::stream_error("Request aborted"), "Stream error: Request aborted",
       "StreamError(\"Request aborted\")"},
      {LlmError::unauthorized("x"), "Unauthorized: x", "Unauthorized(\"x\")"},
      {LlmError::rate_limited("y"), "Rate limited: y", "RateLimited(\"y\")"},
      {LlmError::context_overflow("z"), "Context window overflow: z", "ContextOverflow(\"z\")"},
      {LlmError::stream_error("a\"b\\c\nd\te\x01"), "Stream error: a\"b\\c\nd\te\x01",
       "StreamError(\"a\\\"b\\\\c\\nd\\te\\u{1}\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(HttpHeadersTest, LookupIsCaseInsensitiveAndTakesTheFirstValue) {
  HttpHeaders headers{{"Retry-After", "5"}, {"retry-after", "7"}};
  EXPECT_EQ(headers.get("RETRY-AFTER"), "5");
  EXPECT_EQ(headers.get("retry-after-ms"), std::nullopt);
}

TEST(MapHttpErrorTest, StatusPicksKindAndMessageCarriesDelayAndBody) {
  struct Case {
    int status;
    HttpHeaders headers;
    std::string body;
    LlmError::Kind kind;
    std::string display;
  };
  const Case cases[] = {
      {429, {{"retry-after", "2"}}, "slow", LlmError::Kind::RateLimited,
       "Rate limited: HTTP 429 retry-after-ms=2000: slow"},
      {403, {}, "", LlmError::Kind::Unauthorized, "Unauthorized: HTTP 403: "},
      {401, {}, "no key", LlmError::Kind::Unauthorized, "Unauthorized: HTTP 401: no key"},
      {404, {}, "nope", LlmError::Kind::RequestFailed, "HTTP request failed: HTTP 404: nope"},
      {503, {{"Retry-After-Ms", "1500"}, {"Retry-After", "10"}}, "  busy \n", LlmError::Kind::RequestFailed,
       "HTTP request failed: HTTP 503 retry-after-ms=1500:   busy \n"},
  };
  for (const auto& c : cases) {
    LlmError e = map_http_error({c.status, c.headers, c.body}, kNow);
    EXPECT_EQ(e.kind(), c.kind) << c.status;
    EXPECT_EQ(e.to_string(), c.display);
  }
}

TEST(MapHttpErrorTest, LargeBodyIsKeptWhole) {
  std::string body(3 * 1024 * 1024, 'x');
  LlmError e = map_http_error({500, {}, body}, kNow);
  EXPECT_EQ(e.message(), "HTTP 500: " + body);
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

TEST(ExtractRetryAfterTest, HttpDateIsMeasuredFromTheInjectedClock) {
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
  // A date in the past leaves the delay out of the message.
  LlmError e = map_http_error({429, {{"retry-after", "Sat, 05 Nov 1994 08:49:37 GMT"}}, "x"}, kNow);
  EXPECT_EQ(e.to_string(), "Rate limited: HTTP 429: x");
}

TEST(DecodeBodyTest, ByteOrderMarkAndCharset) {
  using namespace std::string_literals;
  const std::string utf16le_bom = "\xFF\xFE" "h\0i\0\xAC\x20"s;  // "hi€"
  const std::string utf16be_bom = "\xFE\xFF" "\0h\0i"s;
  EXPECT_EQ(decode_body(utf16le_bom, std::nullopt), "hi\xE2\x82\xAC");
  EXPECT_EQ(decode_body(utf16be_bom, "text/plain; charset=utf-8"), "hi");  // the mark wins
  EXPECT_EQ(decode_body("\xEF\xBB\xBFok", std::nullopt), "ok");
  EXPECT_EQ(decode_body("h\0i\0"s, "application/json; charset=\"UTF-16LE\""), "hi");
  EXPECT_EQ(decode_body("caf\xE9", "text/plain;charset=ISO-8859-1"), "caf\xC3\xA9");
  EXPECT_EQ(decode_body("caf\xE9", "text/plain; charset=klingon"), "caf\xEF\xBF\xBD");
  EXPECT_EQ(decode_body("a\xFF" "b", std::nullopt), "a\xEF\xBF\xBD" "b");
  // A lone surrogate and an odd trailing byte become U+FFFD.
  EXPECT_EQ(decode_body("\xFF\xFE\x00\xD8" "a\0x"s, std::nullopt), "\xEF\xBF\xBD" "a\xEF\xBF\xBD");

  LlmError e = map_http_error({500, {}, "\xFF\xFE" "o\0k\0"s}, kNow);
  EXPECT_EQ(e.message(), "HTTP 500: ok");
}

}  // namespace
}  // namespace vantorel::ai::error
