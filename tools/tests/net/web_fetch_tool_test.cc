// web_fetch against a scripted page server on 127.0.0.1, inside a
// loopback-only network namespace. "pages.test" is known to the test
// resolver alone, and the test policy allows 127.0.0.1 and nothing else
// that the standard rules refuse.

#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <future>

#include "base/text.h"
#include "testing/proc.h"
#include "testing/scripted_http_server.h"
#include "tools/tests/net/netns.h"
#include "tools/tests/tool_test_util.h"
#include "testing/net_fakes.h"
#include "tools/web_fetch/web_fetch.h"

namespace vantorel::tools {
namespace {

using vantorel::testing::ScriptedHttpServer;
using vantorel::testing::ScriptedResponse;
using vantorel::testing::Step;
using vantorel::testing::cat;
using vantorel::testing::rep;
using web_fetch::WebFetchTool;

// A response written out byte for byte: the status line, `headers` and
// `body`, then the connection closes (no length unless a header gives one).
ScriptedResponse raw(std::string_view status_line, std::vector<std::string> headers, std::string body) {
  // The pieces are joined by hand so that a test controls each header; a Content-Length that
  // disagrees with the body goes out exactly as written.
  std::string text = cat({"HTTP/1.1 ", status_line, "\r\n"});
  for (const auto& h : headers) text += h + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += body;
  // One send step, then a close step. When `headers` declares no length, the close is what tells
  // the client that the body is complete.
  return {{Step::send(std::move(text)), Step::close()}};
}

ScriptedResponse page(std::string_view content_type, std::string body) {
  return vantorel::testing::plain_response(200, body, {{"Content-Type", std::string(content_type)}});
}

// `location` goes into the header unchanged, so a bare path such as "/hop1" stays relative and the
// tool has to resolve it.
ScriptedResponse redirect(int status, std::string location) {
  return vantorel::testing::plain_response(status, "", {{"Location", std::move(location)}});
}

// Member order matters: `tool_` is built from `http_.get()` and `resolver_`, so both are declared
// before it. Members are destroyed in reverse order, so the client outlives the tool that was
// given its raw pointer.
class WebFetchToolTest : public ::testing::Test {
 protected:
  // The two names cover both outcomes of the address check: "pages.test" leads to the loopback
  // address the test policy lets through, "private.test" to a private address that is still
  // refused.
  void SetUp() override {
    VANTOREL_REQUIRE_LOOPBACK_NAMESPACE();
    resolver_->add("pages.test", {"127.0.0.1"});
    resolver_->add("private.test", {"192.168.1.1"});
  }

  std::string url(std::string_view path) const { return fmt::format("http://pages.test:{}{}", server_.port(), path); }

  types::ToolResult fetch(base::Json params) const { return tool_.execute(std::move(params)); }

  // Anything but exactly one text item yields "<no text>", so a result of the wrong shape fails
  // the comparison with a readable message.
  static std::string text_of(const types::ToolResult& result) {
    return result.content.size() == 1 && result.content[0].as_text() ? result.content[0].as_text()->text : "<no text>";
  }

