#include "net/http_client.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/closed_port.h"
#include "testing/proc.h"
#include "testing/scoped_env.h"
#include "testing/scripted_http_server.h"

namespace vantorel::net {
namespace {

using namespace std::chrono_literals;
using vantorel::testing::closed_port;
using vantorel::testing::ScriptedHttpServer;
using vantorel::testing::ScriptedResponse;
using vantorel::testing::Step;

// Collects what the client hands over.
class Collector : public ResponseHandler {
 public:
  bool on_head(int s, const HttpHeaders& h) override {
    status = s;
    headers = h;
    ++heads;
    return true;
  }
  bool on_body(std::string_view bytes) override {
    body.append(bytes);
    got_body = true;
    if (stop_after_bytes && body.size() >= stop_after_bytes) return false;
    return true;
  }
  bool on_redirect(const RedirectHop& hop) override {
    hops.push_back(hop);
    if (on_hop) return on_hop(hop);
    return true;
  }
  int status = 0;
  int heads = 0;
  HttpHeaders headers;
  std::vector<RedirectHop> hops;
  std::function<bool(const RedirectHop&)> on_hop;
  std::string body;
  std::size_t stop_after_bytes = 0;
  std::atomic<bool> got_body{false};
};

HttpRequest post(std::string url, HeaderList headers, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

TEST(HttpClient, PostsAndHandsOverTheResponse) {
  ScriptedHttpServer server;
  server.enqueue(testing::plain_response(200, "hello body", {{"X-Trace", " abc "}}));
  auto client = make_http_client();
  HttpRequest request =
      post(server.base_url() + "/v1/things?q=1", {{"content-type", "application/json"}, {"x-empty", ""}}, R"({"a":1})");
  Collector collector;
  auto result = client->send(request, collector, std::make_shared<AbortSignal>());
  EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
  EXPECT_TRUE(result.head_received);
  EXPECT_EQ(collector.status, 200);
  EXPECT_EQ(collector.heads, 1);
  EXPECT_EQ(collector.headers.get("x-trace"), "abc");
  EXPECT_EQ(collector.body, "hello body");

  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].path, "/v1/things?q=1");
  EXPECT_EQ(recorded[0].body, R"({"a":1})");
  EXPECT_EQ(recorded[0].header("content-type"), "application/json");
  EXPECT_EQ(recorded[0].header("x-empty"), "");
  // No user agent and no "Expect: 100-continue" of the client's own.
  EXPECT_EQ(recorded[0].header("user-agent"), std::nullopt);
  EXPECT_EQ(recorded[0].header("expect"), std::nullopt);
}

TEST(HttpClient, RedirectIsNotFollowed) {
  ScriptedHttpServer server;
  server.enqueue(testing::plain_response(307, "moved", {{"Location", server.base_url() + "/elsewhere"}}));
  server.enqueue(testing::plain_response(200, "should not be reached"));
  auto client = make_http_client();
  Collector collector;
  auto result = client->send(post(server.base_url() + "/v1/upload", {}, "secret body"), collector,
                             std::make_shared<AbortSignal>());
  EXPECT_EQ(result.outcome, Outcome::kCompleted);
  EXPECT_EQ(collector.status, 307);
  EXPECT_EQ(collector.body, "moved");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, SendFailuresCarryTheClientText) {
  auto client = make_http_client();
  const auto port = closed_port();
  Collector collector;
  auto refused = client->send(post("http://127.0.0.1:" + std::to_string(port) + "/v1/messages", {}, ""), collector,
                              std::make_shared<AbortSignal>());
  EXPECT_EQ(refused.outcome, Outcome::kFailed);
  EXPECT_FALSE(refused.head_received);
  // The retry policy reads the phrase "connection refused" in this text.
  EXPECT_NE(refused.error.find("Failed to connect to 127.0.0.1 port " + std::to_string(port)), std::string::npos)
      << refused.error;
  EXPECT_NE(refused.error.find("Connection refused"), std::string::npos) << refused.error;
}

// With the descriptor table full, a connection's socket cannot be made:
// the text says so and why, instead of libcurl's bare "Couldn't connect to
// server". Each count of descriptors left over lets libcurl get a little
// further (its own descriptors come first, and with enough the closed port
// refuses the connection).
TEST(HttpClient, ASocketTheSystemRefusesIsNamedWithItsReason) {
  if (!vantorel::testing::kMemoryIsNative) {
    // Their check of an object's type opens a pipe to probe memory: with no
    // descriptor left it reports an object it could not read as a fault.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors that the test takes";
  }
  auto client = make_http_client();
  const auto port = closed_port();
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  bool named = false;
  for (int left = 0; left <= 8; ++left) {
    SCOPED_TRACE(left);
    std::vector<int> taken;
    rlimit lowered = old;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
      taken.push_back(fd);
    }
    for (int i = 0; i < left && !taken.empty(); ++i) {
      ::close(taken.back());
      taken.pop_back();
    }
    Collector collector;
    auto result = client->send(post("http://127.0.0.1:" + std::to_string(port) + "/v1/messages", {}, ""), collector,
                               std::make_shared<AbortSignal>());
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(result.outcome, Outcome::kFailed);
    // A connection that failed always says why.
    if (result.error.find("Couldn't connect to server") != std::string::npos) {
      EXPECT_TRUE(result.error.ends_with(" (Connection refused)") ||
                  result.error.ends_with(" (cannot open a socket: Too many open files)"))
          << result.error;
    }
    if (result.error.find("(cannot open a socket: Too many open files)") != std::string::npos) named = true;
  }
  EXPECT_TRUE(named);
}

