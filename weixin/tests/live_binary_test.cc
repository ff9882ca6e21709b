// The gateway methods through the real binary over pipes, against the fake
// gateway on loopback (or a closed port), and the scripted run.

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/closed_port.h"
#include "testing/sandbox.h"
#include "testing/secret_spellings.h"
#include "weixin/tests/fake_gateway.h"

namespace vantorel::weixin {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Each test scripts replies on server_, then runs the binary in box_ with ask or ask_all and
// checks the answers, the bodies the server received and the captured stderr. The server is a
// member, so replies and recorded requests last across several runs of the binary within one test
// but not from one test to the next.
class WeixinLive : public ::testing::Test {
 protected:
  // Proxies point at a closed port, 127.0.0.1 exempt: nothing can leave the
  // machine.
  testing::EnvChanges env() const {
    // Both spellings of each variable are set, so it does not matter which one the HTTP client
    // reads, and a proxy setting inherited from the machine running the tests cannot take over.
    std::string proxy = "http://127.0.0.1:" + std::to_string(closed_);
    return {{"HTTP_PROXY", proxy}, {"http_proxy", proxy}, {"HTTPS_PROXY", proxy},    {"https_proxy", proxy},
            {"ALL_PROXY", proxy},  {"all_proxy", proxy},  {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "127.0.0.1"}};
  }

  // Every line through one process; answers by id ("0", "1", ...), in request
  // order.
  // Sends every request at once and keeps the input open until each is
  // answered (at the end of the input a live call still waiting for a
  // thread would be answered as cancelled instead of sent).
  std::vector<Json> ask_all(const std::vector<Json>& requests, testing::EnvChanges extra = {}) {
    // The extra variables are laid over the proxy settings, so a test can add one, such as the log
    // level, or replace one.
    auto environment = env();
    for (auto& [k, v] : extra) environment[k] = v;
    auto host = box_.start(environment);
    // Slots start as JSON null, which marks a request as unanswered. If the binary does not start
    // or stops answering, the caller still gets one slot per request and can index the result.
    std::vector<Json> answers(requests.size());
    if (!host) return answers;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      Json request = requests[i];
      // Replaces any id the caller set: answers come back in any order, and the id is what leads
      // each one to its slot.
      request["id"] = std::to_string(i);
      EXPECT_TRUE(host->send(base::dump(request)));
    }
    std::size_t answered = 0;
    while (answered < requests.size()) {
      // The limit applies to each line and not to the whole run, so many slow answers are fine as
      // long as one arrives every 60 seconds.
      auto line = host->child().read_line(60s);
      if (!line) {
        ADD_FAILURE() << answered << " of " << requests.size() << " answered";
        break;
      }
      auto parsed = base::parse(*line);
      if (!parsed || !(*parsed)["id"].is_string()) {
        ADD_FAILURE() << *line;
        continue;
      }
      std::size_t index = std::stoul((*parsed)["id"].get<std::string>());
      // Counts a slot once, when it is first filled. A second answer to the same id would
      // overwrite the first but must not end the loop while another request is still waiting.
      if (index < answers.size() && answers[index].is_null()) ++answered;
      if (index < answers.size()) answers[index] = *parsed;
    }
    EXPECT_EQ(host->finish(60s), 0) << host->child().stderr_text();
    // Read after the exit, so that the checks for leaked tokens see the whole log including what
    // is written during shutdown. Each successful run replaces the text of the run before.
    last_stderr_ = host->child().stderr_until_end();
    return answers;
  }
  // One process per call: whatever a poll must remember has to be passed in again through its
  // state parameter.
  Json ask(const Json& request) { return ask_all({request})[0]; }

  static Json call(const std::string& method, Json params) {
    return Json{{"method", method}, {"params", std::move(params)}};
  }
  // Builds the exact error object, so comparing with it also fails if the binary adds a further
  // member.
  static Json error(int code, const std::string& message) { return Json{{"code", code}, {"message", message}}; }
  std::string base_url() const { return server_.base_url(); }
  std::string closed_url() const { return "http://127.0.0.1:" + std::to_string(closed_); }

  // Members are built in this order and torn down in reverse, so the sandbox goes away before the
  // server its binary talks to.
  std::uint16_t closed_ = testing::closed_port();
  testing::ScriptedHttpServer server_;
  testing::Sandbox box_;
  std::string last_stderr_;
};

