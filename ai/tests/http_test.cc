/*
 * Runs the client from make_client() over real loopback sockets against a server that plays back
 * queued responses. A test queues its replies first, posts a request with a Collector as handler
 * and an AbortSignal, then compares three views of the transfer: the returned result, what the
 * Collector gathered and what the server recorded. Replies are taken from the queue in order, so
 * one left over or missing would show in the recorded requests. The last two tests check the
 * script parser behind the server and the header helpers, whose rules decide which names and
 * values may be sent.
 */
#include "ai/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/fake_provider.h"

namespace vantorel::ai::http {
namespace {

using namespace std::chrono_literals;
using vantorel::testing::FakeProviderServer;
using vantorel::testing::ScriptedResponse;
using vantorel::testing::Step;

// Collects what the client hands over.
class Collector : public ResponseHandler {
 public:
  // Counts calls instead of setting a flag, so a head delivered twice would show as 2.
  bool on_head(int s, const error::HttpHeaders& h) override {
    status = s;
    headers = h;
    ++heads;
    return true;
  }
  // A body may come in several pieces, so they are appended. The limit is checked after the
  // append: the piece that reaches it stays in body, and the false return then ends the transfer
  // as kStopped.
  bool on_body(std::string_view bytes) override {
    body.append(bytes);
    // Set after the append, so a thread that sees the flag knows the first piece has been taken
    // in.
    got_body = true;
    if (stop_after_bytes && body.size() >= stop_after_bytes) return false;
    return true;
  }
  int status = 0;
  int heads = 0;
  error::HttpHeaders headers;
  std::string body;
  // Zero means no limit; with 1, the first piece that holds a byte stops the transfer.
  std::size_t stop_after_bytes = 0;
  // Atomic because the abort test polls it from a second thread while post() is still running. The
  // plain members are read after post() has returned.
  std::atomic<bool> got_body{false};
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Value-initialised, so sin_port stays 0 and bind lets the system choose a free port;
  // getsockname then reads back which one it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Goes in as the size of the buffer and comes out as the size of the address written.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(HttpClient, PostsAndHandsOverTheResponse) {
  FakeProviderServer server;
  // The padding around abc and the lower-case lookup below check two things at once: values are
  // trimmed, and names are found whatever their case.
  server.enqueue(testing::plain_response(200, "hello body", {{"X-Trace", " abc "}}));
  auto client = make_client();
  Request request{server.base_url() + "/v1/things?q=1", {{"content-type", "application/json"}, {"x-empty", ""}},
                  R"({"a":1})"};
  Collector collector;
  auto result = client->post(request, collector, std::make_shared<AbortSignal>());
  EXPECT_EQ(result.outcome, Outcome::kCompleted) << result.error;
  EXPECT_TRUE(result.head_received);
  EXPECT_EQ(collector.status, 200);
  EXPECT_EQ(collector.heads, 1);
  EXPECT_EQ(collector.headers.get("x-trace"), "abc");
  EXPECT_EQ(collector.body, "hello body");

  auto recorded = server.requests();
  // Stops the test here on a mismatch, since the lines below index recorded[0].
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].path, "/v1/things?q=1");
  EXPECT_EQ(recorded[0].body, R"({"a":1})");
  EXPECT_EQ(recorded[0].header("content-type"), "application/json");
  // header() can also answer nullopt, as the next checks show, so an empty string means the header
  // was sent with no value and not dropped.
  EXPECT_EQ(recorded[0].header("x-empty"), "");
  // No user agent and no "Expect: 100-continue" of the client's own.
  EXPECT_EQ(recorded[0].header("user-agent"), std::nullopt);
  EXPECT_EQ(recorded[0].header("expect"), std::nullopt);
}

