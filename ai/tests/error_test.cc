#include "ai/error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/manual_clock.h"

namespace vantorel::ai::error {
namespace {

using std::chrono::system_clock;

// A clock reading Sun, 06 Nov 1994 08:49:37 GMT plus a fraction.
const base::Clock& clock() {
  static const auto* manual = [] {
    auto* c = new vantorel::testing::ManualClock();
    c->set_system_now(system_clock::time_point(std::chrono::seconds(784111777)) + std::chrono::milliseconds(250));
    return c;
  }();
  return *manual;
}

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

TEST(MapHttpErrorTest, StatusPicksKindAndMessageCarriesDelayAndBody) {
  struct Case {
    int status;
    net::HttpHeaders headers;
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
      // An HTTP-date one minute after the clock's whole second.
      {429, {{"Retry-After", "Sun, 06 Nov 1994 08:50:37 GMT"}}, "x", LlmError::Kind::RateLimited,
       "Rate limited: HTTP 429 retry-after-ms=59750: x"},
  };
  for (const auto& c : cases) {
    LlmError e = map_http_error({c.status, c.headers, c.body}, clock());
    EXPECT_EQ(e.kind(), c.kind) << c.status;
    EXPECT_EQ(e.to_string(), c.display);
  }
}

TEST(MapHttpErrorTest, LargeBodyIsKeptWhole) {
  std::string body(3 * 1024 * 1024, 'x');
  LlmError e = map_http_error({500, {}, body}, clock());
  EXPECT_EQ(e.message(), "HTTP 500: " + body);
}

TEST(MapHttpErrorTest, HttpDateIsMeasuredFromTheClock) {
  // A date in the past leaves the delay out of the message.
  LlmError e = map_http_error({429, {{"retry-after", "Sat, 05 Nov 1994 08:49:37 GMT"}}, "x"}, clock());
  EXPECT_EQ(e.to_string(), "Rate limited: HTTP 429: x");
}

TEST(MapHttpErrorTest, BodyIsDecodedByItsCharset) {
  using namespace std::string_literals;
  LlmError e = map_http_error({500, {}, "\xFF\xFE" "o\0k\0"s}, clock());
  EXPECT_EQ(e.message(), "HTTP 500: ok");
}

}  // namespace
}  // namespace vantorel::ai::error