// Runs the polling loop from a list of prepared outcomes, without a gateway. Each outcome stands
// for one poll, and the result lists the requests that would have been made, the events and the
// state before and after.
TEST_F(WeixinLive, ScriptedRuns) {
  auto answers = ask_all({
      call("weixin.run-transport-sequence", Json::parse(R"({"sequence":[{"error":"boom"},{"response":{}}]})")),
      call("weixin.run-transport-sequence", Json::parse(R"({"sequence":[{"error":"a"},{"error":"b"},{"error":"c"}]})")),
      call("weixin.run-transport-sequence", Json::parse(R"({"sequence":[{"response":[1]}]})")),
      call("weixin.run-transport-sequence", Json::parse(R"({"sequence":[]})")),
      call("weixin.run-transport-sequence",
           Json::parse(R"({"sequence":[{"response":{}}],"config":{"token":"t"},"state":["degraded","c",5,0]})")),
  });
  const Json initial =
      Json::parse(R"({"consecutive_failures":0,"cursor":"","status":"connecting","timeout_ms":35000})");
  // The token is "" here because no config is given. An empty token is shown as it is; only a real
  // one turns into "****", as the last call shows.
  const Json request = Json::parse(
      R"({"endpoint":"ilink/bot/getupdates","payload":{"get_updates_buf":""},"timeout_ms":35000,"token":""})");
  auto actions = [](const Json& result) {
    std::vector<std::string> out;
    for (const auto& e : result["events"]) out.push_back(e["action"]);
    return out;
  };
  const Json& boom = answers[0]["result"];
  EXPECT_EQ(boom["initial"], initial);
  // Both requests are equal: a failed poll moves neither the cursor nor the time-out, so the retry
  // asks for the same updates again.
  EXPECT_EQ(boom["requests"], Json::array({request, request}));
  EXPECT_EQ(actions(boom), (std::vector<std::string>{"retry:boom", "fetch_updates", "connected", "idle"}));
  Json connected = initial;
  connected["status"] = "connected";
  EXPECT_EQ(boom["final_state"], connected);

  const Json& three = answers[1]["result"];
  EXPECT_EQ(three["requests"].size(), 3u);
  // The third failure in a row changes the action from retry to backoff_retry. The count stays at
  // 3 afterwards instead of starting over, while the success in the first run brings it back to 0.
  EXPECT_EQ(actions(three), (std::vector<std::string>{"retry:a", "retry:b", "backoff_retry:c"}));
  EXPECT_EQ(three["final_state"]["consecutive_failures"], 3);

  // A response that is no object counts as a failed poll inside the run, not as an error of the
  // method, so the caller still gets a result with events.
  EXPECT_EQ(actions(answers[2]["result"]), std::vector<std::string>{"retry:params.response must be an object"});

  const Json& empty = answers[3]["result"];
  // With no outcomes nothing is polled, and the state comes out as it went in.
  EXPECT_EQ(empty["initial"], empty["final_state"]);
  EXPECT_EQ(empty["requests"], Json::array());
  EXPECT_EQ(empty["events"], Json::array());

  const Json& masked = answers[4]["result"];
  // The state was passed as an array, which is read in field order: status, cursor, time-out,
  // failures. That is why "c" is the cursor and 5 the time-out of the request.
  EXPECT_EQ(masked["requests"][0]["token"], "****");
  EXPECT_EQ(masked["requests"][0]["payload"], (Json{{"get_updates_buf", "c"}}));
  EXPECT_EQ(masked["requests"][0]["timeout_ms"], 5);
}

// The shape of the sequence is checked before anything runs, and the index of the offending entry
// is part of the message.
TEST_F(WeixinLive, SequenceErrors) {
  auto answers = ask_all({
      call("weixin.run-transport-sequence", Json::parse(R"({"sequence":["x"]})")),
      call("weixin.run-transport-sequence", Json::parse(R"({"sequence":[{"response":1},{"error":5}]})")),
      call("weixin.run-transport-sequence", Json::parse(R"({"sequence":{}})")),
      call("weixin.run-transport-sequence", Json::parse(R"({"sequence":[],"state":null})")),
      Json{{"method", "weixin.run-transport-sequence"}},
  });
  EXPECT_EQ(answers[0]["error"], error(-2, "sequence[0] must be an object"));
  // Entry 0, {"response":1}, passes this check since a response of any type is accepted here.
  // Entry 1 is refused because an error must be a string: {"error":5} counts as having none.
  EXPECT_EQ(answers[1]["error"], error(-2, "sequence[1] must include either response or error"));
  EXPECT_EQ(answers[2]["error"], error(-2, "missing params.sequence"));
  // A null state is not the same as no state: null is read as a record and fails, while the runs
  // above that leave it out start from the defaults.
  EXPECT_EQ(answers[3]["error"],
            error(-2, "invalid params.state: invalid type: unit value, expected struct WeixinRuntimeState"));
  EXPECT_EQ(answers[4]["error"], error(-2, "missing params"));
}

