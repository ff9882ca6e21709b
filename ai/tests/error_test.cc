/*
 * Checks how an LLM error is printed and how one is made from an HTTP reply. The factory functions
 * fix the kind, and to_string puts that kind's prefix before the message while debug_string quotes
 * and escapes it. map_http_error picks the kind from the status and joins the status, an optional
 * delay in milliseconds and the decoded body into the message. The tests of map_http_error share
 * one stopped clock, so a delay given as a date gives the same number on each run.
 */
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
  // Set up once, on the first call, and not deleted, so the returned reference stays valid until
  // the process ends.
  static const auto* manual = [] {
    auto* c = new vantorel::testing::ManualClock();
    // The quarter second makes date delays come out uneven, so a result that ignored the clock's
    // fraction would show up as a multiple of 1000.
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
  // An empty body still leaves the closing colon and space. In the 503 row the millisecond header
  // wins over the 10 seconds of the other one, header names match in any letter case, and the body
  // keeps its spaces and newline. In the date row, 60 s less the clock's 0.25 s gives 59750.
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

// Gemini asks for its delay in the body: a google.rpc.RetryInfo detail
// whose retryDelay is a Duration. It counts like a Retry-After header, which
// wins when both are there.
TEST(MapHttpErrorTest, RetryInfoInTheBodyIsTheServersDelay) {
  // The RetryInfo entry stands second in details, so code that read just the first entry would
  // find no delay.
  const std::string body = R"({"error":{"code":429,"message":"Resource has been exhausted (e.g. check quota).",)"
                           R"("status":"RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.QuotaFailure",)"
                           R"("violations":[{"quotaMetric":"m","quotaId":"q"}]},)"
                           R"({"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"DELAY"}]}})";
  auto with = [&](std::string delay) {
    std::string text = body;
    // The search is case-sensitive, so it passes over the "Delay" in retryDelay and hits the
    // placeholder.
    text.replace(text.find("DELAY"), 5, delay);
    return text;
  };
  struct Case {
    std::string delay;
    std::string prefix;
  };
  // Parts of a millisecond round up: 37.0001 s is 37000.1 ms and becomes 37001. A value that is
  // not digits, an optional fraction with digits, and "s" gives no delay, but the kind and the
  // body stay as they were.
  for (const auto& c : {Case{"2s", "Rate limited: HTTP 429 retry-after-ms=2000: "},
                        Case{"0.250s", "Rate limited: HTTP 429 retry-after-ms=250: "},
                        Case{"37.0001s", "Rate limited: HTTP 429 retry-after-ms=37001: "},
                        Case{"2m", "Rate limited: HTTP 429: "}, Case{"s", "Rate limited: HTTP 429: "},
                        Case{"1.s", "Rate limited: HTTP 429: "}}) {
    const std::string text = with(c.delay);
    LlmError e = map_http_error({429, {}, text}, clock());
    EXPECT_EQ(e.to_string(), c.prefix + text) << c.delay;
  }
  // The same body as a list (the service's form outside event streams).
  EXPECT_TRUE(map_http_error({429, {}, "[" + with("3s") + "]"}, clock()).to_string().starts_with(
      "Rate limited: HTTP 429 retry-after-ms=3000: "));
  EXPECT_TRUE(map_http_error({429, {{"retry-after", "5"}}, with("3s")}, clock()).to_string().starts_with(
      "Rate limited: HTTP 429 retry-after-ms=5000: "));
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
  // No header names a charset, so the leading FF FE, the UTF-16 little-endian mark, decides. The s
  // suffix keeps the zero bytes inside the string; a plain literal would end at the first one.
  LlmError e = map_http_error({500, {}, "\xFF\xFE" "o\0k\0"s}, clock());
  EXPECT_EQ(e.message(), "HTTP 500: ok");
}

}  // namespace
}  // namespace vantorel::ai::error