TEST(HttpClient, RefusesUrlsThatAreNotHttp) {
  ScriptedHttpServer server;
  auto client = make_http_client();
  for (std::string url : {std::string("/v1/chat/completions"), std::string("file:///etc/passwd"),
                          "https://127.0.0.1:" + std::to_string(server.port()) + "/v1/messages"}) {
    Collector collector;
    auto result = client->send(post(url, {}, ""), collector, std::make_shared<AbortSignal>());
    EXPECT_EQ(result.outcome, Outcome::kFailed) << url;
    EXPECT_FALSE(result.error.empty()) << url;
    EXPECT_TRUE(collector.body.empty()) << url;
  }
}

TEST(HttpClient, AbortWakesABlockedTransferAtOnce) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedResponse{{Step::send(testing::sse_head()), Step::send("data: 1\n\n"), Step::hold_open()}});
  auto client = make_http_client();
  auto abort = std::make_shared<AbortSignal>();
  Collector collector;
  std::chrono::steady_clock::time_point aborted_at;
  std::thread stopper([&] {
    // Once the first event arrived the body stays open: the transfer blocks.
    while (!collector.got_body) std::this_thread::yield();
    aborted_at = std::chrono::steady_clock::now();
    abort->abort();
  });
  auto result = client->send(post(server.base_url(), {}, ""), collector, abort);
  const auto returned_at = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_EQ(result.outcome, Outcome::kAborted);
  EXPECT_EQ(collector.body, "data: 1\n\n");
  EXPECT_LT(returned_at - aborted_at, 100ms);

  // A signal that fired before the transfer starts stops it before sending.
  Collector none;
  auto early = client->send(post(server.base_url(), {}, ""), none, abort);
  EXPECT_EQ(early.outcome, Outcome::kAborted);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, HandlerCanStopTheBody) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedResponse{{Step::send(testing::sse_head()), Step::send("data: 1\n\n"), Step::hold_open()}});
  auto client = make_http_client();
  Collector collector;
  collector.stop_after_bytes = 1;
  auto result = client->send(post(server.base_url(), {}, ""), collector, std::make_shared<AbortSignal>());
  EXPECT_EQ(result.outcome, Outcome::kStopped);
}

