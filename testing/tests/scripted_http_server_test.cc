// The scripted HTTP server: routes by method and path, the general queue,
// and the record of what it was sent.

#include "testing/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/harness.h"
#include "testing/temp_dir.h"

namespace vantorel::testing {
namespace {

// One request over a fresh connection; everything the server sent back
// until it closed.
std::string round_trip(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

std::string body_of(const std::string& reply) {
  auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string fetch(const ScriptedHttpServer& server, const std::string& target) {
  return body_of(round_trip(server.port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
}

TEST(ScriptedHttpServer, RoutesByMethodAndPathAndKeepsTheLastResponse) {
  ScriptedHttpServer server;
  server.route("GET", "/page", plain_response(200, "first"));
  server.route("GET", "/page", plain_response(200, "second"));
  server.route("", "/any", plain_response(200, "any method"));
  server.enqueue(plain_response(200, "queued"));

  EXPECT_EQ(fetch(server, "/page?x=1"), "first");  // the query is not part of the route
  EXPECT_EQ(fetch(server, "/page"), "second");
  EXPECT_EQ(fetch(server, "/page"), "second");     // the last response stays
  EXPECT_EQ(body_of(round_trip(server.port(), "POST /any HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi")), "any method");
  // A method the route does not name falls through to the general queue.
  EXPECT_EQ(body_of(round_trip(server.port(), "POST /page HTTP/1.1\r\nContent-Length: 0\r\n\r\n")), "queued");
  EXPECT_EQ(fetch(server, "/elsewhere"), "no scripted response");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/page?x=1");
  EXPECT_EQ(requests[0].header("HOST"), "x");
  EXPECT_EQ(requests[3].body, "hi");
}

TEST(ScriptedHttpServer, ServerSentEventsKeepTheirFraming) {
  ScriptedHttpServer server;
  server.route("POST", "/v1/stream", sse_response({{"delta", "a\nb"}, {"", "done"}}));
  std::string reply = round_trip(server.port(), "POST /v1/stream HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n")) << reply;
  EXPECT_EQ(body_of(reply), "event: delta\ndata: a\ndata: b\n\ndata: done\n\n");
}

std::string post(const ScriptedHttpServer& server, const std::string& target, const std::string& body) {
  return round_trip(server.port(), "POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body);
}

TEST(ScriptedHttpServer, ScriptTurnsAndBodyChecks) {
  auto script = parse_script(nlohmann::json::parse(R"({"responses": [
      {"turn": {"text": ["Hel", "lo"], "usage": {"input_tokens": 4, "output_tokens": 2}},
       "expect": [{"contains": "\"hi\""}]},
      {"turn": {"tool_calls": [{"id": "t1", "name": "ls", "arguments": ["{}"]}]},
       "expect": [{"contains": "pong"}]},
      {"status": 200, "body": "plain", "expect": [{"contains": "x"}]}
  ]})"));
  ASSERT_TRUE(script) << script.error();
  ScriptedHttpServer server;
  for (auto& r : *script) server.enqueue(std::move(r));

  std::string reply =
      post(server, "/v1/chat/completions", R"({"model":"m","messages":[{"role":"user","content":"hi"}]})");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n")) << reply;
  EXPECT_NE(reply.find(R"("delta":{"content":"Hel"})"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("usage":{"completion_tokens":2,"prompt_tokens":4,"total_tokens":6})"), std::string::npos);
  EXPECT_TRUE(reply.ends_with("data: [DONE]\n\n")) << reply;

  reply = post(server, "/v1/messages",
               R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":"no answer here"}]})");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 599 ")) << reply;
  EXPECT_EQ(body_of(reply), "body contains \"pong\"\n");
  EXPECT_EQ(body_of(post(server, "/x", "x")), "plain");  // checks apply to any response
  EXPECT_EQ(server.failed_expectations(), std::vector<std::string>{"body contains \"pong\""});
}

TEST(ScriptedHttpServer, TurnOnAPathOfNoProviderIsRefused) {
  ScriptedHttpServer server;
  ProviderTurn turn;
  turn.text = {"x"};
  server.enqueue(turn_response(turn));
  std::string reply = post(server, "/v1/completions", "{}");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 404 ")) << reply;
  EXPECT_EQ(body_of(reply), "no provider format for the path /v1/completions");
}

TEST(ScriptedHttpServer, ScriptErrorsNameTheResponse) {
  struct Case {
    const char* response;
    const char* error;
  };
  const Case cases[] = {
      {R"({"turn": []})", "response 0: \"turn\" must be an object"},
      {R"({"turn": {"text": "Hel"}})", "response 0: \"text\" must be an array of strings"},
      {R"({"turn": {"reasoning": [1]}})", "response 0: \"reasoning\" must be an array of strings"},
      {R"({"turn": {"tool_calls": [{"id": "t"}]}})", "response 0: a tool call needs a \"name\" string"},
      {R"({"turn": {"tool_calls": [{"name": "ls", "arguments": "{}"}]}})",
       "response 0: \"arguments\" must be an array of strings"},
      {R"({"turn": {"usage": {"input_tokens": -1}}})", "response 0: \"usage\" counts must be whole numbers"},
      {R"({"turn": {"stop_reason": "stop"}})",
       "response 0: \"stop_reason\" must be \"end_turn\", \"tool_use\" or \"max_tokens\""},
      {R"({"turn": {}, "expect": {"contains": "x"}})", "response 0: \"expect\" must be an array"},
      {R"({"turn": {}, "expect": [{"matches": "x"}]})", "response 0: unknown expectation {\"matches\":\"x\"}"},
      {R"({"nothing": 1})", "response 0: needs \"turn\", \"steps\", \"sse\" or \"status\""},
  };
  for (const auto& c : cases) {
    auto script = parse_script(nlohmann::json::parse(std::string(R"({"responses": [)") + c.response + "]}"));
    ASSERT_FALSE(script) << c.response;
    EXPECT_EQ(script.error(), c.error);
  }
}

// The program: a failed body check makes it say so and fail when stopped;
// without one it stops cleanly.
TEST(FakeProviderProgram, FailedChecksFailTheRunWhenStopped) {
  TempDir dir;
  for (const bool met : {true, false}) {
    SCOPED_TRACE(met ? "met" : "missed");
    const auto script = dir.path() / (met ? "met.json" : "missed.json");
    std::ofstream(script) << R"({"responses": [{"turn": {"text": ["a"]}, "expect": [{"contains": ")"
                          << (met ? "hi" : "pong") << R"("}]}]})";
    auto child = Child::start({FAKE_PROVIDER_BINARY, {script.string()}, {}, std::nullopt});
    ASSERT_TRUE(child) << child.error();
    auto port = (*child)->read_line();
    ASSERT_TRUE(port);
    const std::string body = R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":"hi"}]})";
    const std::string reply =
        round_trip(static_cast<std::uint16_t>(std::stoi(*port)),
                   "POST /v1/messages HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(reply.starts_with(met ? "HTTP/1.1 200 " : "HTTP/1.1 599 ")) << reply;

    ::kill((*child)->pid(), SIGTERM);
    EXPECT_EQ((*child)->wait(), met ? 0 : 1);
    const std::string err = (*child)->stderr_until_end();
    EXPECT_EQ(err, met ? "" : "fake-provider: expectation failed: body contains \"pong\"\n");
  }
}

}  // namespace
}  // namespace vantorel::testing
