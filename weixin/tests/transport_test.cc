// The gateway transport against the fake gateway on loopback, and the
// scripted transport.

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/text.h"
#include "net/url.h"
#include "testing/closed_port.h"
#include "testing/scoped_env.h"
#include "weixin/runtime.h"
#include "weixin/send.h"
#include "weixin/tests/fake_gateway.h"
#include "weixin/transport.h"

namespace vantorel::weixin {
namespace {

using testing::ScriptedHttpServer;
using testing::Step;

WeixinTransportRequest request_to(std::string endpoint, Json payload, std::string token = "",
                                  std::uint64_t timeout_ms = 10000) {
  return WeixinTransportRequest{std::move(endpoint), timeout_ms, std::move(token), std::move(payload)};
}

class WeixinTransportTest : public ::testing::Test {
 protected:
  // The proxy variables point at a closed port, so nothing here can leave
  // the machine through a proxy; 127.0.0.1 is exempt.
  WeixinTransportTest() {
    std::string proxy = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      env_.set(name, proxy);
    }
    env_.set("NO_PROXY", "127.0.0.1,localhost").set("no_proxy", "127.0.0.1,localhost");
    client_ = net::make_http_client();
  }

  std::expected<Json, std::string> post(const WeixinTransportRequest& request, std::string base_url = "") {
    HttpWeixinTransport transport(base_url.empty() ? server_.base_url() : base_url, client_);
    return transport.post(request);
  }

  testing::ScopedEnv env_;
  std::shared_ptr<net::HttpClient> client_;
  ScriptedHttpServer server_;
};

TEST_F(WeixinTransportTest, PostsJsonWithTheGatewayHeaders) {
  server_.route("POST", "/ilink/bot/getupdates", test::gateway_reply("ilink/bot/getupdates", R"({"ret":0})"));
  auto first = post(request_to("ilink/bot/getupdates", Json{{"get_updates_buf", ""}}, "t"), server_.base_url() + "//");
  auto second = post(request_to("ilink/bot/getupdates", Json{{"get_updates_buf", "c"}}));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, Json::parse(R"({"ret":0})"));
  EXPECT_TRUE(server_.failed_expectations().empty());

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::regex uin("[0-9a-f]{32}");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/ilink/bot/getupdates");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("authorizationtype"), "ilink_bot_token");
    EXPECT_EQ(request.header("ilink-app-id"), "bot");
    EXPECT_EQ(request.header("ilink-app-clientversion"), "131584");
    ASSERT_TRUE(request.header("x-wechat-uin"));
    EXPECT_TRUE(std::regex_match(*request.header("x-wechat-uin"), uin)) << *request.header("x-wechat-uin");
    // Sent with lower-case names.
    for (const auto& [name, value] : request.headers) {
      if (name == "Host" || name == "Accept" || name == "Content-Length") continue;
      EXPECT_EQ(name, base::ascii_lower(name));
    }
  }
  EXPECT_NE(requests[0].header("x-wechat-uin"), requests[1].header("x-wechat-uin"));
  EXPECT_EQ(requests[0].header("authorization"), "Bearer t");
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
  EXPECT_EQ(Json::parse(requests[1].body), Json::parse(R"({"base_info":{"channel_version":"2.2.0"},"get_updates_buf":"c"})"));
}

TEST_F(WeixinTransportTest, BodyGainsTheVersionBlockOnlyForObjects) {
  EXPECT_EQ(build_transport_body(request_to("e", Json::parse(R"({"a":1,"base_info":5})"))),
            Json::parse(R"({"a":1,"base_info":{"channel_version":"2.2.0"}})"));
  for (const char* payload : {"[1,2]", "null", "5", R"("x")", "true"}) {
    EXPECT_EQ(build_transport_body(request_to("e", Json::parse(payload))), Json::parse(payload)) << payload;
  }
  server_.enqueue(testing::plain_response(200, "{}"));
  server_.enqueue(testing::plain_response(200, "{}"));
  ASSERT_TRUE(post(request_to("x", Json::parse(R"({"a":1,"base_info":5})"))));
  ASSERT_TRUE(post(request_to("x", Json::parse("[1,2]"))));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"a":1,"base_info":{"channel_version":"2.2.0"}})");
  EXPECT_EQ(requests[1].body, "[1,2]");
}