TEST(HttpClient, ConnectionResetMidBodyIsAFailureAfterTheHead) {
  ScriptedHttpServer server;
  server.enqueue(
      ScriptedResponse{{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"), Step::reset()}});
  auto client = make_http_client();
  Collector collector;
  auto result = client->send(post(server.base_url(), {}, ""), collector, std::make_shared<AbortSignal>());
  EXPECT_EQ(result.outcome, Outcome::kFailed);
  EXPECT_TRUE(result.head_received);
  EXPECT_FALSE(result.error.empty());
}

TEST(HttpClient, OneClientServesParallelTransfers) {
  ScriptedHttpServer server;
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  for (int i = 0; i < kThreads * kEach; ++i) server.enqueue(testing::plain_response(200, "ok"));
  auto client = make_http_client();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        Collector c;
        auto r = client->send(post(server.base_url(), {}, "x"), c, std::make_shared<AbortSignal>());
        if (r.outcome == Outcome::kCompleted && c.status == 200 && c.body == "ok") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
}

TEST(HttpClient, MethodsAndBodies) {
  struct Case {
    const char* method;
    const char* body;
    const char* response_body;
  };
  const Case cases[] = {
      {"GET", "", "page"}, {"PUT", "data", "put"}, {"DELETE", "", "gone"}, {"PATCH", "p", "patched"}, {"HEAD", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ScriptedHttpServer server;
    server.enqueue(testing::plain_response(200, c.response_body));
    HttpRequest request = get(server.base_url() + "/m");
    request.method = c.method;
    request.body = c.body;
    Collector collector;
    auto result = make_http_client()->send(request, collector, nullptr);
    EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
    EXPECT_EQ(collector.status, 200);
    EXPECT_EQ(collector.body, c.response_body);
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, c.method);
    EXPECT_EQ(recorded[0].body, c.body);
  }

  // A method or field that would split the request is refused unsent.
  ScriptedHttpServer server;
  for (auto bad : {std::pair<std::string, HeaderList>{"GET X", {}},
                   {"GET", {{"x-a", "1\r\nInjected: 1"}}},
                   {"GET", {{"bad name", "1"}}}}) {
    HttpRequest request = get(server.base_url());
    request.method = bad.first;
    request.headers = bad.second;
    Collector collector;
    auto result = make_http_client()->send(request, collector, nullptr);
    EXPECT_EQ(result.outcome, Outcome::kFailed);
    EXPECT_FALSE(result.error.empty());
  }
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(HttpClient, BodyCapStopsAtTheCap) {
  ScriptedHttpServer server;
  const std::string big(100000, 'b');
  server.enqueue(testing::plain_response(200, big));
  server.enqueue(testing::plain_response(200, std::string(1024, 'c')));
  server.enqueue(ScriptedResponse{{Step::send("HTTP/1.1 200 OK\r\n\r\n" + std::string(2000, 'd')), Step::hold_open()}});
  auto client = make_http_client();

  HttpRequest request = get(server.base_url() + "/big");
  request.options.max_body_bytes = 1024;
  Collector over;
  auto result = client->send(request, over, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kBodyLimit) << result.error;
  EXPECT_TRUE(result.head_received);
  EXPECT_EQ(over.body, big.substr(0, 1024));

  // Exactly the cap is a whole body.
  Collector exact;
  result = client->send(request, exact, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
  EXPECT_EQ(exact.body.size(), 1024u);

  // The cap ends a body that never ends.
  Collector endless;
  result = client->send(request, endless, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kBodyLimit);
  EXPECT_EQ(endless.body, std::string(1024, 'd'));
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAskedAndEachHopIsShownFirst) {
  ScriptedHttpServer server;
  const std::string base = server.base_url();
  // Not asked: the 3xx is the answer and nothing else is requested.
  server.enqueue(testing::plain_response(302, "moved", {{"Location", "/next"}}));
  auto client = make_http_client();
  Collector plain;
  auto result = client->send(get(base + "/start"), plain, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kCompleted);
  EXPECT_EQ(plain.status, 302);
  EXPECT_EQ(plain.body, "moved");
  EXPECT_TRUE(plain.hops.empty());
  EXPECT_EQ(server.requests().size(), 1u);

  // Asked: two hops, each seen before the request to it is made.
  server.enqueue(testing::plain_response(301, "", {{"Location", "/a/b?x=1"}}));
  server.enqueue(testing::plain_response(307, "", {{"Location", "../c"}}));
  server.enqueue(testing::plain_response(200, "final"));
  HttpRequest request = get(base + "/start");
  request.options.follow_redirects = true;
  Collector follow;
  std::vector<std::size_t> seen_requests;
  follow.on_hop = [&](const RedirectHop&) {
    seen_requests.push_back(server.requests().size());
    return true;
  };
  result = client->send(request, follow, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
  EXPECT_EQ(follow.status, 200);
  EXPECT_EQ(follow.heads, 1);
  EXPECT_EQ(follow.body, "final");
  ASSERT_EQ(follow.hops.size(), 2u);
  EXPECT_EQ(follow.hops[0].status, 301);
  EXPECT_EQ(follow.hops[0].from_url, base + "/start");
  EXPECT_EQ(follow.hops[0].location, "/a/b?x=1");
  EXPECT_EQ(follow.hops[0].to_url, base + "/a/b?x=1");
  EXPECT_EQ(follow.hops[1].to_url, base + "/c");
  EXPECT_EQ(seen_requests, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(result.final_url, base + "/c");
  EXPECT_EQ(result.redirects, 2u);
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[2].path, "/a/b?x=1");
  EXPECT_EQ(recorded[3].path, "/c");

  // The caller may refuse a hop: that 3xx becomes the answer.
  server.enqueue(testing::plain_response(302, "stay", {{"Location", "http://192.0.2.1/"}}));
  Collector refuse;
  refuse.on_hop = [](const RedirectHop&) { return false; };
  result = client->send(request, refuse, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kCompleted);
  EXPECT_EQ(refuse.status, 302);
  EXPECT_EQ(refuse.body, "stay");
  EXPECT_EQ(server.requests().size(), 5u);

  // One hop more than allowed fails the transfer.
  server.enqueue(testing::plain_response(302, "", {{"Location", "/1"}}));
  server.enqueue(testing::plain_response(302, "", {{"Location", "/2"}}));
  request.options.max_redirects = 1;
  Collector limited;
  result = client->send(request, limited, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kFailed);
  EXPECT_EQ(result.error, "Maximum (1) redirects followed");
  EXPECT_EQ(limited.heads, 0);
}

TEST(HttpClient, FollowedPostBecomesGetAndCredentialsStayWithTheirOrigin) {
  ScriptedHttpServer first;
  ScriptedHttpServer second;  // another port: another origin
  first.enqueue(testing::plain_response(303, "", {{"Location", "/see"}}));
  first.enqueue(testing::plain_response(307, "", {{"Location", second.base_url() + "/away"}}));
  second.enqueue(testing::plain_response(200, "done"));
  HttpRequest request =
      post(first.base_url() + "/form", {{"Authorization", "Bearer secret"}, {"Content-Type", "text/plain"}}, "payload");
  request.options.follow_redirects = true;
  Collector collector;
  auto result = make_http_client()->send(request, collector, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
  EXPECT_EQ(collector.body, "done");
  auto here = first.requests();
  ASSERT_EQ(here.size(), 2u);
  EXPECT_EQ(here[0].method, "POST");
  EXPECT_EQ(here[1].method, "GET");  // 303: a GET without the body
  EXPECT_EQ(here[1].body, "");
  EXPECT_EQ(here[1].header("content-type"), std::nullopt);
  EXPECT_EQ(here[1].header("authorization"), "Bearer secret");
  auto there = second.requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].method, "GET");  // 307 keeps the method of the hop before
  EXPECT_EQ(there[0].header("authorization"), std::nullopt);
}

// A body made as it is sent: `size` bytes of a known pattern, given at most
// `piece` bytes a read; it may be told to fail after `fail_after` bytes.
class PatternBody final : public BodySource {
 public:
  PatternBody(std::size_t size, std::size_t piece) : size_(size), piece_(piece) {}
  std::uint64_t size() const override { return size_; }
  void rewind() override {
    at_ = 0;
    ++rewinds;
  }
  std::size_t read(char* out, std::size_t max) override {
    const std::size_t n = std::min({max, piece_, size_ - at_});
    if (fail_after && at_ + n > *fail_after) throw std::runtime_error("the body cannot be made");
    for (std::size_t i = 0; i < n; ++i) out[i] = byte(at_ + i);
    at_ += n;
    return n;
  }
  std::string whole() const {
    std::string text(size_, '\0');
    for (std::size_t i = 0; i < size_; ++i) text[i] = byte(i);
    return text;
  }
  int rewinds = 0;
  std::optional<std::size_t> fail_after;

 private:
  static char byte(std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 1000) % 26); }
  std::size_t size_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// A body made as it is sent arrives whole, with its length, in pieces of
// any size; a hop that keeps the method (307, 308) sends it again from its
// first byte, one that turns into a GET (303) sends none; a body that
// cannot be made fails the transfer with its reason.
TEST(HttpClient, ABodyMadeAsItIsSentArrivesWholeAndAgainOnAHopThatKeepsIt) {
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{17}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    ScriptedHttpServer server;
    server.enqueue(testing::plain_response(307, "", {{"Location", "/again"}}));
    server.enqueue(testing::plain_response(308, "", {{"Location", "/once-more"}}));
    server.enqueue(testing::plain_response(200, "taken"));
    auto source = std::make_shared<PatternBody>(piece > 100 ? 3 * 1024 * 1024 + 5 : 100000, piece);
    HttpRequest request = post(server.base_url() + "/upload", {{"Content-Type", "text/plain"}}, "not sent");
    request.body_source = source;
    request.options.follow_redirects = true;
    Collector collector;
    auto result = make_http_client()->send(request, collector, nullptr);
    EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
    EXPECT_EQ(collector.body, "taken");
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 3u);
    for (const auto& r : recorded) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_TRUE(r.body == source->whole()) << r.path << ": " << r.body.size() << " bytes";
      EXPECT_EQ(r.header("content-length"), std::to_string(source->size()));
    }
  }

  ScriptedHttpServer server;
  server.enqueue(testing::plain_response(303, "", {{"Location", "/see"}}));
  server.enqueue(testing::plain_response(200, "seen"));
  HttpRequest request = post(server.base_url() + "/form", {}, "");
  request.body_source = std::make_shared<PatternBody>(5000, 1000);
  request.options.follow_redirects = true;
  Collector collector;
  auto result = make_http_client()->send(request, collector, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].body.size(), 5000u);
  EXPECT_EQ(recorded[1].method, "GET");
  EXPECT_EQ(recorded[1].body, "");

  for (const std::size_t fail_after : {std::size_t{0}, std::size_t{150000}}) {
    SCOPED_TRACE("fails after " + std::to_string(fail_after));
    ScriptedHttpServer refused;
    refused.enqueue(testing::plain_response(200, "never"));
    auto failing = std::make_shared<PatternBody>(300000, 50000);
    failing->fail_after = fail_after;
    HttpRequest r = post(refused.base_url() + "/upload", {}, "");
    r.body_source = failing;
    Collector c;
    auto sent = make_http_client()->send(r, c, nullptr);
    EXPECT_EQ(sent.outcome, Outcome::kFailed);
    EXPECT_EQ(sent.error, "the body cannot be made");
  }
}