TEST(HttpClient, RedirectIsNotFollowed) {
  FakeProviderServer server;
  // Location points back at this same server, so a client that followed it would take the second
  // reply and leave two recorded requests instead of one.
  server.enqueue(testing::plain_response(307, "moved", {{"Location", server.base_url() + "/elsewhere"}}));
  server.enqueue(testing::plain_response(200, "should not be reached"));
  auto client = make_client();
  Collector collector;
  auto result = client->post({server.base_url() + "/v1/messages", {}, "secret body"}, collector,
                             std::make_shared<AbortSignal>());
  EXPECT_EQ(result.outcome, Outcome::kCompleted);
  EXPECT_EQ(collector.status, 307);
  EXPECT_EQ(collector.body, "moved");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, SendFailuresCarryTheClientText) {
  auto client = make_client();
  const auto port = closed_port();
  Collector collector;
  auto refused = client->post({"http://127.0.0.1:" + std::to_string(port) + "/v1/messages", {}, ""}, collector,
                              std::make_shared<AbortSignal>());
  EXPECT_EQ(refused.outcome, Outcome::kFailed);
  // Tells a caller that no response had begun, unlike the reset test below, where the failure
  // comes after the head.
  EXPECT_FALSE(refused.head_received);
  // The retry policy reads the phrase "connection refused" in this text.
  EXPECT_NE(refused.error.find("Failed to connect to 127.0.0.1 port " + std::to_string(port)), std::string::npos)
      << refused.error;
  EXPECT_NE(refused.error.find("Connection refused"), std::string::npos) << refused.error;
}

TEST(HttpClient, RefusesUrlsThatAreNotHttp) {
  FakeProviderServer server;
  auto client = make_client();
  // Three ways to fail: a path with no host, a scheme that is not HTTP, and https towards a port
  // that speaks plain HTTP, where the TLS handshake cannot succeed.
  for (std::string url : {std::string("/v1/chat/completions"), std::string("file:///etc/passwd"),
                          "https://127.0.0.1:" + std::to_string(server.port()) + "/v1/messages"}) {
    Collector collector;
    auto result = client->post({url, {}, ""}, collector, std::make_shared<AbortSignal>());
    EXPECT_EQ(result.outcome, Outcome::kFailed) << url;
    EXPECT_FALSE(result.error.empty()) << url;
    // For the file URL this shows that no file content reached the handler.
    EXPECT_TRUE(collector.body.empty()) << url;
  }
}

TEST(HttpClient, AbortWakesABlockedTransferAtOnce) {
  FakeProviderServer server;
  // After the first event the server stays silent with the connection open, so the transfer has no
  // end of its own and the abort has to wake it.
  server.enqueue(ScriptedResponse{{Step::send(testing::sse_head()), Step::send("data: 1\n\n"), Step::hold_open()}});
  auto client = make_client();
  auto abort = std::make_shared<AbortSignal>();
  Collector collector;
  std::chrono::steady_clock::time_point aborted_at;
  std::thread stopper([&] {
    // Once the first event arrived the body stays open: the transfer blocks.
    while (!collector.got_body) std::this_thread::yield();
    // Taken before abort(), so the measured time covers the whole wake-up.
    aborted_at = std::chrono::steady_clock::now();
    abort->abort();
  });
  auto result = client->post({server.base_url(), {}, ""}, collector, abort);
  const auto returned_at = std::chrono::steady_clock::now();
  // aborted_at is a plain variable written by the other thread; the join has to come before it is
  // read. returned_at is taken earlier so that the join is not counted.
  stopper.join();
  EXPECT_EQ(result.outcome, Outcome::kAborted);
  EXPECT_EQ(collector.body, "data: 1\n\n");
  EXPECT_LT(returned_at - aborted_at, 100ms);

  // A signal that fired before the transfer starts stops it before sending.
  Collector none;
  auto early = client->post({server.base_url(), {}, ""}, none, abort);
  EXPECT_EQ(early.outcome, Outcome::kAborted);
  // Still 1 after two posts: the signal stays fired, and the second transfer never reached the
  // server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, HandlerCanStopTheBody) {
  FakeProviderServer server;
  server.enqueue(ScriptedResponse{{Step::send(testing::sse_head()), Step::send("data: 1\n\n"), Step::hold_open()}});
  auto client = make_client();
  Collector collector;
  // The script holds the connection open, so the handler's false return is what ends this call.
  collector.stop_after_bytes = 1;
  auto result = client->post({server.base_url(), {}, ""}, collector, std::make_shared<AbortSignal>());
  EXPECT_EQ(result.outcome, Outcome::kStopped);
}