  ScriptedHttpServer server_;
  std::shared_ptr<vantorel::testing::TableResolver> resolver_ = std::make_shared<vantorel::testing::TableResolver>();
  const std::shared_ptr<net::HttpClient> http_ = net::make_http_client();
  WebFetchTool tool_{tools::testing::tool_options(http_.get()),
                     {resolver_, std::make_shared<vantorel::testing::LoopbackTestPolicy>()}};
};

// The content type is sent in mixed case with a charset and reported in lower case without it.
// "63B" counts the bytes of the HTML as sent, tags and "&nbsp;" included, not the shorter text
// extracted from it.
TEST_F(WebFetchToolTest, HtmlPageFromThePinnedAddressWithTheTwoHeaders) {
  server_.enqueue(page("Text/HTML; charset=UTF-8", "<html><body><h2>Title</h2><p>Hello&nbsp;there</p></body></html>"));
  const auto result = fetch({{"url", url("/page")}});
  ASSERT_FALSE(result.is_error) << text_of(result);
  EXPECT_EQ(text_of(result), fmt::format("URL: {}\nStatus: 200\nContent-Type: text/html\nDownloaded: 63B\n\nTitle\n"
                                         "Hello there",
                                         url("/page")));

  // Only the test resolver knows the name, and only once was it asked: the
  // connection went to the checked address without a second lookup.
  EXPECT_EQ(resolver_->calls.load(), 1);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/page");
  EXPECT_EQ(requests[0].header("User-Agent"), "vantorel-tools/web-fetch");
  EXPECT_EQ(requests[0].header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  // Looking a header up by name yields one value and would hide a second User-Agent, such as a
  // client library's default. Counting the names in lower case finds a duplicate in whatever case
  // it was sent.
  int agents = 0;
  for (const auto& [name, value] : requests[0].headers) agents += base::ascii_lower(name) == "user-agent";
  EXPECT_EQ(agents, 1);
}

TEST_F(WebFetchToolTest, FiveRedirectsAreFollowedRelativeToTheCurrentUrl) {
  // Odd hops answer 302 and even ones 301, so both statuses are followed in one chain. Five is the
  // highest number allowed; the sixth response has to be the page itself.
  for (int i = 1; i <= 5; ++i) server_.enqueue(redirect(i % 2 ? 302 : 301, fmt::format("/hop{}", i)));
  server_.enqueue(page("text/plain", "arrived"));
  const auto result = fetch({{"url", url("/start")}});
  ASSERT_FALSE(result.is_error) << text_of(result);
  // The URL reported is the one the page finally came from, "/hop5", not the "/start" that was
  // asked for.
  EXPECT_TRUE(text_of(result).starts_with(fmt::format("URL: {}\nStatus: 200\n", url("/hop5")))) << text_of(result);
  EXPECT_TRUE(text_of(result).ends_with("\n\narrived"));
  std::vector<std::string> paths;
  for (const auto& r : server_.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/start", "/hop1", "/hop2", "/hop3", "/hop4", "/hop5"}));
}

TEST_F(WebFetchToolTest, RedirectAndStatusFailures) {
  struct Case {
    std::string name;
    std::vector<ScriptedResponse> responses;
    std::string expected;  // "{port}" stands for the server's port
    std::size_t requests;
  };
  // With a limit of five, the first request and the five followed hops make six requests. The
  // sixth redirect is the one refused, so no page is queued behind it.
  std::vector<ScriptedResponse> six;
  for (int i = 0; i < 6; ++i) six.push_back(redirect(307, "/next"));
  // The 404 with a declared length shows the order of the checks: 5000000 / 1048576 is about 4.8,
  // above the default 2.0MB, and the size is reported instead of the status. A response with no
  // Content-Type is treated as application/octet-stream and refused.
  const std::vector<Case> cases = {
      {"sixth redirect", six, "WF_TOO_MANY_REDIRECTS: Too many redirects (>5)", 6},
      {"304 without Location", {vantorel::testing::plain_response(304, "")},
       "WF_REDIRECT: Redirect (304) without Location header", 1},
      {"redirect to a private literal", {redirect(302, "http://192.168.1.1/")},
       "WF_BLOCKED: Private/reserved IP is not allowed: 192.168.1.1", 1},
      {"redirect to a name that resolves privately", {redirect(302, "http://private.test/x")},
       "WF_BLOCKED: Resolved IP is private/reserved: private.test -> 192.168.1.1", 1},
      {"404", {vantorel::testing::plain_response(404, "nope", {{"Content-Type", "text/plain"}})},
       "WF_HTTP_ERROR: HTTP 404 for http://pages.test:{port}/missing", 1},
      {"404 declaring a large body", {raw("404 Not Found", {"Content-Length: 5000000"}, "x")},
       "WF_CONTENT_TOO_LARGE: Response too large by Content-Length: 4.8MB > 2.0MB", 1},
      {"no Content-Type", {vantorel::testing::plain_response(200, "bytes")},
       "WF_UNSUPPORTED_TYPE: Unsupported content-type: application/octet-stream", 1},
  };
  for (const auto& c : cases) {
    // A fresh server for each case keeps queued responses and the request count from carrying
    // over. Its port differs from `server_`'s, so the URL is built here and not with url().
    ScriptedHttpServer server;
    for (const auto& r : c.responses) server.enqueue(r);
    const auto result = tool_.execute({{"url", fmt::format("http://pages.test:{}/missing", server.port())}});
    std::string expected = c.expected;
    // The table is built before the case's server exists, so its port can be filled in only now.
    // The 6 is the length of "{port}".
    if (const auto at = expected.find("{port}"); at != std::string::npos) {
      expected.replace(at, 6, std::to_string(server.port()));
    }
    EXPECT_TRUE(result.is_error) << c.name;
    EXPECT_EQ(text_of(result), expected) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }
}

TEST_F(WebFetchToolTest, DownloadLimitCountsStreamedBytes) {
  // No length declared: only the streamed count can stop the download.
  server_.enqueue(raw("200 OK", {"Content-Type: text/plain"}, rep(1024, 'a')));
  // The limit is inclusive: a body of exactly 1024 bytes passes and is shown as "1KB", while the
  // 1025 bytes sent next fail.
  auto result = fetch({{"url", url("/exact")}, {"max_download_bytes", 1024}});
  ASSERT_FALSE(result.is_error) << text_of(result);
  EXPECT_TRUE(text_of(result).find("Downloaded: 1KB\n\n" + rep(1024, 'a')) != std::string::npos);

  server_.enqueue(raw("200 OK", {"Content-Type: text/plain"}, rep(1025, 'a')));
  result = fetch({{"url", url("/over")}, {"max_download_bytes", 1024}});
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(text_of(result).starts_with("WF_CONTENT_TOO_LARGE: Downloaded content exceeds limit: "))
      << text_of(result);

  // The limit is never below 1024.
  server_.enqueue(raw("200 OK", {"Content-Type: text/plain"}, rep(1000, 'b')));
  // The 10 asked for is raised to 1024, so this body of 1000 bytes still fits.
  result = fetch({{"url", url("/small")}, {"max_download_bytes", 10}});
  EXPECT_FALSE(result.is_error) << text_of(result);
}

// The model picks "max_download_bytes"; an endless page still ends at the
// fixed ceiling, with the process's memory far below what was asked for.
TEST_F(WebFetchToolTest, EndlessPageStopsAtTheCeilingWhateverTheLimitAsked) {
  // The 64 KiB block is sent over and over with no declared length, so the page has no end of its
  // own and the tool has to stop reading.
  server_.enqueue({{Step::send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"),
                    Step::repeat(rep(64 * 1024, 'x'))}});
  // What the fetch adds is measured: the peak is reset to what the test
  // process (server, client library) already holds.
  std::ofstream("/proc/self/clear_refs") << "5";
  // This must follow the reset above, since the peak read later is compared with it. Both figures
  // are in KiB.
  const std::size_t before = vantorel::testing::resident_kib(::getpid());
  // Ten minutes of time-out leave the size ceiling as the limit that ends the transfer; a short
  // one could end it first with WF_TIMEOUT.
  auto result = fetch({{"url", url("/endless")}, {"max_download_bytes", 1000000000000ULL}, {"timeout_ms", 600000}});
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(text_of(result).starts_with("WF_CONTENT_TOO_LARGE: Downloaded content exceeds limit: "))
      << text_of(result);
  // The 10^12 bytes asked for are cut to 32 MiB, and the message names the limit applied. The
  // amount downloaded, in the middle of the message, is left unchecked.
  EXPECT_TRUE(text_of(result).ends_with(" > 32.0MB")) << text_of(result);
  // The bound is 64 MiB, twice the ceiling, which leaves room for buffers and for the scripted
  // server running in this same process.
  if (vantorel::testing::kMemoryIsNative) {
    // The body stops at its 32 MiB ceiling.
    EXPECT_LT(vantorel::testing::peak_resident_kib(::getpid()) - before, 64u * 1024) << "before " << before;
  }

  // A declared length past the ceiling is refused before any byte is read.
  server_.enqueue(raw("200 OK", {"Content-Type: text/plain", "Content-Length: 40000000"}, "short"));
  // 40000000 / 1048576 is about 38.1. The declared length alone decides here, as the body sent is
  // five bytes long.
  result = fetch({{"url", url("/declared")}, {"max_download_bytes", 1000000000000ULL}});
  EXPECT_EQ(text_of(result), "WF_CONTENT_TOO_LARGE: Response too large by Content-Length: 38.1MB > 32.0MB");
}

// The time-out covers the body too: a page that stops sending halfway
// through its body ends in time.
TEST_F(WebFetchToolTest, BodyThatStallsTimesOut) {
  // The headers are complete and 5000 of the 100000 declared bytes arrive, so the client is
  // already reading the body when the server goes quiet.
  server_.enqueue({{Step::send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n" +
                               rep(5000, 'y')),
                    Step::hold_open()}});
  const auto result = fetch({{"url", url("/stall")}, {"timeout_ms", 300}});
  EXPECT_EQ(text_of(result), "WF_TIMEOUT: Request timed out after 300ms");
  server_.release_held();
}

// Script source and blank space do not count as text. A page left with none is still a success,
// with a placeholder in place of the body.
TEST_F(WebFetchToolTest, PageWithoutTextSaysEmptyContent) {
  server_.enqueue(page("text/html", "<html><head><script>var x;</script></head><body>  </body></html>"));
  const auto result = fetch({{"url", url("/page")}});
  ASSERT_FALSE(result.is_error) << text_of(result);
  EXPECT_TRUE(text_of(result).ends_with("\n\n(empty content)")) << text_of(result);
}

TEST_F(WebFetchToolTest, SlowPageTimesOut) {
  // The blank line that ends the headers is never sent, so the wait happens before any body,
  // unlike in BodyThatStallsTimesOut.
  server_.enqueue({{Step::send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"), Step::hold_open()}});
  const auto started = std::chrono::steady_clock::now();
  const auto result = fetch({{"url", url("/slow")}, {"timeout_ms", 200}});
  EXPECT_EQ(text_of(result), "WF_TIMEOUT: Request timed out after 200ms");
  EXPECT_TRUE(result.is_error);
  // The message states the configured time-out, not the time spent, so the clock is checked
  // separately. Ten seconds against 200 ms leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  server_.release_held();
}

TEST_F(WebFetchToolTest, CancellingTheTokenAbortsTheTransfer) {
  server_.enqueue({{Step::send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"), Step::hold_open()}});
  // The token is declared before `call` so that it outlives it: the destructor of a future from
  // std::async waits for its thread, which uses the token by reference.
  base::CancellationToken token;
  auto call = std::async(std::launch::async, [&] { return tool_.execute({{"url", url("/held")}}, token); });
  // Cancelling before the request has arrived would test a call that had not started its transfer.
  // Waiting here makes sure the token is cancelled while the response is held.
  ASSERT_TRUE(server_.wait_for_requests(1, std::chrono::seconds(10)));
  token.cancel();
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(call.get().is_error);
  server_.release_held();
}

// Refusals that send nothing, with the production resolver and policy.
TEST(WebFetchRefusalTest, AnsweredWithoutTraffic) {
  VANTOREL_REQUIRE_LOOPBACK_NAMESPACE();
  ScriptedHttpServer server;
  const auto http = net::make_http_client();
  // No resolver or policy is passed, unlike in the fixture, so the tool's own defaults decide.
  WebFetchTool tool(tools::testing::tool_options(http.get()));
  // The loopback URLs carry this server's port, so a refusal that failed to hold would show up as
  // a connection to it.
  const auto port = server.port();
  struct Case {
    base::Json params;
    std::string expected;  // a prefix when ending in "*"
  };
  // "LOCALHOST." is matched after lowering its case and dropping the final dot. A `url` that is
  // not a string counts as missing. With a "timeout_ms" of 0 the answer is still the refusal of
  // the host, not a time-out.
  const std::vector<Case> cases = {
      {base::Json::object(), "WF_INVALID_URL: Missing required parameter: url"},
      {{{"url", 42}}, "WF_INVALID_URL: Missing required parameter: url"},
      {{{"url", "ftp://192.0.2.1/file"}}, "WF_INVALID_URL: Unsupported URL scheme: ftp"},
      {{{"url", fmt::format("http://LOCALHOST.:{}/", port)}},
       "WF_BLOCKED: Local/private hostname is not allowed: localhost"},
      {{{"url", "http://10.1.2.3/"}}, "WF_BLOCKED: Private/reserved IP is not allowed: 10.1.2.3"},
      {{{"url", fmt::format("http://127.0.0.1:{}/", port)}},
       "WF_BLOCKED: Private/reserved IP is not allowed: 127.0.0.1"},
      {{{"url", fmt::format("http://[::1]:{}/", port)}}, "WF_BLOCKED: Resolved IP is private/reserved: [::1] -> ::1"},
      {{{"url", fmt::format("http://[::ffff:127.0.0.1]:{}/", port)}}, "WF_BLOCKED: *"},
      {{{"url", fmt::format("http://localhost:{}/", port)}, {"timeout_ms", 0}},
       "WF_BLOCKED: Local/private hostname is not allowed: localhost"},
  };
  for (const auto& c : cases) {
    const auto result = tool.execute(c.params);
    const std::string text = result.content.at(0).as_text()->text;
    EXPECT_TRUE(result.is_error) << c.params.dump();
    if (c.expected.ends_with("*")) {
      EXPECT_TRUE(text.starts_with(c.expected.substr(0, c.expected.size() - 1))) << text;
    } else {
      EXPECT_EQ(text, c.expected) << c.params.dump();
    }
  }
  // Connections are counted, not requests, so even one opened and dropped without a request would
  // fail the test.
  EXPECT_EQ(server.connection_count(), 0u);
}

}  // namespace
}  // namespace vantorel::tools