TEST(HttpClient, AddressCheckRefusesBeforeAnyByteIsSent) {
  ScriptedHttpServer server;
  server.enqueue(testing::plain_response(200, "allowed"));
  auto client = make_http_client();
  std::vector<ConnectTarget> asked;
  HttpRequest request = get(server.base_url() + "/x");
  request.options.address_check = [&](const ConnectTarget& target) {
    asked.push_back(target);
    return target.address != "127.0.0.1";
  };
  Collector refused;
  auto result = client->send(request, refused, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kBlocked) << result.error;
  EXPECT_FALSE(result.head_received);
  ASSERT_EQ(result.refused.size(), 1u);
  EXPECT_EQ(result.refused[0].address, "127.0.0.1");
  EXPECT_EQ(result.refused[0].port, server.port());
  EXPECT_FALSE(result.refused[0].ipv6);
  EXPECT_EQ(asked.size(), 1u);
  // The server saw no connection, let alone a request.
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_TRUE(server.requests().empty());

  // Allowed, the same request goes through, on a connection of its own.
  request.options.address_check = [](const ConnectTarget&) { return true; };
  Collector allowed;
  result = client->send(request, allowed, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
  EXPECT_EQ(allowed.body, "allowed");
}

TEST(HttpClient, ResolveOverridePinsTheName) {
  ScriptedHttpServer server;
  server.enqueue(testing::plain_response(200, "pinned"));
  HttpRequest request = get("http://pages.test:" + std::to_string(server.port()) + "/p");
  request.options.resolve = {{"pages.test", server.port(), {"127.0.0.1"}}};
  std::vector<std::string> checked;
  request.options.address_check = [&](const ConnectTarget& target) {
    checked.push_back(target.address);
    return true;
  };
  Collector collector;
  auto result = make_http_client()->send(request, collector, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
  EXPECT_EQ(collector.body, "pinned");
  EXPECT_EQ(checked, std::vector<std::string>{"127.0.0.1"});
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].header("host"), "pages.test:" + std::to_string(server.port()));

  request.options.resolve = {{"pages.test", server.port(), {"not-an-address"}}};
  Collector bad;
  EXPECT_EQ(make_http_client()->send(request, bad, nullptr).outcome, Outcome::kFailed);
}