TEST_F(WeixinTransportTest, RepliesAndTheirFailures) {
  std::string long_body;
  for (int i = 0; i < 1000; ++i) long_body += i % 2 == 0 ? "\xE7\x95\x8C" : "x";  // 界x界x...
  std::string first_200;
  for (int i = 0; i < 200; ++i) first_200 += i % 2 == 0 ? "\xE7\x95\x8C" : "x";
  struct Case {
    const char* name;
    testing::ScriptedResponse reply;
    std::expected<Json, std::string> want;
  } cases[] = {
      {"500", testing::plain_response(500, long_body),
       std::unexpected("iLink POST ilink/bot/sendmessage HTTP 500 Internal Server Error: " + first_200)},
      {"status without phrase", testing::plain_response(599, "no"),
       std::unexpected(std::string("iLink POST ilink/bot/sendmessage HTTP 599: no"))},
      {"null", testing::plain_response(200, "null"), Json(nullptr)},
      {"201 array", testing::plain_response(201, "[1]"), Json::array({1})},
      {"ISO-8859-1", testing::plain_response(200, "{\"t\":\"caf\xE9\"}", {{"Content-Type", "application/json; charset=ISO-8859-1"}}),
       Json{{"t", "caf\xC3\xA9"}}},
      {"GBK", testing::plain_response(200, "{\"t\":\"\xC4\xE3\xBA\xC3\"}", {{"Content-Type", "application/json;charset=GBK"}}),
       Json{{"t", "\xE4\xBD\xA0\xE5\xA5\xBD"}}},
      {"302 not followed",
       testing::plain_response(302, "", {{"Location", "http://127.0.0.1:" + std::to_string(server_.port()) + "/elsewhere"}}),
       std::unexpected(std::string("iLink POST ilink/bot/sendmessage HTTP 302 Found: "))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = server_.requests().size();
    server_.enqueue(c.reply);
    auto got = post(request_to("ilink/bot/sendmessage", Json::object()));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(server_.requests().size(), before + 1);  // exactly one request, no retry, no redirect
  }
  for (auto path : server_.requests()) EXPECT_NE(path.path, "/elsewhere");

  server_.enqueue(testing::plain_response(200, ""));
  auto empty = post(request_to("ilink/bot/sendmessage", Json::object()));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("iLink POST ilink/bot/sendmessage invalid json: ")) << empty.error();
  EXPECT_GT(empty.error().size(), std::string_view("iLink POST ilink/bot/sendmessage invalid json: ").size());
}

TEST_F(WeixinTransportTest, FailuresBeforeAndAfterTheHead) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  // The time-out is the client's: a held connection runs into it. Where the
  // head must arrive first, the time-out leaves it ample room.
  struct Case {
    const char* name;
    testing::ScriptedResponse reply;
    std::uint64_t timeout_ms;
    std::string prefix;
  } cases[] = {
      {"no head", testing::ScriptedResponse({Step::hold_open()}), 300, "iLink POST ilink/bot/getupdates failed: "},
      {"stalled body", testing::ScriptedResponse({Step::send(head + "{\"a\""), Step::hold_open()}), 1500,
       "iLink POST ilink/bot/getupdates read body failed: "},
      {"short body", testing::ScriptedResponse({Step::send(head + "{\"a\":1"), Step::close()}), 60000,
       "iLink POST ilink/bot/getupdates read body failed: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(c.reply);
    auto got = post(request_to("ilink/bot/getupdates", Json::object(), "", c.timeout_ms));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << got.error();
    EXPECT_GT(got.error().size(), c.prefix.size()) << got.error();
  }
  auto closed = post(request_to("ilink/bot/getupdates", Json::object()),
                     "http://127.0.0.1:" + std::to_string(testing::closed_port()));
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().starts_with("iLink POST ilink/bot/getupdates failed: ")) << closed.error();
}