// The bot token never reaches an error text, wherever the gateway echoes it
// (a failing status's body, cut where the token straddles the cut, an
// unreadable reply); a long-poll time-out of 0 or past 10 minutes is not
// taken, and the next live poll works.
TEST_F(WeixinLive, EchoedTokensAreMaskedAndUnusableTimeOutsAreNotTaken) {
  const std::string token = "tok-3f9a1c77e2b04d5e8a61";
  // The token from byte 190 on: the quote's 200-character cut falls inside it.
  const std::string straddling = R"({"errmsg":")" + std::string(179, 'x') + token + R"("})";
  // Three replies for one path, each reaching the error text by its own way: a short failing body,
  // a body longer than the quoted part, and a status 200 whose JSON breaks off inside the string.
  server_.route("POST", "/ilink/bot/sendmessage",
                test::gateway_reply("ilink/bot/sendmessage", R"({"errmsg":"bad token )" + token + R"("})", 401));
  server_.route("POST", "/ilink/bot/sendmessage", test::gateway_reply("ilink/bot/sendmessage", straddling, 500));
  server_.route("POST", "/ilink/bot/sendmessage",
                test::gateway_reply("ilink/bot/sendmessage", R"({"errmsg":")" + token));
  Json config = {{"baseUrl", base_url()}, {"token", token}};
  auto sends = ask_all({
      call("weixin.send-text-live", Json{{"config", config}, {"to", "u1"}, {"text", "a"}}),
      call("weixin.send-text-live", Json{{"config", config}, {"to", "u1"}, {"text", "b"}}),
      call("weixin.send-text-live", Json{{"config", config}, {"to", "u1"}, {"text", "c"}}),
  });
  // The three calls run at once and take the replies in any order.
  const std::vector<std::string> prefixes = {
      "iLink POST ilink/bot/sendmessage HTTP 401 Unauthorized: ",
      "iLink POST ilink/bot/sendmessage HTTP 500 Internal Server Error: ",
      "iLink POST ilink/bot/sendmessage invalid json: ",
  };
  // A set, because the order of the answers is not known. Three calls can fill three prefixes only
  // if each call took a different reply.
  std::set<std::string> seen;
  for (const Json& send : sends) {
    ASSERT_TRUE(send["error"]["message"].is_string()) << send;
    const std::string message = send["error"]["message"];
    for (const auto& prefix : prefixes) {
      if (message.starts_with(prefix)) seen.insert(prefix);
    }
    // Not the token, nor any piece of it long enough to matter.
    EXPECT_NE(message.find("****"), std::string::npos) << message;
    // The opening {"errmsg":" is 11 bytes, and 179 more put the token at byte 190. A cut at 200
    // before masking would leave its first 10 characters, which a search for the whole token would
    // miss, hence the search for the first and last 8.
    EXPECT_EQ(message.find(token.substr(0, 8)), std::string::npos) << message;
    EXPECT_EQ(message.find(token.substr(token.size() - 8)), std::string::npos) << message;
  }
  EXPECT_EQ(seen.size(), prefixes.size());
  EXPECT_EQ(last_stderr_.find(token), std::string::npos);

  // The same echo in a poll's failure lands in the retry event's text.
  server_.route("POST", "/ilink/bot/getupdates",
                test::gateway_reply("ilink/bot/getupdates", R"({"errmsg":"bad token )" + token + R"("})", 401));
  // Queued behind the 401, so the first poll below meets the echo, the next two the unusable
  // time-outs and the fourth the allowed one. The single calls must stay in that order.
  for (std::uint64_t bad : {0ull, 600001ull}) {
    server_.route("POST", "/ilink/bot/getupdates",
                  test::gateway_reply("ilink/bot/getupdates", R"({"ret":0,"msgs":[],"get_updates_buf":"c2",)"
                                                              R"("longpolling_timeout_ms":)" +
                                                                  std::to_string(bad) + "}"));
  }
  server_.route("POST", "/ilink/bot/getupdates",
                test::gateway_reply("ilink/bot/getupdates", R"({"ret":0,"msgs":[],"get_updates_buf":"c3",)"
                                                            R"("longpolling_timeout_ms":600000})"));
  Json state = Json::parse(R"({"status":"connected","cursor":"c1","timeout_ms":2000,"consecutive_failures":0})");
  const Json echoed = ask(call("weixin.poll-live-once", Json{{"config", config}, {"state", state}}));
  ASSERT_TRUE(echoed["result"]["events"].is_array()) << echoed;
  // A poll reports a gateway failure as an event within its result, so the masked text is looked
  // for here and not under error.
  const std::string action = echoed["result"]["events"][0]["action"];
  EXPECT_TRUE(action.starts_with("retry:iLink POST ilink/bot/getupdates HTTP 401 Unauthorized: ")) << action;
  EXPECT_NE(action.find("****"), std::string::npos) << action;
  EXPECT_EQ(action.find(token), std::string::npos) << action;

  // 0, then past 10 minutes: the state keeps 2000, and each next poll works.
  for (int i = 0; i < 2; ++i) {
    const Json polled = ask(call("weixin.poll-live-once", Json{{"config", config}, {"state", state}}));
    ASSERT_TRUE(polled["result"]["state"].is_object()) << polled;
    EXPECT_EQ(polled["result"]["state"]["timeout_ms"], 2000) << polled;
    EXPECT_EQ(polled["result"]["state"]["cursor"], "c2") << polled;
    // An unusable time-out does not make the poll a failure: the cursor still moves to c2 and no
    // failure is counted.
    EXPECT_EQ(polled["result"]["state"]["consecutive_failures"], 0) << polled;
    // Passes the returned state on, so the second round shows that the first one left nothing
    // behind that breaks a later poll.
    state = polled["result"]["state"];
  }
  const Json last = ask(call("weixin.poll-live-once", Json{{"config", config}, {"state", state}}));
  // The time-out sent with a reply takes effect from the next poll on: this request still went out
  // with 2000, and only the new state holds 600000. That value is exactly 10 minutes, so the limit
  // itself is allowed.
  EXPECT_EQ(last["result"]["request"]["timeout_ms"], 2000) << last;
  EXPECT_EQ(last["result"]["state"]["timeout_ms"], 600000) << last;
  EXPECT_EQ(last["result"]["state"]["cursor"], "c3") << last;
  EXPECT_TRUE(server_.failed_expectations().empty());
}

// A state saved with a time-out of 0 polls with the default one, in every
// method that reads a state; a gateway quoting the token JSON-escaped has it
// masked all the same.
TEST_F(WeixinLive, AStateWithoutAUsableTimeOutPollsAndAnEscapedTokenIsMasked) {
  const std::string token = "abc/def-tok-3f9a1c77e2b04d5e";
  // The backslash is a real character of the reply, as the C++ literal doubles it. A search for
  // the plain token would not find this spelling.
  const std::string escaped = "abc\\/def-tok-3f9a1c77e2b04d5e";
  server_.route("POST", "/ilink/bot/getupdates",
                test::gateway_reply("ilink/bot/getupdates", R"({"ret":0,"msgs":[],"get_updates_buf":"c2"})"));
  server_.route("POST", "/ilink/bot/sendmessage",
                test::gateway_reply("ilink/bot/sendmessage", R"({"errmsg":"bad token )" + escaped + R"("})", 401));
  const Json config = {{"baseUrl", base_url()}, {"token", token}};
  // The old status and the failure count show that a good reply also clears them, not just that 0
  // is replaced by 35000.
  const Json state = Json::parse(R"({"status":"reconnecting","cursor":"c1","timeout_ms":0,"consecutive_failures":7})");
  auto answers = ask_all({
      call("weixin.poll-live-once", Json{{"config", config}, {"state", state}}),
      call("weixin.build-updates-request", Json{{"config", config}, {"state", state}}),
      call("weixin.poll-once", Json{{"state", state}, {"response", Json::object()}}),
      call("weixin.run-transport-sequence",
           Json{{"config", config}, {"state", state}, {"sequence", Json::array({Json{{"response", Json::object()}}})}}),
      call("weixin.send-text-live", Json{{"config", config}, {"to", "u1"}, {"text", "a"}}),
  });
  const Json& polled = answers[0]["result"];
  ASSERT_TRUE(polled.is_object()) << answers[0];
  EXPECT_EQ(polled["request"]["timeout_ms"], 35000) << polled;
  EXPECT_EQ(polled["request"]["token"], "****");
  EXPECT_EQ(polled["state"]["status"], "connected") << polled;
  EXPECT_EQ(polled["state"]["timeout_ms"], 35000) << polled;
  EXPECT_EQ(polled["state"]["cursor"], "c2") << polled;
  EXPECT_EQ(answers[1]["result"]["timeout_ms"], 35000) << answers[1];
  // This method returns the request with the token itself, unlike the live poll above, whose
  // result shows "****".
  EXPECT_EQ(answers[1]["result"]["token"], token) << answers[1];
  EXPECT_EQ(answers[2]["result"]["state"]["timeout_ms"], 35000) << answers[2];
  EXPECT_EQ(answers[3]["result"]["requests"][0]["timeout_ms"], 35000) << answers[3];
  EXPECT_EQ(answers[3]["result"]["initial"]["timeout_ms"], 35000) << answers[3];
  const std::string message = answers[4]["error"]["message"];
  // Compared in full, so masking must take exactly the escaped token and leave the quote and brace
  // behind it.
  EXPECT_EQ(message, R"(iLink POST ilink/bot/sendmessage HTTP 401 Unauthorized: {"errmsg":"bad token ****"})");
  // Searches for a piece without a slash, which would show up whichever way the token was spelled
  // in the log.
  EXPECT_EQ(last_stderr_.find("3f9a1c77"), std::string::npos) << last_stderr_;
  EXPECT_TRUE(server_.failed_expectations().empty());
}

// However the gateway spells the token in JSON ("\u002f", "\u002B",
// "\u003d" for "/", "+", "="), percent-encoded or as HTML's references
// ("&sol;", "&#47"), or shortens it (any run of 8 bytes of it,
// whatever follows), the host never sees it.
TEST_F(WeixinLive, TheTokenIsMaskedInEveryJsonSpelling) {
  // Holds a slash, a plus and equals signs, since these are the characters that the different
  // encodings spell in their own way.
  const std::string token = "abc/def+ghi==";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(abc\u002fdef\u002bghi\u003d\u003d)", "****"},
      {R"(abc\u002Fdef\u002Bghi\u003D\u003D)", "****"},
      {R"(abc\/def+ghi\u003d=)", "****"},
      {"abc/def+...", "****..."},
      {"abc/def+\u2026", "****\u2026"},
      {R"(abc\u002fdef+...)", "****..."},
      {R"(abc/def+\u2026)", R"(****\u2026)"},
      {"abc/def+..", "****.."},
      {"abc/def+ ...", "**** ..."},
      {"abc/def+[...]", "****[...]"},
      {"\u2026def+ghi==", "\u2026****"},
      {"abc%2Fdef%2Bghi", "****"},
      {"abc&sol;def&plus;ghi&equals;&equals;", "****"},
      {"abc&#47def&#x0002B;ghi&#61;=", "****"},
  };
  const Json config = {{"baseUrl", base_url()}, {"token", token}};
  for (const auto& [spelled, shown] : cases) {
    server_.route("POST", "/ilink/bot/sendmessage",
                  test::gateway_reply("ilink/bot/sendmessage", R"({"errmsg":"bad token )" + spelled + R"("})", 401));
    // One call per run, so that the answer surely belongs to the reply just added; calls sent
    // together could swap theirs.
    auto answers = ask_all({call("weixin.send-text-live", Json{{"config", config}, {"to", "u1"}, {"text", "a"}})});
    const std::string message = answers[0]["error"]["message"];
    // Exact equality also catches masking that goes too far and swallows the dots, the space or
    // the closing quote.
    EXPECT_EQ(message,
              R"(iLink POST ilink/bot/sendmessage HTTP 401 Unauthorized: {"errmsg":"bad token )" + shown + R"("})")
        << spelled;
  }
}