// A request's own proxy choice stands over the environment's: a named proxy
// gets the request (in the absolute form a forward proxy is sent), and ""
// connects directly although the variables name a proxy.
TEST(HttpClient, TheRequestsProxyChoiceStandsOverTheEnvironments) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  vantorel::testing::ScopedEnv env("http_proxy", closed);
  env.set("no_proxy", std::nullopt).set("NO_PROXY", std::nullopt).set("all_proxy", std::nullopt);
  ScriptedHttpServer proxy;
  proxy.route("GET", "http://origin.test/x", testing::plain_response(200, "via the proxy"));
  HttpRequest through = get("http://origin.test/x");
  through.options.proxy = proxy.base_url();
  Collector proxied;
  auto result = make_http_client()->send(through, proxied, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
  EXPECT_EQ(proxied.body, "via the proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].header("host"), "origin.test");

  ScriptedHttpServer origin;
  origin.route("GET", "/y", testing::plain_response(200, "direct"));
  HttpRequest direct = get(origin.base_url() + "/y");
  direct.options.proxy = "";
  Collector straight;
  result = make_http_client()->send(direct, straight, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
  EXPECT_EQ(straight.body, "direct");

  // Left unset, the environment's (closed) proxy is used.
  Collector refused;
  EXPECT_EQ(make_http_client()->send(get(origin.base_url() + "/y"), refused, nullptr).outcome, Outcome::kFailed);
  EXPECT_EQ(origin.requests().size(), 1u);
}

TEST(HttpClient, TimeOuts) {
  ScriptedHttpServer server;
  auto client = make_http_client();
  // Expired before the call: answered without a connection (libcurl would
  // read a limit of 0 as none).
  for (int variant = 0; variant < 3; ++variant) {
    HttpRequest request = get(server.base_url());
    if (variant == 0) request.options.timeout = std::chrono::milliseconds(0);
    if (variant == 1) request.options.deadline = std::chrono::steady_clock::now() - 1s;
    if (variant == 2) request.options.connect_timeout = std::chrono::milliseconds(0);
    Collector collector;
    auto result = client->send(request, collector, nullptr);
    EXPECT_EQ(result.outcome, Outcome::kTimedOut) << variant;
  }
  EXPECT_EQ(server.connection_count(), 0u);

  // The largest time-out saturates instead of wrapping into the past.
  server.enqueue(testing::plain_response(200, "ok"));
  HttpRequest forever = get(server.base_url());
  forever.options.timeout = std::chrono::milliseconds::max();
  forever.options.connect_timeout = std::chrono::milliseconds::max();
  Collector patient;
  EXPECT_EQ(client->send(forever, patient, nullptr).outcome, Outcome::kCompleted);

  // A server that stalls runs into the limit.
  server.enqueue(ScriptedResponse{{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), Step::hold_open()}});
  HttpRequest slow = get(server.base_url());
  slow.options.timeout = 200ms;
  Collector stalled;
  const auto start = std::chrono::steady_clock::now();
  auto result = client->send(slow, stalled, nullptr);
  EXPECT_EQ(result.outcome, Outcome::kTimedOut) << result.error;
  EXPECT_EQ(stalled.body, "abc");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  server.release_held();
}

TEST(FakeProviderScript, ScriptFileFormServesAndRejectsBadScripts) {
  auto script = testing::parse_script(nlohmann::json::parse(R"({"responses":[
      {"status":429,"headers":{"retry-after":"2"},"body":"slow"},
      {"sse":[{"event":"e","data":{"k":1}},{"data":"two\nlines"}]},
      {"steps":[{"send":"HTTP/1.1 200 OK\r\n\r\npart"},{"sleep_ms":1},{"reset":true}]}]})"));
  ASSERT_TRUE(script) << script.error();
  ScriptedHttpServer server;
  for (auto& r : *script) server.enqueue(std::move(r));
  auto client = make_http_client();
  Collector refused;
  client->send(post(server.base_url(), {}, ""), refused, std::make_shared<AbortSignal>());
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.headers.get("retry-after"), "2");
  EXPECT_EQ(refused.body, "slow");
  Collector events;
  client->send(post(server.base_url(), {}, ""), events, std::make_shared<AbortSignal>());
  EXPECT_EQ(events.headers.get("content-type"), "text/event-stream");
  EXPECT_EQ(events.body, "event: e\ndata: {\"k\":1}\n\ndata: two\ndata: lines\n\n");
  Collector reset;
  auto result = client->send(post(server.base_url(), {}, ""), reset, std::make_shared<AbortSignal>());
  EXPECT_EQ(result.outcome, Outcome::kFailed);

  for (const char* bad :
       {R"([])", R"({"responses":[{"steps":[{"jump":1}]}]})", R"({"responses":[{}]})",
        R"({"responses":[{"sse":[{"event":"x"}]}]})", R"({"responses":[{"sse":[{"data":"d"}],"status":"200"}]})"}) {
    EXPECT_FALSE(testing::parse_script(nlohmann::json::parse(bad))) << bad;
  }
}

