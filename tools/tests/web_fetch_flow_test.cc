/*
 * Runs a whole page fetch, from JSON parameters to reply text, without a network. Tests script
 * answers by URL; fetch() reads the parameters and gives do_fetch a table resolver, a loopback
 * address policy and a hop function that logs the request and plays the scripted answer into the
 * sink. The log shows which requests got as far as the hop, so a refusal before sending can be
 * told from a failure after it. Answers must be scripted before fetch() is called. The last test
 * checks the header helpers directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "base/clock.h"
#include "testing/net_fakes.h"
#include "tools/web_fetch/fetch.h"

namespace vantorel::tools::web_fetch {
namespace {

using namespace std::chrono_literals;
using vantorel::testing::LoopbackTestPolicy;
using vantorel::testing::TableResolver;

// A scripted answer for one URL.
struct Scripted {
  // The defaults describe a successful HTML answer with an empty body, so a test sets just what
  // differs.
  int status = 200;
  std::optional<std::string> location;
  // An empty optional stands for an absent header, which is not the same as an empty value.
  std::optional<std::string> content_type = "text/html";
  std::optional<std::uint64_t> content_length;
  std::vector<std::string> chunks;
  // These flags end the hop at different points. hop() looks at time_out first, then at this flag,
  // and reaches fail_after_body once the sink has taken the chunks.
  bool fail_before_head = false;
  bool fail_after_body = false;
  bool time_out = false;
};

// The body stays split into chunks because hop() passes them on one by one, which lets a test
// cross a size limit in the middle of a body.
Scripted page(std::vector<std::string> chunks, std::optional<std::string> content_type = "text/html") {
  Scripted s;
  s.chunks = std::move(chunks);
  s.content_type = std::move(content_type);
  return s;
}

// The content type stays text/html and the body empty, so a reply to this answer depends on the
// code and the Location value.
Scripted status(int code, std::optional<std::string> location = std::nullopt) {
  Scripted s;
  s.status = code;
  s.location = std::move(location);
  return s;
}

// Works on its own copy and returns it, so it can wrap page() or status() inside a script() call.
// The plain function pointer accepts lambdas without captures.
Scripted with(Scripted s, void (*change)(Scripted&)) {
  change(s);
  return s;
}

// One request that reached the hop, with its addresses as text so they can be compared with
// literals.
struct Sent {
  std::string url;
  std::vector<std::string> addresses;
};

class FetchFlowTest : public ::testing::Test {
 protected:
  // pages.test resolves to loopback, which passes the address check because policy_ is the
  // loopback test policy.
  FetchFlowTest() : resolver_(std::make_shared<TableResolver>()) { resolver_->add("pages.test", {"127.0.0.1"}); }

  // The key must equal what url.href() gives, so write it in normalised form: lower-case host, no
  // default port, and a path. Scripting the same URL again replaces its answer.
  void script(const std::string& url, Scripted answer) { pages_[url] = std::move(answer); }

  // The returned function captures this, so it must not outlive the fixture. The request is logged
  // before the answer is looked up, so refused and timed-out requests count in sent_ too.
  FetchHop hop() {
    return [this](const net::Url& url, const std::vector<IpAddress>& addresses, HopSink& sink) -> HopEnd {
      Sent sent{url.href(), {}};
      for (const auto& a : addresses) sent.addresses.push_back(a.to_string());
      sent_.push_back(sent);
      const auto it = pages_.find(url.href());
      if (it == pages_.end()) return {HopEnd::Kind::kFailed, "Connection refused"};
      const Scripted& s = it->second;
      if (s.time_out) return {HopEnd::Kind::kTimedOut, ""};
      if (s.fail_before_head) return {HopEnd::Kind::kFailed, "Connection reset by peer"};
      ResponseHead head{s.status, s.location, s.content_type, s.content_length};
      // A false from the sink means the caller has seen enough, on the head alone or between two
      // chunks. The hop must then stop and report kStopped, not a failure.
      if (!sink.on_head(head)) return {HopEnd::Kind::kStopped, ""};
      for (const auto& chunk : s.chunks) {
        if (!sink.on_body(chunk)) return {HopEnd::Kind::kStopped, ""};
      }
      if (s.fail_after_body) return {HopEnd::Kind::kFailed, "unexpected end of stream"};
      return {HopEnd::Kind::kCompleted, ""};
    };
  }

  // The deadline comes from budget, not from the timeout_ms parameter. A test that wants no time
  // left must pass 0ms here as well; the default of one hour keeps the clock out of the other
  // tests.
  FetchReply fetch(const base::Json& params, std::chrono::milliseconds budget = 1h) {
    auto read = read_fetch_params(params);
    // A parameter error is already a finished reply, so it is returned before any environment or
    // hop exists.
    if (!read) return read.error();
    const auto& clock = base::system_clock();
    FetchEnvironment env{policy_, resolver_, clock, clock.steady_now() + budget, hop()};
    return do_fetch(*read, env);
  }

  LoopbackTestPolicy policy_;
  std::shared_ptr<TableResolver> resolver_;
  std::map<std::string, Scripted> pages_;
  std::vector<Sent> sent_;
};

TEST_F(FetchFlowTest, ParametersAreReadLeniently) {
  // A missing url, a url of the wrong type and parameters that are not an object all give the same
  // message.
  EXPECT_EQ(fetch(base::Json::object()), (FetchReply{"WF_INVALID_URL: Missing required parameter: url", true}));
  EXPECT_EQ(fetch({{"url", 42}}).text, "WF_INVALID_URL: Missing required parameter: url");
  EXPECT_EQ(fetch(base::Json::array()).text, "WF_INVALID_URL: Missing required parameter: url");
  EXPECT_EQ(fetch({{"url", "ftp://192.0.2.1/file"}}).text, "WF_INVALID_URL: Unsupported URL scheme: ftp");
  EXPECT_EQ(fetch({{"url", "pages.test/x"}}).text,
            "WF_INVALID_URL: Invalid URL: not an absolute URL: the scheme is missing");
  EXPECT_EQ(fetch({{"url", "http://[::1/"}}).text, "WF_INVALID_URL: Invalid URL: the host is a malformed IPv6 address");
  // The refusals above happened while reading parameters, before anything was sent.
  EXPECT_TRUE(sent_.empty());

  auto params = read_fetch_params({{"url", "HTTPS://Pages.Test"}});
  ASSERT_TRUE(params.has_value());
  // Parsing lower-cases scheme and host and adds the root path.
  EXPECT_EQ(params->url.href(), "https://pages.test/");
  EXPECT_EQ(params->timeout_ms, 30000u);
  EXPECT_EQ(params->max_download_bytes, 2097152u);
  EXPECT_EQ(params->max_output_bytes, 51200u);

  // A timeout of 0 is kept as given, while a download limit of 10 is raised to the minimum of
  // 1024. The output limit of 1025 lies above its minimum and stays.
  params = read_fetch_params(base::Json::parse(
      R"({"url":"http://pages.test/","timeout_ms":0,"max_download_bytes":10,"max_output_bytes":1025})"));
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->timeout_ms, 0u);
  EXPECT_EQ(params->max_download_bytes, 1024u);
  EXPECT_EQ(params->max_output_bytes, 1025u);

  // The download limit never passes the fixed ceiling, whatever is asked.
  for (std::uint64_t asked : {33554432ULL, 33554433ULL, 1000000000000ULL, 18446744073709551615ULL}) {
    // The values are the ceiling itself, one more, a large one and the largest 64-bit number. Too
    // much is lowered to 33554432 (32 MiB), not refused.
    params = read_fetch_params({{"url", "http://pages.test/"}, {"max_download_bytes", asked}});
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(params->max_download_bytes, 33554432u) << asked;
  }

  // Values that are not plain non-negative integers fall back to the default of 30000 without an
  // error. That includes 1e3, although its value is a whole number.
  for (const char* odd : {R"(-5)", R"(2.5)", R"("5")", R"(null)", R"(1e3)"}) {
    params = read_fetch_params(base::Json::parse(vantorel::testing::cat({R"({"url":"http://pages.test/","timeout_ms":)", odd, "}"})));
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(params->timeout_ms, 30000u) << odd;
  }
  // Unlike the download limit, the timeout has no ceiling at this stage, so code that adds it to a
  // time must cope with UINT64_MAX.
  params = read_fetch_params(base::Json::parse(R"({"url":"http://pages.test/","timeout_ms":18446744073709551615})"));
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->timeout_ms, UINT64_MAX);
}

TEST_F(FetchFlowTest, HtmlPageIsAnsweredAsTextFromThePinnedAddress) {
  // The chunks have 26 and 36 bytes, and the reply says 62B: the count is of raw body bytes over
  // both chunks, not of the converted text.
  script("http://pages.test:8080/page", page({"<html><body><h1>Title</h1>", "<p>Hello &amp; bye</p></body></html>"}));
  const FetchReply reply = fetch({{"url", "http://pages.test:8080/page"}});
  EXPECT_FALSE(reply.is_error);
  EXPECT_EQ(reply.text,
            "URL: http://pages.test:8080/page\nStatus: 200\nContent-Type: text/html\nDownloaded: 62B\n\n"
            "Title\nHello & bye");
  ASSERT_EQ(sent_.size(), 1u);
  // The hop receives the resolver's address along with the URL.
  EXPECT_EQ(sent_[0].addresses, std::vector<std::string>{"127.0.0.1"});
}

TEST_F(FetchFlowTest, ContentTypesAndEmptyPages) {
  // Script content is dropped and the remaining space counts as nothing, so the placeholder
  // appears in place of a body.
  script("http://pages.test/empty", page({"<html><script>x()</script> </html>"}));
  EXPECT_TRUE(fetch({{"url", "http://pages.test/empty"}}).text.ends_with("\n\n(empty content)"));

  // The type is printed in lower case without its parameters. The "<b>" inside the JSON stays, as
  // HTML conversion does not apply to this type.
  script("http://pages.test/json", page({"{\"a\":\"<b>\"}"}, "Application/JSON; charset=utf-8"));
  EXPECT_EQ(fetch({{"url", "http://pages.test/json"}}).text,
            "URL: http://pages.test/json\nStatus: 200\nContent-Type: application/json\nDownloaded: 11B\n\n{\"a\":\"<b>\"}");

  // With no Content-Type the answer counts as application/octet-stream, which is refused.
  script("http://pages.test/bin", page({"x"}, std::nullopt));
  EXPECT_EQ(fetch({{"url", "http://pages.test/bin"}}),
            (FetchReply{"WF_UNSUPPORTED_TYPE: Unsupported content-type: application/octet-stream", true}));
  script("http://pages.test/svg", page({}, "image/svg+xml"));
  EXPECT_EQ(fetch({{"url", "http://pages.test/svg"}}).text, "WF_UNSUPPORTED_TYPE: Unsupported content-type: image/svg+xml");
  // The control character makes the header value unusable, so it is treated as absent and not as
  // text/html.
  script("http://pages.test/odd", page({}, "text/html\x01"));
  EXPECT_EQ(fetch({{"url", "http://pages.test/odd"}}).text,
            "WF_UNSUPPORTED_TYPE: Unsupported content-type: application/octet-stream");

  // Invalid UTF-8 is replaced, plain text is not converted.
  script("http://pages.test/plain", page({"a<b>\xFF"}, "text/plain"));
  // The single byte FF becomes U+FFFD, written EF BF BD in UTF-8, and the tag remains because the
  // type is text/plain.
  EXPECT_TRUE(fetch({{"url", "http://pages.test/plain"}}).text.ends_with("\n\na<b>\xEF\xBF\xBD"));

  // The answer text is cut to max_output_bytes.
  script("http://pages.test/long", page({std::string(3000, 'a')}, "text/plain"));
  // The requested 10 is raised to 1024. The body is one line of 3000 bytes, so the cut falls
  // inside the line, and the total is rounded down to 2KB.
  EXPECT_TRUE(fetch({{"url", "http://pages.test/long"}, {"max_output_bytes", 10}})
                  .text.ends_with(vantorel::testing::cat({"\n\n", vantorel::testing::rep(1024, 'a'), "\n\n[Truncated: showing 1KB of 2KB]"})));
}

TEST_F(FetchFlowTest, RedirectsAreFollowedAndCheckedOnEveryHop) {
  // r0 to r5 each redirect to the next number, so starting at r1 takes five redirects to reach r6
  // and starting at r0 takes six.
  for (int i = 0; i < 6; ++i) {
    script("http://pages.test/r" + std::to_string(i), status(302, "/r" + std::to_string(i + 1)));
  }
  script("http://pages.test/r6", page({"done"}));
  // Five redirects are followed.
  EXPECT_EQ(fetch({{"url", "http://pages.test/r1"}}).text,
            "URL: http://pages.test/r6\nStatus: 200\nContent-Type: text/html\nDownloaded: 4B\n\ndone");
  // The sixth redirect response ends the call.
  sent_.clear();
  EXPECT_EQ(fetch({{"url", "http://pages.test/r0"}}), (FetchReply{"WF_TOO_MANY_REDIRECTS: Too many redirects (>5)", true}));
  // r0 to r5 were requested; the redirect from r5 is the sixth, so r6 is not asked for.
  EXPECT_EQ(sent_.size(), 6u);

  // Relative and absolute targets.
  script("http://pages.test/dir/a", status(301, "next?x=1"));
  // "next?x=1" is resolved against /dir/. The upper-case target with port 80 normalises to the key
  // under which the final page is scripted.
  script("http://pages.test/dir/next?x=1", status(307, "HTTP://PAGES.TEST:80/final"));
  script("http://pages.test/final", page({"ok"}, "text/plain"));
  EXPECT_TRUE(fetch({{"url", "http://pages.test/dir/a"}}).text.starts_with("URL: http://pages.test/final\n"));

  // A 304 takes the redirect path, so it is reported as lacking a Location and not as an HTTP
  // error.
  script("http://pages.test/304", status(304));
  EXPECT_EQ(fetch({{"url", "http://pages.test/304"}}).text, "WF_REDIRECT: Redirect (304) without Location header");
  // A Location with bytes outside ASCII is handled as if the header were missing, whereas an ASCII
  // value that does not parse is quoted in the error.
  script("http://pages.test/badloc", status(302, "/caf\xC3\xA9"));
  EXPECT_EQ(fetch({{"url", "http://pages.test/badloc"}}).text, "WF_REDIRECT: Redirect (302) without Location header");
  script("http://pages.test/invalid", status(302, "http://[::1"));
  EXPECT_EQ(fetch({{"url", "http://pages.test/invalid"}}).text, "WF_REDIRECT: Invalid redirect URL: http://[::1");

  sent_.clear();
  // The first URL passes the host check and is sent; the private target is refused before a second
  // request.
  script("http://pages.test/private", status(302, "http://192.168.1.1/"));
  EXPECT_EQ(fetch({{"url", "http://pages.test/private"}}).text,
            "WF_BLOCKED: Private/reserved IP is not allowed: 192.168.1.1");
  // An IPv4 address written in IPv6 form must not get past the check on a redirect.
  script("http://pages.test/mapped", status(302, "http://[::ffff:192.168.1.1]/"));
  EXPECT_TRUE(fetch({{"url", "http://pages.test/mapped"}}).text.starts_with("WF_BLOCKED: "));
  script("http://pages.test/local", status(302, "http://LocalHost./admin"));
  EXPECT_EQ(fetch({{"url", "http://pages.test/local"}}).text,
            "WF_BLOCKED: Local/private hostname is not allowed: localhost");
  // Three fetches, one request each: none of the redirect targets reached the hop.
  EXPECT_EQ(sent_.size(), 3u);

  // Only http and https are ever sent.
  script("http://pages.test/tofile", status(302, "file:///etc/passwd"));
  // A bad scheme in a redirect surfaces as a network error, while a bad scheme in the url
  // parameter is WF_INVALID_URL.
  EXPECT_EQ(fetch({{"url", "http://pages.test/tofile"}}).text,
            "WF_NETWORK_ERROR: Request failed: URL scheme is not http or https: file");
  EXPECT_EQ(sent_.size(), 4u);
}

TEST_F(FetchFlowTest, StatusAndSizeChecks) {
  // The body of an error page does not appear in the reply, which has just the code and the URL.
  script("http://pages.test:8080/missing", with(page({"nope"}), [](Scripted& s) { s.status = 404; }));
  EXPECT_EQ(fetch({{"url", "http://pages.test:8080/missing"}}),
            (FetchReply{"WF_HTTP_ERROR: HTTP 404 for http://pages.test:8080/missing", true}));

  // The declared length is judged before the status.
  script("http://pages.test/big404", with(status(404), [](Scripted& s) { s.content_length = 5000000; }));
  // 5000000 bytes are 4.77 MiB, shown as 4.8MB, against the default limit of 2097152. No body is
  // scripted, so the refusal rests on the header value.
  EXPECT_EQ(fetch({{"url", "http://pages.test/big404"}}).text,
            "WF_CONTENT_TOO_LARGE: Response too large by Content-Length: 4.8MB > 2.0MB");

  // 1000 + 24 is exactly the limit of 1024 and passes; the next case has one byte more and fails.
  script("http://pages.test/exact", page({std::string(1000, 'a'), std::string(24, 'b')}, "text/plain"));
  const FetchReply exact = fetch({{"url", "http://pages.test/exact"}, {"max_download_bytes", 1024}});
  EXPECT_FALSE(exact.is_error);
  EXPECT_NE(exact.text.find("Downloaded: 1KB\n"), std::string::npos);

  script("http://pages.test/over", page({std::string(1000, 'a'), std::string(25, 'b')}, "text/plain"));
  // 1025 and 1024 both print as 1KB because sizes are rounded down, so the message looks odd but
  // the comparison is made in bytes.
  EXPECT_EQ(fetch({{"url", "http://pages.test/over"}, {"max_download_bytes", 1024}}).text,
            "WF_CONTENT_TOO_LARGE: Downloaded content exceeds limit: 1KB > 1KB");
  script("http://pages.test/over2", page({std::string(2048, 'a')}, "text/plain"));
  EXPECT_EQ(fetch({{"url", "http://pages.test/over2"}, {"max_download_bytes", 1024}}).text,
            "WF_CONTENT_TOO_LARGE: Downloaded content exceeds limit: 2KB > 1KB");

  // The head and the chunk are delivered before the failure, so this is a stream error and not a
  // failed request.
  script("http://pages.test/broken", with(page({"part"}, "text/plain"), [](Scripted& s) { s.fail_after_body = true; }));
  EXPECT_EQ(fetch({{"url", "http://pages.test/broken"}}).text, "WF_CONTENT_TOO_LARGE: Stream error: unexpected end of stream");
}

TEST_F(FetchFlowTest, NetworkFailuresAndTimeOuts) {
  EXPECT_EQ(fetch({{"url", "http://pages.test/unscripted"}}),
            (FetchReply{"WF_NETWORK_ERROR: Request failed: Connection refused", true}));
  script("http://pages.test/reset", with(Scripted(), [](Scripted& s) { s.fail_before_head = true; }));
  EXPECT_EQ(fetch({{"url", "http://pages.test/reset"}}).text, "WF_NETWORK_ERROR: Request failed: Connection reset by peer");

  script("http://pages.test/slow", with(Scripted(), [](Scripted& s) { s.time_out = true; }));
  // The scripted time-out returns at once without waiting. The 200 in the message comes from
  // timeout_ms.
  EXPECT_EQ(fetch({{"url", "http://pages.test/slow"}, {"timeout_ms", 200}}),
            (FetchReply{"WF_TIMEOUT: Request timed out after 200ms", true}));

  // With no time at all, refusals that need no lookup still come first.
  sent_.clear();
  // The counter has grown during the fetches above, so the check at the end compares with this
  // value and not with zero.
  const int lookups = resolver_->calls.load();
  // The order of checks matters here: local names and numeric addresses are refused even with no
  // time left, while a name that needs a lookup gives the time-out.
  EXPECT_EQ(fetch({{"url", "http://localhost/"}, {"timeout_ms", 0}}, 0ms).text,
            "WF_BLOCKED: Local/private hostname is not allowed: localhost");
  EXPECT_EQ(fetch({{"url", "http://10.1.2.3/"}, {"timeout_ms", 0}}, 0ms).text,
            "WF_BLOCKED: Private/reserved IP is not allowed: 10.1.2.3");
  EXPECT_EQ(fetch({{"url", "http://[::1]/"}, {"timeout_ms", 0}}, 0ms).text,
            "WF_BLOCKED: Resolved IP is private/reserved: [::1] -> ::1");
  EXPECT_EQ(fetch({{"url", "http://pages.test/"}, {"timeout_ms", 0}}, 0ms).text,
            "WF_TIMEOUT: Request timed out after 0ms");
  EXPECT_TRUE(sent_.empty());
  // The name pages.test was not looked up either, as the deadline had already passed.
  EXPECT_EQ(resolver_->calls.load(), lookups);
}

TEST(FetchHelpersTest, HeaderValues) {
  EXPECT_EQ(kUserAgent, "vantorel-tools/web-fetch");
  EXPECT_EQ(kAccept, "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_EQ(normalize_content_type("Text/HTML; charset=UTF-8"), "text/html");
  EXPECT_EQ(normalize_content_type(" text/plain "), "text/plain");
  EXPECT_EQ(normalize_content_type(std::nullopt), "application/octet-stream");
  for (std::string_view t : {"text/anything", "application/json", "application/xml", "application/xhtml+xml",
                             "application/javascript", "application/x-javascript"}) {
    EXPECT_TRUE(is_supported_text_type(t)) << t;
  }
  // The match is on known types: a "+json" or "+xml" suffix is not enough, and "text" without a
  // slash does not count as text.
  for (std::string_view t : {"application/ld+json", "image/svg+xml", "application/octet-stream", "text", ""}) {
    EXPECT_FALSE(is_supported_text_type(t)) << t;
  }
  EXPECT_EQ(parse_content_length(" 1024 "), 1024u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  // One more than UINT64_MAX gives no value; it must not wrap to 0, which would pass a size check.
  EXPECT_EQ(parse_content_length("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_content_length("-1"), std::nullopt);
  EXPECT_EQ(parse_content_length(""), std::nullopt);
  // Tab and space count as visible, while DEL (7F) and bytes outside ASCII do not.
  EXPECT_TRUE(is_visible_ascii("a\tb ~"));
  EXPECT_FALSE(is_visible_ascii("a\x7f"));
  EXPECT_FALSE(is_visible_ascii("caf\xC3\xA9"));
}

}  // namespace
}  // namespace vantorel::tools::web_fetch