// A token the gateway echoes with its characters escaped once more, or in
// any mix of escapes ("&amp;#47;", "\\u002F", "%252F", "\u0026#47;"),
// whole or cut, is masked in every failure the host reads: a send's
// refused status and its unreadable reply, and a poll's retry event.
TEST_F(WeixinLive, ATokenEscapedAgainIsMaskedInSendsAndPollRetries) {
  const std::string token = "tok/3f9a+1c77=e2b04d5e8a61";
  const Json config = {{"baseUrl", base_url()}, {"token", token}};
  // The gateway answers at once; the long wait only keeps a slow (sanitized)
  // build's polls, sent all together, from timing out before their answer.
  const Json state = Json::parse(R"({"status":"connected","cursor":"c1","timeout_ms":30000,"consecutive_failures":0})");
  std::vector<Json> requests;
  for (const auto& spelling : testing::secret_spellings()) {
    // Each spelling is tried with the whole token and with a piece of it followed by dots, as a
    // gateway that shortens it would write it.
    for (const std::string& spelled : {spelling.spell(token), spelling.spell(token, 0, 16) + "..."}) {
      const std::string body = R"({"errmsg":"bad token )" + spelled + R"("})";
      server_.route("POST", "/ilink/bot/sendmessage", test::gateway_reply("ilink/bot/sendmessage", body, 401));
      server_.route("POST", "/ilink/bot/sendmessage",
                    test::gateway_reply("ilink/bot/sendmessage", R"({"errmsg":")" + spelled));
      server_.route("POST", "/ilink/bot/getupdates", test::gateway_reply("ilink/bot/getupdates", body, 401));
      // Two sends for the two send replies added above. They may take them in either order, but
      // the numbers must match, or some reply would not be tried.
      for (int i = 0; i < 2; ++i) {
        requests.push_back(call("weixin.send-text-live", Json{{"config", config}, {"to", "u1"}, {"text", "a"}}));
      }
      requests.push_back(call("weixin.poll-live-once", Json{{"config", config}, {"state", state}}));
    }
  }
  const auto answers = ask_all(requests);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Json& answer = answers[i];
    const bool poll = requests[i]["method"] == "weixin.poll-live-once";
    // The failure text sits in different places: a send fails as a method error, while a poll
    // succeeds and carries the failure in its first event.
    const Json& text = poll ? answer["result"]["events"][0]["action"] : answer["error"]["message"];
    ASSERT_TRUE(text.is_string()) << answer;
    const std::string shown = text.get<std::string>();
    // A send may have met the 401 or the broken JSON, so only the common start is checked. Polls
    // were given nothing but 401 replies, so more of their text can be pinned.
    EXPECT_TRUE(shown.starts_with(poll ? "retry:iLink POST ilink/bot/getupdates HTTP 401" : "iLink POST ")) << shown;
    // The spelling differs from request to request, so a plain search for the token would prove
    // little. The helper looks for runs of it, and the list must be empty.
    EXPECT_EQ(testing::shown_runs(shown, token), std::vector<std::string>{}) << shown;
  }
  EXPECT_EQ(testing::shown_runs(last_stderr_, token), std::vector<std::string>{});
  EXPECT_TRUE(server_.failed_expectations().empty());
}