TEST(HeaderHelpers, SetReplacesCaseInsensitivelyAndValidates) {
  HeaderList headers{{"Content-Type", "a"}, {"x-one", "1"}};
  set_header(headers, "content-type", "b");
  set_header(headers, "x-two", "2");
  EXPECT_EQ(headers, (HeaderList{{"Content-Type", "b"}, {"x-one", "1"}, {"x-two", "2"}}));
  headers.emplace_back("X-ONE", "again");
  remove_header(headers, "x-one");
  EXPECT_EQ(headers, (HeaderList{{"Content-Type", "b"}, {"x-two", "2"}}));
  EXPECT_TRUE(is_valid_header_name("anthropic-version"));
  EXPECT_FALSE(is_valid_header_name("bad name"));
  EXPECT_FALSE(is_valid_header_name(""));
  EXPECT_TRUE(is_valid_header_value("a\tb"));
  EXPECT_FALSE(is_valid_header_value("a\nb"));
  EXPECT_FALSE(is_valid_header_value("a\x7f"));
}

}  // namespace
}  // namespace vantorel::net

namespace vantorel::net {
namespace {

TEST(ClassifyTransportError, StageAndTextRules) {
  auto failed = [](Outcome outcome, FailedStage stage, std::string error) {
    TransferResult result;
    result.outcome = outcome;
    result.failed_stage = stage;
    result.error = std::move(error);
    return result;
  };
  struct Case {
    TransferResult result;
    const char* want;
  };
  const Case cases[] = {
      {failed(Outcome::kTimedOut, FailedStage::kOther, "Operation timed out"), "timeout"},
      {failed(Outcome::kTimedOut, FailedStage::kConnect, "Connection timed out"), "timeout"},
      {failed(Outcome::kFailed, FailedStage::kResolve, "Could not resolve host: x"), "dns"},
      {failed(Outcome::kFailed, FailedStage::kTls, "SSL connect error"), "tls"},
      {failed(Outcome::kFailed, FailedStage::kConnect, "Failed to connect: Connection refused"), "connect"},
      {failed(Outcome::kFailed, FailedStage::kConnect, "Name or service not known"), "dns"},
      {failed(Outcome::kFailed, FailedStage::kConnect, "proxy DNS failure"), "dns"},
      {failed(Outcome::kFailed, FailedStage::kConnect, "bad Certificate"), "tls"},
      {failed(Outcome::kFailed, FailedStage::kOther, "Recv failure: Connection reset by peer"), "network"},
      {failed(Outcome::kBodyLimit, FailedStage::kOther, "Response body exceeds 1 bytes"), "network"},
      {failed(Outcome::kAborted, FailedStage::kNone, ""), "network"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_transport_error(c.result), c.want) << c.result.error;
}

TEST(ClassifyTransportError, RealFailuresNameTheirStage) {
  auto client = make_http_client();
  Collector collector;
  HttpRequest refused_request;
  refused_request.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  const auto refused = client->send(refused_request, collector, nullptr);
  EXPECT_EQ(refused.failed_stage, FailedStage::kConnect) << refused.error;
  EXPECT_EQ(classify_transport_error(refused), "connect");

  // TLS spoken to a plain HTTP server fails in the handshake.
  ScriptedHttpServer server;
  server.enqueue(ScriptedResponse{{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")}});
  HttpRequest tls_request;
  tls_request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  const auto tls = client->send(tls_request, collector, nullptr);
  EXPECT_EQ(tls.failed_stage, FailedStage::kTls) << tls.error;
  EXPECT_EQ(classify_transport_error(tls), "tls");

  HttpRequest relative;
  relative.url = "/simple/pip/";
  const auto malformed = client->send(relative, collector, nullptr);
  EXPECT_EQ(malformed.outcome, Outcome::kFailed);
  EXPECT_EQ(classify_transport_error(malformed), "network");
}

}  // namespace
}  // namespace vantorel::net
