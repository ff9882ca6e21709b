// The pure "weixin." methods through the real binary over pipes: exact
// answer lines, parameter errors and dispatch.

#include <chrono>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/sandbox.h"

namespace vantorel::weixin {
namespace {

using base::Json;

// Runs the weixin methods in a real process, feeding it JSON request lines and checking the
// answers, often character for character. Most tests build lines with request(), send them in one
// batch through ask_all() and compare the answers by position with ok() or err(); result_of()
// opens an answer when only some fields matter. The large-request test instead keeps a process
// open, because there the order of the answers is the point. GoogleTest builds a new fixture for
// each test, so nothing carries over between them. Within a test, last_stderr_ holds only the
// latest ask_all() run, so look at it before asking again.
class WeixinMethods : public ::testing::Test {
 protected:
  // One process answers every request; answers come back in any order, so
  // each request gets its index as id and the answers are put back in order
  // with the id "t" again. A request given with its own "id" keeps it.
  std::vector<std::string> ask_all(const std::vector<std::string>& lines, const testing::EnvChanges& env = {}) {
    std::vector<std::string> numbered;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Json request = Json::parse(lines[i]);
      // The index replaces whatever id the line carried, so a line sent with "w" or "b" is matched
      // by position and comes back as "t" like the others.
      request["id"] = std::to_string(i);
      numbered.push_back(base::dump(request));
    }
    // The whole batch goes to one process. Its log is kept in last_stderr_ for tests that look at
    // it after the answers.
    auto run = box_.run(numbered, env);
    last_stderr_ = run.stderr_text;
    EXPECT_EQ(run.status, 0) << run.stderr_text;
    // The count catches an extra or repeated answer, which the placing by index below would hide
    // by overwriting the slot. EXPECT rather than ASSERT lets the answers that did arrive still be
    // sorted and compared.
    EXPECT_EQ(run.stdout_lines.size(), lines.size()) << run.stderr_text;
    // A request that gets no usable answer leaves its slot as an empty string, which matches
    // neither ok() nor err(), so the test that compares it fails at that position.
    std::vector<std::string> answers(lines.size());
    for (const auto& line : run.stdout_lines) {
      auto parsed = base::parse(line);
      if (!parsed || !parsed->contains("id") || !(*parsed)["id"].is_string()) {
        ADD_FAILURE() << line;
        continue;
      }
      std::string id = (*parsed)["id"];
      std::string prefix = R"({"id":")" + id + '"';
      std::size_t index = std::stoul(id);
      // Only the id is swapped and the rest of the line is kept byte for byte, so key order and
      // spacing still count in the comparison. For example {"id":"3","result":5} has the prefix
      // {"id":"3" cut off and becomes {"id":"t","result":5} in slot 3. An answer that does not
      // begin with its id is not stored and so fails later.
      if (index < answers.size() && line.starts_with(prefix)) answers[index] = R"({"id":"t")" + line.substr(prefix.size());
    }
    return answers;
  }
  // Starts a process of its own for the one line, so several requests are cheaper through
  // ask_all().
  std::string ask(const std::string& line) { return ask_all({line})[0]; }

  // params is raw JSON text and is spliced in unquoted. The empty string leaves the key out
  // altogether, while "null" sends an explicit null; the two are different requests.
  static std::string request(const std::string& method, const std::string& params = "") {
    std::string line = R"({"id":"t","method":")" + method + '"';
    if (!params.empty()) line += R"(,"params":)" + params;
    return line + "}";
  }
  static std::string ok(const std::string& result) { return R"({"id":"t","result":)" + result + "}"; }
  // The message is dumped as a JSON string so that quotes inside it are escaped as in the real
  // answer, as with string "x" in the state errors.
  static std::string err(int code, const std::string& message) {
    return R"({"id":"t","error":{"code":)" + std::to_string(code) + R"(,"message":)" + base::dump(Json(message)) + "}}";
  }
  // For checks on single fields. An error answer has no "result", so it is reported with its full
  // text and a null value is returned, which lets the test carry on to its other checks.
  static Json result_of(const std::string& line) {
    auto parsed = base::parse(line);
    if (!parsed || !parsed->contains("result")) {
      ADD_FAILURE() << line;
      return Json();
    }
    return (*parsed)["result"];
  }

  testing::Sandbox box_;
  std::string last_stderr_;
};