TEST_F(WeixinLive, ClosedPort) {
  // No token is configured, so the request shown in the poll's result has an empty one and not
  // "****".
  Json config = {{"baseUrl", closed_url()}};
  auto answers = ask_all({
      call("weixin.send-text-live", Json{{"config", config}, {"to", "u1"}, {"text", "hi"}}),
      call("weixin.get-upload-url-live", Json{{"config", config}, {"upload", {{"filekey", "k"}}}}),
      call(
          "weixin.poll-live-once",
          Json{{"config", config},
               {"state",
                Json::parse(R"({"status":"reconnecting","cursor":"c1","timeout_ms":2000,"consecutive_failures":2})")}}),
      call("weixin.send-media-live", Json{{"config", config}, {"to", "u1"}, {"item", {{"type", 2}}}}),
  });
  auto message = [](const Json& answer) { return answer["error"]["message"].get<std::string>(); };
  EXPECT_EQ(answers[0]["error"]["code"], -2);
  EXPECT_TRUE(message(answers[0]).starts_with("iLink POST ilink/bot/sendmessage failed: ")) << answers[0];
  EXPECT_TRUE(message(answers[1]).starts_with("iLink POST ilink/bot/getuploadurl failed: ")) << answers[1];
  EXPECT_TRUE(message(answers[3]).starts_with("iLink POST ilink/bot/sendmessage failed: ")) << answers[3];

  const Json& poll = answers[2]["result"];
  // The failure count goes from 2 to 3 and the rest stays, the cursor above all, so the next poll
  // asks again from c1.
  EXPECT_EQ(poll["state"],
            Json::parse(R"({"status":"reconnecting","cursor":"c1","timeout_ms":2000,"consecutive_failures":3})"));
  // A failed poll gives this one event only. It is already backoff_retry since the count passed in
  // was 2, as with the third error of a scripted run.
  ASSERT_EQ(poll["events"].size(), 1u) << poll;
  EXPECT_TRUE(poll["events"][0]["action"].get<std::string>().starts_with(
      "backoff_retry:iLink POST ilink/bot/getupdates failed: "))
      << poll;
  EXPECT_EQ(poll["request"], Json::parse(R"({"endpoint":"ilink/bot/getupdates","payload":{"get_updates_buf":"c1"},
      "timeout_ms":2000,"token":""})"));
}