TEST(HttpClient, ConnectionResetMidBodyIsAFailureAfterTheHead) {
  FakeProviderServer server;
  // The head promises 100 bytes but 7 arrive before the reset, so the body is known to be cut.
  server.enqueue(ScriptedResponse{{Step::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"), Step::reset()}});
  auto client = make_client();
  Collector collector;
  auto result = client->post({server.base_url(), {}, ""}, collector, std::make_shared<AbortSignal>());
  EXPECT_EQ(result.outcome, Outcome::kFailed);
  EXPECT_TRUE(result.head_received);
  EXPECT_FALSE(result.error.empty());
}

TEST(HttpClient, OneClientServesParallelTransfers) {
  FakeProviderServer server;
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  // All 30 replies are queued up front and are alike, so it does not matter which thread gets
  // which one.
  for (int i = 0; i < kThreads * kEach; ++i) server.enqueue(testing::plain_response(200, "ok"));
  auto client = make_client();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // One collector per transfer: its status and body have no lock, while the client is shared
        // by the six threads.
        Collector c;
        auto r = client->post({server.base_url(), {}, "x"}, c, std::make_shared<AbortSignal>());
        if (r.outcome == Outcome::kCompleted && c.status == 200 && c.body == "ok") ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
}

TEST(FakeProviderScript, ScriptFileFormServesAndRejectsBadScripts) {
  // One reply in each script form: status with headers and body, a list of events, and raw steps.
  auto script = testing::parse_script(nlohmann::json::parse(R"({"responses":[
      {"status":429,"headers":{"retry-after":"2"},"body":"slow"},
      {"sse":[{"event":"e","data":{"k":1}},{"data":"two\nlines"}]},
      {"steps":[{"send":"HTTP/1.1 200 OK\r\n\r\npart"},{"sleep_ms":1},{"reset":true}]}]})"));
  ASSERT_TRUE(script) << script.error();
  FakeProviderServer server;
  for (auto& r : *script) server.enqueue(std::move(r));
  auto client = make_client();
  Collector refused;
  client->post({server.base_url(), {}, ""}, refused, std::make_shared<AbortSignal>());
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.headers.get("retry-after"), "2");
  EXPECT_EQ(refused.body, "slow");
  Collector events;
  client->post({server.base_url(), {}, ""}, events, std::make_shared<AbortSignal>());
  EXPECT_EQ(events.headers.get("content-type"), "text/event-stream");
  // An object is written as compact JSON on one data line, and a text with a line break becomes
  // one data line per line.
  EXPECT_EQ(events.body, "event: e\ndata: {\"k\":1}\n\ndata: two\ndata: lines\n\n");
  Collector reset;
  auto result = client->post({server.base_url(), {}, ""}, reset, std::make_shared<AbortSignal>());
  // This head gives no length, so a plain close would be a normal end of the body; the reset makes
  // it a failure.
  EXPECT_EQ(result.outcome, Outcome::kFailed);

  // Refused in turn: a top level that is no object, an unknown step, a response with no form, an
  // event without data, and a status given as text.
  for (const char* bad : {R"([])", R"({"responses":[{"steps":[{"jump":1}]}]})", R"({"responses":[{}]})",
                          R"({"responses":[{"sse":[{"event":"x"}]}]})",
                          R"({"responses":[{"sse":[{"data":"d"}],"status":"200"}]})"}) {
    EXPECT_FALSE(testing::parse_script(nlohmann::json::parse(bad))) << bad;
  }
}

TEST(HeaderHelpers, SetReplacesCaseInsensitivelyAndValidates) {
  HeaderList headers{{"Content-Type", "a"}, {"x-one", "1"}};
  set_header(headers, "content-type", "b");
  set_header(headers, "x-two", "2");
  // A replaced header keeps its place and its first spelling, here Content-Type; a new one goes to
  // the end.
  EXPECT_EQ(headers, (HeaderList{{"Content-Type", "b"}, {"x-one", "1"}, {"x-two", "2"}}));
  EXPECT_TRUE(is_valid_header_name("anthropic-version"));
  EXPECT_FALSE(is_valid_header_name("bad name"));
  EXPECT_FALSE(is_valid_header_name(""));
  // A tab may stand inside a value. A line feed would end the header line early, and 0x7f is a
  // control character, so both are refused.
  EXPECT_TRUE(is_valid_header_value("a\tb"));
  EXPECT_FALSE(is_valid_header_value("a\nb"));
  EXPECT_FALSE(is_valid_header_value("a\x7f"));
}

}  // namespace
}  // namespace vantorel::ai::http