// Covers the config with no params, with a null config, with odd values and with params that are
// no object. All but the third must give the same defaults.
TEST_F(WeixinMethods, NormalizeConfig) {
  const std::string defaults =
      R"({"account_id":"","allow_from":[],"base_url":"https://ilinkai.weixin.qq.com",)"
      R"("cdn_base_url":"https://novac2c.cdn.weixin.qq.com/c2c","default_agent_id":"","dm_policy":"open",)"
      R"("enabled":false,"group_allow_from":[],"group_policy":"disabled","split_multiline_messages":false,"token":""})";
  auto answers = ask_all({
      R"({"id":"w","method":"weixin.normalize-config"})",
      request("weixin.normalize-config", R"({"config":null})"),
      request("weixin.normalize-config", R"({"config":{"baseUrl":" https://gw.example// ","dmPolicy":"Allowlist",)"
                                         R"("groupPolicy":"open","allowFrom":["u1",7," ","u1"],)"
                                         R"("groupAllowFrom":" g1 ,g2,,"}})"),
      request("weixin.normalize-config", "5"),
  });
  EXPECT_EQ(answers[0], ok(defaults));
  EXPECT_EQ(answers[1], ok(defaults));
  // The odd values show the cleaning rules. The URL loses its outer spaces and both trailing
  // slashes; "Allowlist" is not recognised because of its capital and falls back to "open". In the
  // allowFrom array the number 7 and the blank entry are dropped but the duplicate "u1" stays. A
  // groupAllowFrom string is split at commas, trimmed and rid of empty parts, so " g1 ,g2,," gives
  // g1 and g2.
  EXPECT_EQ(answers[2],
            ok(R"({"account_id":"","allow_from":["u1","u1"],"base_url":"https://gw.example",)"
               R"("cdn_base_url":"https://novac2c.cdn.weixin.qq.com/c2c","default_agent_id":"","dm_policy":"open",)"
               R"("enabled":false,"group_allow_from":["g1","g2"],"group_policy":"open",)"
               R"("split_multiline_messages":false,"token":""})"));
  EXPECT_EQ(answers[3], ok(defaults));
}