TEST_F(WeixinLive, ParameterErrorsPostNothing) {
  // Points at the running server and not at the closed port; otherwise the absence of connections
  // at the end would prove nothing.
  Json config = {{"baseUrl", base_url()}};
  auto answers = ask_all({
      call("weixin.send-text-live", Json{{"config", config}, {"to", "  "}, {"text", ""}}),
      call("weixin.send-text-live", Json{{"config", config}, {"to", "u1"}, {"text", "  "}}),
      call("weixin.send-text-live", Json{{"config", config}, {"to", 5}, {"text", "hi"}}),
      call("weixin.send-media-live", Json{{"config", config}}),
      call("weixin.send-media-live", Json{{"config", config}, {"item", nullptr}}),
      call("weixin.get-upload-url-live", Json{{"config", config}, {"upload", Json::array()}}),
      call("weixin.poll-live-once", Json{{"config", config}, {"state", "x"}}),
      Json{{"method", "weixin.send-text-live"}},
      Json{{"method", "weixin.poll-live-once"}, {"params", nullptr}},
  });
  // Both values are blank in this call, and the recipient is the one named, so it is checked
  // before the text.
  EXPECT_EQ(answers[0]["error"], error(-2, "missing params.to"));
  EXPECT_EQ(answers[1]["error"], error(-2, "missing params.text"));
  // A value of the wrong type is reported as missing, the same as a blank one.
  EXPECT_EQ(answers[2]["error"], error(-2, "missing params.to"));
  EXPECT_EQ(answers[3]["error"], error(-2, "missing params.item"));
  // A null item counts as given, so the check moves on to the recipient, which is absent. The call
  // before, with no item member at all, stops one step earlier.
  EXPECT_EQ(answers[4]["error"], error(-2, "missing params.to"));
  EXPECT_EQ(answers[5]["error"], error(-2, "missing params.upload"));
  EXPECT_EQ(answers[6]["error"],
            error(-2, R"(invalid params.state: invalid type: string "x", expected struct WeixinRuntimeState)"));
  EXPECT_EQ(answers[7]["error"], error(-2, "missing params"));
  // Null params and absent params give the same error, even for the poll, which has no required
  // member besides config in these tests.
  EXPECT_EQ(answers[8]["error"], error(-2, "missing params"));
  // Connections are counted besides requests, so a call that connects and then gives up before
  // posting would be noticed too.
  EXPECT_EQ(server_.connection_count(), 0u);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(WeixinLive, SendsAndPollsAgainstTheGateway) {
  // This one reply serves all three sends of the test, two of text and one of media.
  server_.route("POST", "/ilink/bot/sendmessage", test::gateway_reply("ilink/bot/sendmessage", R"({"ret":0})"));
  server_.route("POST", "/ilink/bot/getuploadurl",
                test::gateway_reply("ilink/bot/getuploadurl", R"({"upload_param":"p"})"));
  server_.route(
      "POST", "/ilink/bot/getupdates",
      test::gateway_reply("ilink/bot/getupdates", R"({"ret":0,"get_updates_buf":"c2","msgs":[{"from_user_id":"u1",)"
                                                  R"("item_list":[{"type":1,"text_item":{"text":"hi"}}]}]})"));
  // The added slash must be stripped from the base URL, or the paths would start with two slashes
  // and miss the scripted routes.
  Json config = {{"baseUrl", base_url() + "/"}, {"token", "t"}};
  auto answers = ask_all({
      call("weixin.send-text-live",
           Json{{"config", config}, {"to", " u1 "}, {"text", " hi "}, {"context_token", " ctx "}}),
      call("weixin.send-text-live", Json{{"config", config}, {"to", "u1"}, {"text", "again"}, {"context_token", " "}}),
      call("weixin.get-upload-url-live",
           Json{{"config", config},
                {"upload", Json::parse(R"({"filekey":" k ","media_type":2,"rawsize":10,"filesize":16,)"
                                       R"("no_need_thumb":false,"aeskey":"a","extra":1})")}}),
      call("weixin.poll-live-once", Json{{"config", config}}),
      call("weixin.send-media-live",
           Json{{"config", config}, {"to", "u2"}, {"item", {{"type", 2}, {"image_item", {{"x", 1}}}}}}),
  });
  // The message after << is evaluated only when the check fails, which is when the list has a
  // first element to show.
  EXPECT_TRUE(server_.failed_expectations().empty()) << server_.failed_expectations()[0];

  const std::regex id_form("weixin-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string first_id = answers[0]["result"]["message_id"];
  std::string second_id = answers[1]["result"]["message_id"];
  // "weixin-" is 7 characters and a UUID with its hyphens 36, which makes 43. The pattern also
  // fixes the version digit 4 and the variant digit, 8 to b.
  EXPECT_EQ(first_id.size(), 43u);
  EXPECT_TRUE(std::regex_match(first_id, id_form)) << first_id;
  EXPECT_TRUE(std::regex_match(second_id, id_form)) << second_id;
  EXPECT_NE(first_id, second_id);
  EXPECT_EQ(answers[0]["result"]["response"], (Json{{"ret", 0}}));
  EXPECT_EQ(answers[0]["result"]["request"]["token"], "****");
  EXPECT_EQ(answers[0]["result"]["request"]["endpoint"], "ilink/bot/sendmessage");

  // Calls run at once, so the order within a path says nothing about which call sent a body.
  std::map<std::string, std::vector<Json>> bodies;  // by path, in arrival order
  for (const auto& request : server_.requests()) {
    bodies[request.path].push_back(Json::parse(request.body));
    EXPECT_EQ(request.header("authorization"), "Bearer t");
  }
  ASSERT_EQ(bodies["/ilink/bot/sendmessage"].size(), 3u);
  Json want_first = Json::parse(R"({"base_info":{"channel_version":"2.2.0"},"msg":{"client_id":"","context_token":"ctx",
      "from_user_id":"","item_list":[{"text_item":{"text":"hi"},"type":1}],"message_state":2,"message_type":2,
      "to_user_id":"u1"}})");
  // The id is random, so it is taken from the answer. This ties the id reported to the caller to
  // the one the gateway received.
  want_first["msg"]["client_id"] = first_id;
  bool seen_first = false;
  for (const auto& body : bodies["/ilink/bot/sendmessage"]) {
    if (body["msg"]["client_id"] == first_id) {
      seen_first = true;
      EXPECT_EQ(body, want_first);
    }
    if (body["msg"]["client_id"] == second_id) {
      // A blank context token is left out of the message and not sent as an empty string.
      EXPECT_FALSE(body["msg"].contains("context_token"));
    }
  }
  EXPECT_TRUE(seen_first);

  ASSERT_EQ(bodies["/ilink/bot/getuploadurl"].size(), 1u);
  // The unknown member "extra" is dropped, the filekey is trimmed, and the two string members that
  // were not given are sent as "".
  EXPECT_EQ(bodies["/ilink/bot/getuploadurl"][0],
            Json::parse(R"({"aeskey":"a","base_info":{"channel_version":"2.2.0"},"filekey":"k","filesize":16,)"
                        R"("media_type":2,"no_need_thumb":false,"rawfilemd5":"","rawsize":10,"to_user_id":""})"));
  EXPECT_EQ(answers[2]["result"]["response"], (Json{{"upload_param", "p"}}));
  EXPECT_EQ(answers[2]["result"]["request"]["token"], "****");

  const Json& poll = answers[3]["result"];
  std::vector<std::string> actions;
  for (const auto& e : poll["events"]) actions.push_back(e["action"]);
  // With a message in the reply the poll ends in emit_message; a reply without messages ends in
  // idle, as in the scripted run.
  EXPECT_EQ(actions, (std::vector<std::string>{"fetch_updates", "connected", "emit_message"}));
  EXPECT_EQ(poll["state"]["cursor"], "c2");
  EXPECT_EQ(poll["events"][2]["message"]["text"], "hi");
  // The call passed no state, so the poll starts from an empty cursor and the default time-out.
  EXPECT_EQ(poll["request"], Json::parse(R"({"endpoint":"ilink/bot/getupdates","payload":{"get_updates_buf":""},
      "timeout_ms":35000,"token":"****"})"));

  // The item is handed on as given, wrapped in a list of one; members such as image_item are not
  // filtered.
  EXPECT_EQ(answers[4]["result"]["request"]["payload"]["msg"]["item_list"],
            Json::parse(R"([{"type":2,"image_item":{"x":1}}])"));
}

