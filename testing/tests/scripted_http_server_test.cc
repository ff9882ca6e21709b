// The scripted HTTP server: routes by method and path, the general queue,
// and the record of what it was sent.

#include "testing/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vantorel::testing {
namespace {

// One request over a fresh connection; everything the server sent back
// until it closed.
std::string round_trip(const ScriptedHttpServer& server, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(server.port());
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
  return body_of(round_trip(server, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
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
  EXPECT_EQ(body_of(round_trip(server, "POST /any HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi")), "any method");
  // A method the route does not name falls through to the general queue.
  EXPECT_EQ(body_of(round_trip(server, "POST /page HTTP/1.1\r\nContent-Length: 0\r\n\r\n")), "queued");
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
  std::string reply = round_trip(server, "POST /v1/stream HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n")) << reply;
  EXPECT_EQ(body_of(reply), "event: delta\ndata: a\ndata: b\n\ndata: done\n\n");
}

}  // namespace
}  // namespace vantorel::testing