// Each request is one step of the polling state: a response and an optional previous state go in,
// and events and the next state come out.
TEST_F(WeixinMethods, PollOnce) {
  auto answers = ask_all({
      request("weixin.poll-once", R"({"response":{}})"),
      request("weixin.poll-once",
              R"({"response":{},"state":{"status":"connected","cursor":"c1","timeout_ms":1000,"consecutive_failures":4}})"),
      request("weixin.poll-once", R"({"response":{"errcode":-14,"get_updates_buf":"c9","longpolling_timeout_ms":40000}})"),
      request("weixin.poll-once", R"({"state":["connected","",1,0],"response":{"msgs":[{"from_user_id":"u1"},)"
                                  R"({"from_user_id":"u2"},{"from_user_id":" "}]}})"),
      request("weixin.poll-once", R"({"response":[1]})"),
      request("weixin.poll-once", R"({"state":5})"),
  });
  // Without a state the step starts out unconnected, so the first good response gives two events:
  // the change to connected, then idle.
  EXPECT_EQ(answers[0],
            ok(R"({"events":[{"action":"connected","consecutive_failures":0,"cursor":"","kind":"status_changed",)"
               R"("message":null,"status":"connected","timeout_ms":35000},{"action":"idle","consecutive_failures":0,)"
               R"("cursor":"","kind":"status_changed","message":null,"status":"connected","timeout_ms":35000}],)"
               R"("state":{"consecutive_failures":0,"cursor":"","status":"connected","timeout_ms":35000}})"));
  // Already connected, so only idle is reported. The failure count of 4 drops to 0 after one good
  // response, while the cursor and timeout are carried over because the response names neither.
  EXPECT_EQ(answers[1],
            ok(R"({"events":[{"action":"idle","consecutive_failures":0,"cursor":"c1","kind":"status_changed",)"
               R"("message":null,"status":"connected","timeout_ms":1000}],)"
               R"("state":{"consecutive_failures":0,"cursor":"c1","status":"connected","timeout_ms":1000}})"));
  // An expired session still takes over the cursor c9 and the timeout 40000 from the same
  // response; only the status shows the trouble.
  Json expired = result_of(answers[2]);
  EXPECT_EQ(expired["state"],
            Json::parse(R"({"consecutive_failures":0,"cursor":"c9","status":"degraded","timeout_ms":40000})"));
  // ASSERT, because the lines below index into the array.
  ASSERT_EQ(expired["events"].size(), 1u);
  EXPECT_EQ(expired["events"][0]["kind"], "session_expired");
  EXPECT_EQ(expired["events"][0]["action"], "wait_for_reauth");
  // The state may also be an array, read by position as status, cursor, timeout_ms,
  // consecutive_failures. The third message has a blank sender and yields no event, and no idle
  // event is added when messages were emitted.
  Json messages = result_of(answers[3]);
  ASSERT_EQ(messages["events"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(messages["events"][i]["action"], "emit_message");
    EXPECT_EQ(messages["events"][i]["message"]["sender_id"], i == 0 ? "u1" : "u2");
  }
  EXPECT_EQ(answers[4], err(-2, "params.response must be an object"));
  // The response is read before the state.
  EXPECT_EQ(answers[5], err(-2, "missing params.response"));
}

// The state is read strictly, as a whole record or as an array of its fields in order. Leaving it
// out gives a fresh state, but null is an error, and so is one missing field.
TEST_F(WeixinMethods, StateIsReadAsTheRecord) {
  auto answers = ask_all({
      request("weixin.build-updates-request", R"({"state":"x"})"),
      request("weixin.build-updates-request",
              R"({"state":{"status":"online","cursor":"","timeout_ms":1,"consecutive_failures":0}})"),
      request("weixin.build-updates-request", R"({"state":["connected","c1",1000,0]})"),
      request("weixin.build-updates-request", "{}"),
      request("weixin.build-updates-request", R"({"state":null})"),
      request("weixin.build-updates-request", R"({"state":{"status":"connected","cursor":"c","timeout_ms":5}})"),
  });
  EXPECT_EQ(answers[0], err(-2, R"(invalid params.state: invalid type: string "x", expected struct WeixinRuntimeState)"));
  EXPECT_EQ(answers[1], err(-2, "invalid params.state: unknown variant `online`, expected one of `connecting`, "
                                "`connected`, `reconnecting`, `degraded`"));
  EXPECT_EQ(answers[2], ok(R"({"endpoint":"ilink/bot/getupdates","payload":{"get_updates_buf":"c1"},)"
                           R"("timeout_ms":1000,"token":""})"));
  // No state at all: an empty cursor and the default timeout of 35000.
  EXPECT_EQ(answers[3], ok(R"({"endpoint":"ilink/bot/getupdates","payload":{"get_updates_buf":""},)"
                           R"("timeout_ms":35000,"token":""})"));
  EXPECT_EQ(answers[4], err(-2, "invalid params.state: invalid type: unit value, expected struct WeixinRuntimeState"));
  EXPECT_EQ(answers[5], err(-2, "invalid params.state: missing field `consecutive_failures`"));
}

// The token has to appear in the answers, since the caller needs it, but must not reach stderr
// even at debug level.
TEST_F(WeixinMethods, TokenIsAnsweredButNeverLogged) {
  auto answers = ask_all({request("weixin.build-updates-request", R"({"config":{"token":"secret-token"}})"),
                          request("weixin.normalize-config", R"({"config":{"token":" secret-token "}})"),
                          request("weixin.parse-poll-result",
                                  R"({"response":{"status":"confirmed","ilink_bot_id":"b","bot_token":"secret-token"}})")},
                         {{"VANTOREL_LOG", "debug"}});
  EXPECT_EQ(answers[0], ok(R"({"endpoint":"ilink/bot/getupdates","payload":{"get_updates_buf":""},)"
                           R"("timeout_ms":35000,"token":"secret-token"})"));
  EXPECT_EQ(result_of(answers[1])["token"], "secret-token");
  EXPECT_EQ(result_of(answers[2])["token"], "secret-token");
  // Guards the check below: with no debug output the token would be absent from stderr for the
  // wrong reason.
  EXPECT_NE(last_stderr_.find("request received"), std::string::npos) << "debug logging was not on";
  EXPECT_EQ(last_stderr_.find("secret-token"), std::string::npos) << last_stderr_;
}

// Feeds a list of responses through the polling state, each step starting from the state the last
// one left.
TEST_F(WeixinMethods, SimulateRuntime) {
  auto answers = ask_all({
      request("weixin.simulate-runtime", R"({"responses":[{"ret":1},{"errcode":-14},{}]})"),
      request("weixin.simulate-runtime", R"({"responses":[{},5]})"),
      request("weixin.simulate-runtime", R"({"responses":{}})"),
  });
  Json run = result_of(answers[0]);
  ASSERT_EQ(run["steps"].size(), 3u);
  // Expected status, failure count and action after each response. The count goes to 1 on the
  // failed reply and back to 0 when the session expires, so an expired session is not counted as a
  // failure to retry.
  const std::tuple<const char*, int, const char*> want[] = {
      {"reconnecting", 1, "retry"}, {"degraded", 0, "wait_for_reauth"}, {"connected", 0, "idle"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& step = run["steps"][i];
    EXPECT_EQ(step["index"], i);
    EXPECT_EQ(step["status"], std::get<0>(want[i]));
    EXPECT_EQ(step["consecutive_failures"], std::get<1>(want[i]));
    EXPECT_EQ(step["action"], std::get<2>(want[i]));
    EXPECT_EQ(step["emitted_messages"], 0);
  }
  EXPECT_EQ(run["final_state"]["status"], "connected");
  EXPECT_EQ(run["initial"]["status"], "connecting");
  // One bad response fails the whole run rather than giving the steps before it, and the message
  // names the single params.response.
  EXPECT_EQ(answers[1], err(-2, "params.response must be an object"));
  // An object where the array belongs is reported as missing, not as a wrong type.
  EXPECT_EQ(answers[2], err(-2, "missing params.responses"));
}

// A simulated run of many thousand replies takes a while; it is answered
// off the reader, so a "ping" sent after it is answered at once, and the
// run's own answer follows whole.
TEST_F(WeixinMethods, ALargeRequestLeavesTheReaderFree) {
  // Large enough that the run is still busy when the ping arrives; with a short run the order of
  // answers would prove nothing.
  constexpr std::size_t kResponses = 100000;
  std::string responses = "[";
  for (std::size_t i = 0; i < kResponses; ++i) responses += i == 0 ? "{}" : ",{}";
  responses += "]";
  auto host = box_.start();
  ASSERT_TRUE(host);
  ASSERT_TRUE(
      host->send(R"({"id":"big","method":"weixin.simulate-runtime","params":{"responses":)" + responses + "}}"));
  // Taken once the big request has been sent, so the second allowed below covers the ping and not
  // the writing of the large line.
  const auto sent = std::chrono::steady_clock::now();
  std::vector<std::string> before;
  // Lines that arrive ahead of the ping's answer are collected in before. The 30 seconds only
  // bound the wait; the real limit is the check below.
  EXPECT_EQ(host->request(R"({"id":"p","method":"ping"})", &before, std::chrono::seconds(30)),
            R"({"id":"p","result":"pong"})");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  // The run is still going when the ping is answered.
  for (const std::string& line : before) EXPECT_FALSE(line.starts_with(R"({"id":"big")"));
  // The big answer must still arrive complete, with one step for each response, and the process
  // must then end with status 0.
  auto big = host->read_until_answer("big", nullptr, std::chrono::seconds(60));
  ASSERT_TRUE(big);
  EXPECT_EQ(result_of(*big)["steps"].size(), kResponses);
  EXPECT_EQ(host->finish(), 0);
}

// A rejected message is a normal result with allow false and a skip_reason; only a missing message
// is an error.
TEST_F(WeixinMethods, NormalizeInbound) {
  const std::string hi = R"({"from_user_id":"u1","item_list":[{"type":1,"text_item":{"text":"  hi  "}}]})";
  auto answers = ask_all({
      request("weixin.normalize-inbound", R"({"message":)" + hi + "}"),
      request("weixin.normalize-inbound", R"({"message":"hello"})"),
      request("weixin.normalize-inbound", R"({"message":{"from_user_id":"u1","room_id":"r1"}})"),
      request("weixin.normalize-inbound",
              R"({"message":{"from_user_id":"u1","room_id":"r1"},"config":{"groupPolicy":"allowlist","groupAllowFrom":["r1"]}})"),
      request("weixin.normalize-inbound",
              R"({"message":{"from_user_id":"u1","room_id":"r1"},"config":{"groupPolicy":"allowlist","groupAllowFrom":["r2"]}})"),
      request("weixin.normalize-inbound",
              R"({"message":)" + hi + R"(,"config":{"dmPolicy":"allowlist","allowFrom":["u2"]}})"),
      request("weixin.normalize-inbound", R"({"message":)" + hi + R"(,"config":{"accountId":"u1"}})"),
      request("weixin.normalize-inbound", R"({"message":{"from_user_id":"  "}})"),
      request("weixin.normalize-inbound", R"({"config":{}})"),
  });
  // The text is trimmed for use while raw_message keeps its spaces. A message without an id gets
  // the fixed "generated-message-id", which is what makes an exact comparison possible.
  EXPECT_EQ(answers[0],
            ok(R"({"allow":true,"channel_ref":"weixin:u1","chat_type":"dm","context_token":null,)"
               R"("conversation_key":"u1","effective_chat_id":"u1","has_media_items":false,)"
               R"("message_id":"generated-message-id","raw_message":{"from_user_id":"u1","item_list":)"
               R"([{"text_item":{"text":"  hi  "},"type":1}]},"sender_id":"u1","skip_reason":null,"text":"hi"})"));
  Json invalid = result_of(answers[1]);
  EXPECT_EQ(invalid["allow"], false);
  EXPECT_EQ(invalid["skip_reason"], "invalid_message");
  EXPECT_EQ(invalid["raw_message"], "hello");
  // A room_id makes the chat a group keyed by the room instead of the sender. Groups are disabled
  // by default, so without a config this one is skipped.
  Json group = result_of(answers[2]);
  EXPECT_EQ(group["chat_type"], "group");
  EXPECT_EQ(group["conversation_key"], "r1");
  EXPECT_EQ(group["skip_reason"], "group_policy_disabled");
  // The group allowlist is matched against the room: r1 passes here, and the list holding only r2
  // refuses it next.
  EXPECT_EQ(result_of(answers[3])["allow"], true);
  EXPECT_EQ(result_of(answers[4])["skip_reason"], "group_not_in_allowlist");
  EXPECT_EQ(result_of(answers[5])["skip_reason"], "dm_not_in_allowlist");
  // The sender equals the configured account id, so the message counts as the account's own.
  EXPECT_EQ(result_of(answers[6])["skip_reason"], "self_message");
  EXPECT_EQ(result_of(answers[7])["skip_reason"], "missing_sender_id");
  EXPECT_EQ(answers[8], err(-2, "missing params.message"));
}

// Merges one incoming entry into the pending batch and plans its flush. The cases cover the merged
// state, the delay chosen and how strictly each record is read.
TEST_F(WeixinMethods, PlanBatch) {
  const std::string hi = R"({"text":"hi","has_media":false,"message_id":"m1","is_new_conv":false})";
  auto answers = ask_all({
      R"({"id":"b","method":"weixin.plan-batch","params":{"entry":)" + hi + "}}",
      request("weixin.plan-batch", R"({"current":{"text":"","has_media":true,"message_ids":["m0"],"is_new_conv":true},)"
                                   R"("entry":{"text":" later ","has_media":false,"message_id":"m1","is_new_conv":false}})"),
      request("weixin.plan-batch", R"({"current":{"text":"a ","has_media":false,"message_ids":[],"is_new_conv":false},)"
                                   R"("entry":{"text":"  b  ","has_media":false,"message_id":"","is_new_conv":false}})"),
      request("weixin.plan-batch", R"({"entry":)" + hi + R"(,"policy":{}})"),
      request("weixin.plan-batch", R"({"entry":{"text":"hi","has_media":false,"is_new_conv":false}})"),
      request("weixin.plan-batch", R"({"entry":{"text":"hi","has_media":false,"message_id":5,"is_new_conv":false}})"),
      request("weixin.plan-batch", R"({"current":{"text":"x"}})"),
      request("weixin.plan-batch", R"({"current":null,"entry":)" + hi + "}"),
      request("weixin.plan-batch", R"({"current":{"text":"","has_media":false,"message_ids":[],"is_new_conv":false}})"),
      request("weixin.plan-batch", R"({"entry":{"text":" ","has_media":true,"message_id":"m","is_new_conv":false},)"
                                   R"("policy":{"delay_ms":1,"media_only_hold_ms":2,"flush_media_only":true,"x":0}})"),
  });
  EXPECT_EQ(answers[0], ok(R"({"action":"schedule_flush","delay_ms":600,"emit_pending_media":false,)"
                           R"("state":{"has_media":false,"is_new_conv":false,"message_ids":["m1"],"text":"hi"}})"));
  // The flags stay set once either side has them, and the ids are appended in order. With no text
  // pending, the new text is taken trimmed and without a leading newline.
  EXPECT_EQ(answers[1], ok(R"({"action":"schedule_flush","delay_ms":600,"emit_pending_media":false,)"
                           R"("state":{"has_media":true,"is_new_conv":true,"message_ids":["m0","m1"],"text":"later"}})"));
  // The new text is trimmed before it is joined by a newline, but the pending text is left as it
  // was, so "a " keeps its space.
  EXPECT_EQ(result_of(answers[2])["state"]["text"], "a \nb");
  // A policy may be left out, but one that is given must be complete; an empty object does not
  // fall back to the defaults.
  EXPECT_EQ(answers[3], err(-2, "invalid params.policy: missing field `delay_ms`"));
  EXPECT_EQ(answers[4], err(-2, "invalid params.entry: missing field `message_id`"));
  EXPECT_EQ(answers[5], err(-2, "invalid params.entry: invalid type: integer `5`, expected a string"));
  // This request has no entry either, so the answer shows that current is read first.
  EXPECT_EQ(answers[6], err(-2, "invalid params.current: missing field `has_media`"));
  EXPECT_EQ(answers[7], err(-2, "invalid params.current: invalid type: unit value, expected struct WeixinBatchState"));
  EXPECT_EQ(answers[8], err(-2, "missing params.entry"));
  // Blank text with media waits for media_only_hold_ms, here 2, instead of delay_ms, here 1. The
  // unknown policy key x is ignored.
  EXPECT_EQ(answers[9], ok(R"({"action":"schedule_flush","delay_ms":2,"emit_pending_media":false,)"
                           R"("state":{"has_media":true,"is_new_conv":false,"message_ids":["m"],"text":""}})"));
}

// Covers the two response parsers, then method names that differ from a real one by a trailing
// space or a capital letter.
TEST_F(WeixinMethods, ParsersAndDispatch) {
  const std::string expired =
      ok(R"({"error_code":-14,"messages":[],"next_cursor":"","status":"session_expired","timeout_ms":null})");
  auto answers = ask_all({
      request("weixin.parse-updates-response", R"({"response":{"ret":0,"errcode":-14}})"),
      request("weixin.parse-updates-response", R"({"response":{"ret":-14}})"),
      request("weixin.parse-poll-result", R"({"response":{"status":"confirmed","ilink_bot_id":"b","bot_token":"t"}})"),
      request("weixin.parse-poll-result", R"({"response":{"status":"confirmed","ilink_bot_id":"b","bot_token":" "}})"),
      request("weixin.parse-poll-result",
              R"({"response":{"status":"confirmed","ilink_bot_id":"b","bot_token":"t"},"base_url":" x/ "})"),
      request("weixin.parse-poll-result",
              R"({"response":{"status":"confirmed","ilink_bot_id":"b","bot_token":"t"},"base_url":5})"),
      request("weixin.parse-updates-response", R"({"response":"x"})"),
      request("weixin.plan-batch ", "{}"),
      request("weixin.Poll-once", "{}"),
  });
  // The code -14 means an expired session whether it comes in errcode or in ret, and a ret of 0
  // beside it does not hide it.
  EXPECT_EQ(answers[0], expired);
  EXPECT_EQ(answers[1], expired);
  EXPECT_EQ(answers[2], ok(R"({"account_id":"b","base_url":"https://ilinkai.weixin.qq.com","message":null,)"
                           R"("redirect_host":null,"status":"confirmed","token":"t","user_id":null})"));
  // A blank token counts as missing, so a confirmed login without a usable token is an error.
  EXPECT_EQ(answers[3], err(-2, "confirmed poll result missing ilink_bot_id or bot_token"));
  // The parser hands a given base_url back untouched, unlike normalize-config, which trims it. A
  // value that is no string gives the default, as the next check shows.
  EXPECT_EQ(result_of(answers[4])["base_url"], " x/ ");
  EXPECT_EQ(result_of(answers[5])["base_url"], "https://ilinkai.weixin.qq.com");
  EXPECT_EQ(answers[6], err(-2, "params.response must be an object"));
  // Method names are matched exactly. An unknown one answers with code -1, while bad params give
  // -2.
  EXPECT_EQ(answers[7], err(-1, "unknown weixin method: weixin.plan-batch "));
  EXPECT_EQ(answers[8], err(-1, "unknown weixin method: weixin.Poll-once"));
}

// Sends each method twice, once without params and once with null, and expects the same error for
// both.
TEST_F(WeixinMethods, EveryMethodButNormalizeConfigNeedsParams) {
  const char* methods[] = {"weixin.build-updates-request", "weixin.parse-updates-response", "weixin.parse-poll-result",
                           "weixin.poll-once",             "weixin.normalize-inbound",      "weixin.plan-batch",
                           "weixin.simulate-runtime"};
  std::vector<std::string> lines;
  for (const char* method : methods) {
    lines.push_back(request(method));
    lines.push_back(request(method, "null"));
  }
  auto answers = ask_all(lines);
  // The answers are in the order of lines, so the request text is printed to tell which method and
  // which form failed.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(answers[i], err(-2, "missing params")) << lines[i];
  // Params that are no object count as an object without keys.
  EXPECT_EQ(ask(request("weixin.parse-updates-response", "[1]")), err(-2, "missing params.response"));
}

}  // namespace
}  // namespace vantorel::weixin