TEST_F(WeixinLive, BadTokenAndPlainHttpAreRefusedBeforeSending) {
  auto answers = ask_all({
      call("weixin.send-text-live", Json{{"config", {{"baseUrl", "http://gw.invalid"}}}, {"to", "u1"}, {"text", "hi"}}),
      call("weixin.send-text-live",
           Json{{"config", {{"baseUrl", base_url()}, {"token", "a\nb"}}}, {"to", "u1"}, {"text", "hi"}}),
      call("weixin.poll-live-once", Json{{"config", {{"baseUrl", base_url()}, {"token", "a\nb"}}}}),
  });
  // Plain http is refused for this host name, while the other tests reach the loopback address
  // over http.
  EXPECT_EQ(answers[0]["error"], error(-2, "iLink POST ilink/bot/sendmessage failed: gateway base URL must use https"));
  std::string bad = answers[1]["error"]["message"];
  EXPECT_TRUE(bad.starts_with("invalid Authorization header: ")) << bad;
  // The error may describe the bad header but must not quote the token in it.
  EXPECT_EQ(bad.find("a\nb"), std::string::npos);
  std::string action = answers[2]["result"]["events"][0]["action"];
  // The poll turns the same refusal into a retry event, so a token that cannot be sent looks like
  // any other failed poll to the caller.
  EXPECT_TRUE(action.starts_with("retry:invalid Authorization header: ")) << action;
  EXPECT_EQ(answers[2]["result"]["request"]["token"], "****");
  EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(WeixinLive, TokenNeverReachesTheLog) {
  server_.route("POST", "/ilink/bot/sendmessage", test::gateway_reply("ilink/bot/sendmessage", R"({"ret":0})"));
  // An empty object is enough for a successful poll: the loop below expects a result from it.
  server_.route("POST", "/ilink/bot/getupdates", test::gateway_reply("ilink/bot/getupdates", "{}"));
  Json config = {{"baseUrl", base_url()}, {"token", "secret-token"}};
  auto answers = ask_all({call("weixin.send-text-live", Json{{"config", config}, {"to", "u1"}, {"text", "hi"}}),
                          call("weixin.poll-live-once", Json{{"config", config}}),
                          call("weixin.run-transport-sequence",
                               Json{{"config", config}, {"sequence", Json::parse(R"([{"error":"x"}])")}})},
                         {{"VANTOREL_LOG", "debug"}});
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.contains("result")) << answer;
    EXPECT_EQ(base::dump(answer).find("secret-token"), std::string::npos) << answer;
  }
  // Makes sure that debug output was really written. Without it the search for the token would
  // also pass on an empty log.
  EXPECT_NE(last_stderr_.find("request received"), std::string::npos) << "debug logging was not on";
  EXPECT_EQ(last_stderr_.find("secret-token"), std::string::npos) << last_stderr_;
  // The gateway must still get the real token, so masking may touch only what is shown and not the
  // request itself.
  for (const auto& request : server_.requests()) EXPECT_EQ(request.header("authorization"), "Bearer secret-token");
}