TEST_F(WeixinTransportTest, RepliesAreCappedAt8MiB) {
  std::string big(9 * 1024 * 1024, ' ');
  server_.enqueue(testing::plain_response(200, "[" + big + "]"));
  auto got = post(request_to("ilink/bot/getupdates", Json::object()));
  EXPECT_EQ(got, std::unexpected(std::string(
                     "iLink POST ilink/bot/getupdates read body failed: Response body exceeds 8388608 bytes")));
  std::string fits(kMaxReplyBytes - 2, ' ');
  server_.enqueue(testing::plain_response(200, "[" + fits + "]"));
  EXPECT_EQ(post(request_to("ilink/bot/getupdates", Json::object())), Json::array());
}

TEST_F(WeixinTransportTest, RefusedBeforeAnythingIsSent) {
  server_.enqueue(testing::plain_response(200, "{}"));
  struct Case {
    std::string base_url;
    std::string token;
    std::string want;
  } cases[] = {
      {"http://gw.invalid", "", "iLink POST ilink/bot/sendmessage failed: gateway base URL must use https"},
      {"http://10.0.0.1:1", "", "iLink POST ilink/bot/sendmessage failed: gateway base URL must use https"},
      {"ftp://127.0.0.1", "", "iLink POST ilink/bot/sendmessage failed: gateway base URL must use https"},
      {"not a url", "", "iLink POST ilink/bot/sendmessage failed: " +
                            net::UrlError{net::UrlErrorKind::kMissingScheme}.message()},
      {server_.base_url(), "a\nb", "invalid Authorization header: the value holds a control character"},
      {server_.base_url(), "a\x7f", "invalid Authorization header: the value holds a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    EXPECT_EQ(post(request_to("ilink/bot/sendmessage", Json::object(), c.token), c.base_url), std::unexpected(c.want));
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(WeixinTransportTest, LoopbackHostsMayUsePlainHttp) {
  server_.route("POST", "/ilink/bot/getupdates", testing::plain_response(200, "{}"));
  for (std::string host : {"127.0.0.1", "localhost", "127.1"}) {
    auto got = post(request_to("ilink/bot/getupdates", Json::object()),
                    "http://" + host + ":" + std::to_string(server_.port()));
    EXPECT_EQ(got, Json::object()) << host << ": " << (got ? "" : got.error());
  }
}

TEST(WeixinHeaders, TokenOnlyWhenGivenAndAFreshIdPerCall) {
  auto without = build_transport_headers("");
  ASSERT_TRUE(without);
  ASSERT_EQ(without->size(), 5u);
  EXPECT_EQ((*without)[0], (std::pair<std::string, std::string>{"content-type", "application/json"}));
  auto with = build_transport_headers(" t ");
  ASSERT_TRUE(with);
  ASSERT_EQ(with->size(), 6u);
  EXPECT_EQ(with->back(), (std::pair<std::string, std::string>{"authorization", "Bearer  t "}));
  EXPECT_NE((*without)[2].second, (*with)[2].second);
  auto bad = build_transport_headers("secret\r\nx: y");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().find("secret"), std::string::npos);
}

TEST(WeixinSequence, ParsesStepsAndAnswersInOrder) {
  auto steps = parse_transport_sequence(
      Json::parse(R"([{"error":"boom"},{"response":{}},{"response":null,"error":"ignored"},{"error":" spaced "}])")
          .get<std::vector<Json>>());
  ASSERT_TRUE(steps);
  SequenceTransport transport(std::move(*steps));
  EXPECT_EQ(transport.remaining(), 4u);
  auto request = request_to("ilink/bot/getupdates", Json{{"get_updates_buf", ""}});
  EXPECT_EQ(transport.post(request), std::unexpected(std::string("boom")));
  EXPECT_EQ(transport.post(request), Json::object());
  EXPECT_EQ(transport.post(request), Json(nullptr));
  EXPECT_EQ(transport.post(request), std::unexpected(std::string(" spaced ")));
  EXPECT_EQ(transport.post(request), std::unexpected(std::string("sequence transport exhausted")));
  ASSERT_EQ(transport.requests().size(), 5u);
  EXPECT_FALSE(transport.requests()[0].payload.contains("base_info"));

  struct Bad {
    const char* list;
    const char* error;
  } bad[] = {
      {R"([{"response":1},7])", "sequence[1] must be an object"},
      {R"([{"error":5}])", "sequence[0] must include either response or error"},
      {R"(["x"])", "sequence[0] must be an object"},
      {R"([{"response":1},{"error":5}])", "sequence[1] must include either response or error"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(parse_transport_sequence(Json::parse(c.list).get<std::vector<Json>>()).error(), c.error) << c.list;
  }
  EXPECT_EQ(parse_transport_sequence({})->size(), 0u);
}

TEST(WeixinSequence, TwoStepsAnswerAThirdPostExhausted) {
  auto steps = parse_transport_sequence(Json::parse(R"([{"error":"boom"},{"response":{}}])").get<std::vector<Json>>());
  ASSERT_TRUE(steps);
  SequenceTransport transport(std::move(*steps));
  WeixinRuntime runtime(WeixinRuntimeState{}, WeixinConfig{});
  for (int i = 0; i < 3; ++i) runtime.poll_once_with_transport_for_request(transport, runtime.build_request());
  ASSERT_EQ(transport.requests().size(), 3u);
  EXPECT_EQ(runtime.state().consecutive_failures, 1u);
  EXPECT_EQ(runtime.state().status, RuntimeStatus::Reconnecting);
  for (const auto& request : transport.requests()) EXPECT_FALSE(request.payload.contains("base_info"));
}

TEST(WeixinLiveStep, FailuresAndUnusableRepliesBecomeRetryEvents) {
  auto steps = parse_transport_sequence(
      Json::parse(R"([{"error":"boom"},{"response":[1]},{"response":{"get_updates_buf":"c2","msgs":[{"from_user_id":"u"}]}}])")
          .get<std::vector<Json>>());
  ASSERT_TRUE(steps);
  SequenceTransport transport(std::move(*steps));
  WeixinRuntime runtime(WeixinRuntimeState{RuntimeStatus::Connected, "c1", 5, 1}, WeixinConfig{});
  auto first = runtime.poll_once_with_transport_for_request(transport, runtime.build_request());
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(first.events[0].action, "retry:boom");
  EXPECT_EQ(first.state, (WeixinRuntimeState{RuntimeStatus::Reconnecting, "c1", 5, 2}));
  auto second = runtime.poll_once_with_transport_for_request(transport, runtime.build_request());
  ASSERT_EQ(second.events.size(), 1u);
  EXPECT_EQ(second.events[0].action, "backoff_retry:params.response must be an object");
  auto third = runtime.poll_once_with_transport_for_request(transport, runtime.build_request());
  std::vector<std::string> actions;
  for (const auto& e : third.events) actions.push_back(e.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"fetch_updates", "connected", "emit_message"}));
  EXPECT_EQ(third.events[0].kind, RuntimeEventKind::TransportRequested);
  EXPECT_EQ(third.events[0].cursor, "c2");
  EXPECT_EQ(third.events[0].status, RuntimeStatus::Connected);
  EXPECT_EQ(runtime.state(), (WeixinRuntimeState{RuntimeStatus::Connected, "c2", 5, 0}));
  EXPECT_EQ(transport.requests()[2].payload, (Json{{"get_updates_buf", "c1"}}));
}

}  // namespace
}  // namespace vantorel::weixin