TEST_F(WeixinLive, CancelEndsAHeldLongPoll) {
  // The server takes the request and does not answer, so nothing but the cancel or the poll's own
  // 60 second time-out can end the call.
  server_.route("POST", "/ilink/bot/getupdates", testing::ScriptedResponse({testing::Step::hold_open()}));
  auto host = box_.start(env());
  ASSERT_TRUE(host);
  Json poll = {
      {"id", "p"},
      {"method", "weixin.poll-live-once"},
      {"params",
       {{"config", {{"baseUrl", base_url()}}},
        {"state", {{"status", "connected"}, {"cursor", "c"}, {"timeout_ms", 60000}, {"consecutive_failures", 0}}}}}};
  ASSERT_TRUE(host->send(base::dump(poll)));
  // The cancel must not be sent before the gateway has the request, or it could meet a call that
  // is still waiting to start and the transfer would not be tested.
  ASSERT_TRUE(server_.wait_for_requests(1, 10s));
  auto start = std::chrono::steady_clock::now();
  // The poll's own answer may be written before the cancel's.
  std::vector<std::string> earlier;
  // Lines read while waiting for the cancel's answer are kept in earlier; dropping them could lose
  // the poll's answer.
  auto cancelled = host->request(R"({"id":"c","method":"request.cancel","params":{"target_id":"p"}})", &earlier);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, R"({"id":"c","result":"cancelled"})");
  std::optional<std::string> answer;
  for (const auto& line : earlier) {
    if (line.starts_with(R"({"id":"p",)")) answer = line;
  }
  // Read on only if the poll's answer has not come yet. Waiting for a line that was already taken
  // would run into the 10 second limit.
  if (!answer) answer = host->read_until_answer("p", nullptr, 10s);
  ASSERT_TRUE(answer);
  // A cancelled poll is an error with its own code, -3, and not a retry event, so it does not
  // count as a gateway failure.
  EXPECT_EQ(*answer, R"({"id":"p","error":{"code":-3,"message":"request cancelled"}})");
  // Well before the gateway's 60 s; the abort wakes the transfer at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The host must still end cleanly after an aborted transfer.
  EXPECT_EQ(host->finish(), 0);
}

}  // namespace
}  // namespace vantorel::weixin
