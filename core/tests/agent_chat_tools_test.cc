// The tool calls of an agent chat through the real binary: host-declared
// tools answered over the same channel, built-in tools within their limit,
// results in call order, blocked names, the user's tool hooks, process calls
// in the working directory, and the policy's refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/tests/agent_chat_host.h"

namespace vantorel::core::agent_chat_test {
namespace {

TEST_F(AgentChat, HostToolIsAnsweredOverTheSameChannel) {
  server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"c1", "host_echo", {R"({"x":)", "1}"}})));
  server_.enqueue(testing::turn_response(text_turn({"done"}), {testing::body_contains("pong")}));
  Json p = params();
  p["tools"] = Json::array({Json{{"name", "host_echo"}}});
  send(line("r1", "agent.chat", p));
  auto before = read_until([](const Json& j) { return j.value("event", "") == "tool.execute"; });
  EXPECT_EQ(
      before.back(),
      R"({"data":{"name":"host_echo","params":{"x":1},"request_id":"toolrpc-1"},"event":"tool.execute","id":"r1"})");
  send(
      R"({"id":"h1","method":"tool.respond","params":{"request_id":"toolrpc-1","result":{"content":[{"type":"text","text":"pong"}]}}})");
  auto after = finish_request("r1");
  EXPECT_NE(std::find(after.begin(), after.end(), R"({"id":"h1","result":"ok"})"), after.end()) << join(after);
  auto end = find_event(after, "tool_end");
  ASSERT_TRUE(end) << join(after);
  EXPECT_EQ(base::dump((*end)["data"]["result"]), R"({"content":[{"text":"pong","type":"text"}],"is_error":false})");
  EXPECT_EQ(after.back(), kCompletedDone);
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_TRUE(server_.failed_expectations().empty());
}

// The ids of the tool results the model is given back, in order.
std::vector<std::string> tool_result_ids(const Json& openai_body) {
  std::vector<std::string> ids;
  for (const auto& message : openai_body["messages"]) {
    if (message.value("role", "") == "tool") ids.push_back(message.value("tool_call_id", ""));
  }
  return ids;
}

// The ids c0..c{n-1} of a turn's `n` calls, in call order.
std::vector<std::string> turn_call_ids(int n) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back("c" + std::to_string(i));
  return ids;
}

// A reply of `n` calls of `tool`, with ids c0..c{n-1} and the arguments `input(i)`.
testing::ProviderTurn calling_many(int n, const std::string& tool, const std::function<std::string(int)>& input) {
  testing::ProviderTurn turn;
  const auto ids = turn_call_ids(n);
  for (int i = 0; i < n; ++i) turn.tool_calls.push_back({ids[i], tool, {input(i)}});
  turn.usage = testing::TurnUsage{7, 3};
  return turn;
}

// Every host-declared call of a turn reaches the host before it answers any,
// whatever their number: a host that shows a turn's calls as one batch
// never waits for the runtime. Answered in reverse order, the results still
// reach the model in call order.
TEST_F(AgentChat, EveryHostCallOfATurnReachesTheHostBeforeItAnswers) {
  constexpr int kCalls = 40;
  server_.enqueue(testing::turn_response(
      calling_many(kCalls, "host_echo", [](int i) { return R"({"n":)" + std::to_string(i) + "}"; })));
  server_.enqueue(testing::turn_response(text_turn({"done"})));
  Json p = params();
  p["tools"] = Json::array({Json{{"name", "host_echo"}}});
  send(line("r1", "agent.chat", p));
  std::vector<std::string> call_ids;
  std::vector<Json> call_params;
  read_until([&](const Json& j) {
    if (j.value("event", "") == "tool.execute") {
      call_ids.push_back(j["data"]["request_id"]);
      call_params.push_back(j["data"]["params"]);
    }
    return call_ids.size() == static_cast<std::size_t>(kCalls);
  });
  ASSERT_EQ(call_ids.size(), static_cast<std::size_t>(kCalls));
  for (int i = kCalls - 1; i >= 0; --i) {
    Json respond = {
        {"request_id", call_ids[i]},
        {"result", {{"content", Json::array({Json{{"type", "text"}, {"text", base::dump(call_params[i])}}})}}}};
    send(line("h" + std::to_string(i), "tool.respond", respond));
  }
  auto after = finish_request("r1");
  EXPECT_EQ(after.back(), kCompletedDone);
  int ok = 0;
  for (const auto& l : after) ok += l.find(R"(,"result":"ok"})") != std::string::npos;
  EXPECT_EQ(ok, kCalls) << join(after);
  Json body = request_body(1);
  EXPECT_EQ(tool_result_ids(body), turn_call_ids(kCalls));
  // Each result is the one its own call was answered with.
  int checked = 0;
  for (const auto& message : body["messages"]) {
    if (message.value("role", "") != "tool") continue;
    EXPECT_NE(base::dump(message["content"]).find(R"(\"n\":)" + std::to_string(checked) + "}"), std::string::npos)
        << message;
    ++checked;
  }
  EXPECT_TRUE(server_.failed_expectations().empty());
}

// Built-in tools still run at most the local limit at once; their results
// reach the model in call order.
TEST_F(AgentChat, BuiltInCallsOfATurnRunWithinTheLocalLimitInCallOrder) {
  constexpr int kCalls = 40;
  constexpr int kLocalLimit = 16;
  for (int i = 0; i < kCalls; ++i) std::ofstream(ws() / ("f" + std::to_string(i) + ".txt")) << "file " << i << "\n";
  server_.enqueue(testing::turn_response(calling_many(kCalls, "read", [this](int i) {
    return base::dump(Json{{"file_path", (ws() / ("f" + std::to_string(i) + ".txt")).string()}});
  })));
  server_.enqueue(testing::turn_response(text_turn({"done"})));
  auto lines = chat(params());
  EXPECT_EQ(lines.back(), kCompletedDone);
  // Each call's "tool_start" and "tool_end" come from the one thread that
  // runs it, so the calls open between them bound the calls running.
  int open = 0;
  int most_open = 0;
  int ends = 0;
  for (const auto& name : event_names(lines)) {
    if (name == "tool_start") most_open = std::max(most_open, ++open);
    if (name == "tool_end") --open, ++ends;
  }
  EXPECT_EQ(ends, kCalls);
  EXPECT_LE(most_open, kLocalLimit);
  Json body = request_body(1);
  EXPECT_EQ(tool_result_ids(body), turn_call_ids(kCalls));
  int checked = 0;
  for (const auto& message : body["messages"]) {
    if (message.value("role", "") != "tool") continue;
    EXPECT_EQ(message["content"], "     1\tfile " + std::to_string(checked)) << message;
    ++checked;
  }
}

TEST_F(AgentChat, BlockedToolNamesRefuseTheCallAndEndTheRun) {
  server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"c1", "ls", {"{}"}})));
  Json p = params();
  p["blocked_tool_names"] = Json::array({"ls", 5, "ls"});
  p["blocked_tool_profile_name"] = "review";
  auto lines = chat(p);
  auto blocked = find_event(lines, "tool_blocked");
  ASSERT_TRUE(blocked) << join(lines);
  EXPECT_EQ((*blocked)["data"]["reason"], "Tool \"ls\" is disabled by the review session capability profile.");
  EXPECT_EQ((*blocked)["data"]["source"], "policy_deny");
  EXPECT_FALSE(find_event(lines, "tool_start"));
  EXPECT_EQ(lines.back(), kCompletedDone);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(AgentChat, ToolHooksOfTheUserRunAroundBuiltInTools) {
  fs::create_directories(ws() / "sub");
  std::ofstream(ws() / "sub" / "inside.txt") << "x";
  const fs::path seen = tmp_.path() / "post.json";
  Json hooks = command_hook("PreToolUse", R"(echo '{"toolInput": {"path": "sub"}}')");
  hooks["hooks"]["PostToolUse"] = command_hook("PostToolUse", "cat > " + seen.string())["hooks"]["PostToolUse"];
  trust_hooks(hooks);
  server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"c1", "ls", {"{}"}})));
  server_.enqueue(testing::turn_response(text_turn({"ok"})));
  auto lines = chat(params());
  auto start = find_event(lines, "tool_start");
  ASSERT_TRUE(start) << join(lines);
  EXPECT_EQ((*start)["data"]["input"], (Json{{"path", "sub"}}));
  auto end = find_event(lines, "tool_end");
  ASSERT_TRUE(end);
  EXPECT_NE(base::dump((*end)["data"]["result"]).find("inside.txt"), std::string::npos) << *end;
  const auto names = event_names(lines);
  EXPECT_EQ(std::count(names.begin(), names.end(), "hook.started"), 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "hook.completed"), 2);

  std::ifstream in(seen);
  Json payload = Json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  EXPECT_EQ(payload["hook_event_name"], "PostToolUse");
  EXPECT_EQ(payload["tool_name"], "ls");
  EXPECT_EQ(payload["tool_input"], (Json{{"path", "sub"}}));
  EXPECT_EQ(payload["session_id"], "s1");
  EXPECT_EQ(payload["model"], "m");
  EXPECT_EQ(payload["tool_response"]["is_error"], false);
}

TEST_F(AgentChat, PreToolUseHookThatStopsRefusesTheCallAndUntrustedHooksNeverRun) {
  const fs::path touched = tmp_.path() / "untrusted-ran";
  trust_hooks(command_hook("PreToolUse", R"(echo '{"continue": false}')"));
  // Added after the trust decisions: listed, never run.
  Json hooks = command_hook("PreToolUse", R"(echo '{"continue": false}')");
  hooks["hooks"]["UserPromptSubmit"] =
      command_hook("UserPromptSubmit", "touch " + touched.string())["hooks"]["UserPromptSubmit"];
  std::ofstream(box_.user_dir() / "hooks.json") << base::dump(hooks);

  server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"c1", "ls", {"{}"}})));
  auto lines = chat(params());
  auto blocked = find_event(lines, "tool_blocked");
  ASSERT_TRUE(blocked) << join(lines);
  EXPECT_EQ((*blocked)["data"]["reason"], "blocked by hook");
  EXPECT_EQ((*blocked)["data"]["source"], "policy_deny");
  EXPECT_FALSE(find_event(lines, "tool_start"));
  EXPECT_EQ(lines.back(), kCompletedDone);
  EXPECT_FALSE(fs::exists(touched));
}

// The model's process calls run for real in the run's working directory; the
// result the host sees in "tool_end" is what the model is given.
TEST_F(AgentChat, ProcessCallsRunInTheWorkingDirectory) {
  struct Case {
    std::string input;
    std::string result;
  };
  const std::vector<Case> cases = {
      {R"({"mode":"terminal","command":"printf 'a\\nb\\n'; exit 3"})",
       R"({"content":[{"text":"a\nb\n\n[Exit code: 3]","type":"text"}],"is_error":true})"},
      {R"({"mode":"terminal","command":"echo made > out.txt; cat out.txt"})",
       R"({"content":[{"text":"made\n","type":"text"}],"is_error":false})"},
      {R"({"mode":"Direct"})",
       R"({"content":[{"text":"Parameter mode must be one of: direct, terminal. Got: Direct","type":"text"}],"is_error":true})"},
      {R"({"mode":"terminal","command":"   "})",
       R"({"content":[{"text":"run_process with mode=terminal requires a non-empty command string","type":"text"}],"is_error":true})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"c1", "run_process", {c.input}})));
    server_.enqueue(testing::turn_response(text_turn({"ok"})));
    const std::string id = "p" + std::to_string(++n);
    send(line(id, "agent.chat", params()));
    auto lines = finish_request(id);
    std::optional<Json> end;
    for (const auto& l : lines) {
      Json j = Json::parse(l);
      if (j.value("id", Json()) == id && j.value("event", "") == "tool_end") end = j;
    }
    ASSERT_TRUE(end) << c.input << "\n" << join(lines);
    EXPECT_EQ(base::dump((*end)["data"]["result"]), c.result) << c.input;
  }
  EXPECT_TRUE(fs::exists(ws() / "out.txt"));
}

TEST_F(AgentChat, APolicyRefusalIsTheModelsToReadAndTheRunGoesOn) {
  const fs::path keys = box_.home() / ".ssh" / "authorized_keys";
  const Json outside = {{"file_path", keys.string()}, {"content", "ssh-ed25519 AAAA intruder"}};
  const Json inside = {{"file_path", (ws() / "note.txt").string()}, {"content", "fine"}};
  const std::string refusal = "Error: refused by policy: Protect SSH keys and config";
  auto events_of = [](const std::vector<std::string>& lines, const std::string& name) {
    std::vector<Json> out;
    for (const auto& l : lines) {
      Json j = Json::parse(l);
      EXPECT_NE(j.value("event", ""), "permission_request") << l;  // nothing is asked
      if (j.value("event", "") == name) out.push_back(j["data"]);
    }
    return out;
  };
  // The refusal is an error result naming the rule, which the next request
  // carries to the model; nobody was asked, so nothing is blocked and the
  // write inside the working directory runs without a prompt.
  server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"c1", "write", {base::dump(outside)}})));
  server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"c2", "write", {base::dump(inside)}}),
                                         {testing::body_contains("refused by policy: Protect SSH keys and config")}));
  server_.enqueue(testing::turn_response(text_turn({"ok"})));
  auto lines = chat(params());
  EXPECT_TRUE(events_of(lines, "tool_blocked").empty()) << join(lines);
  auto results = events_of(lines, "tool_end");
  ASSERT_EQ(results.size(), 2u) << join(lines);
  EXPECT_EQ(results[0]["id"], "c1");
  EXPECT_EQ(results[0]["result"]["is_error"], true) << results[0];
  EXPECT_EQ(results[0]["result"]["content"][0]["text"], refusal) << results[0];
  EXPECT_EQ(results[1]["id"], "c2");
  EXPECT_EQ(results[1]["result"]["is_error"], false) << results[1];
  auto end = find_event(lines, "agent_end");
  ASSERT_TRUE(end) << join(lines);
  EXPECT_EQ((*end)["data"]["reason"], "completed");
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_FALSE(fs::exists(keys));
  EXPECT_FALSE(fs::exists(keys.parent_path()));
  std::ifstream in(ws() / "note.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "fine");
}

TEST_F(AgentChat, TheSameProtectedWriteIsRefusedByToolExecuteWithTheSameText) {
  const fs::path keys = box_.home() / ".ssh" / "authorized_keys";
  auto reply = host_->request(line("x", "tool.execute",
                                   Json{{"name", "write"},
                                        {"params", {{"file_path", keys.string()}, {"content", "k"}}},
                                        {"cwd", ws().string()},
                                        {"workspace", ws().string()}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(Json::parse(*reply)["result"]["content"][0]["text"], "Permission denied: Protect SSH keys and config")
      << *reply;
  EXPECT_FALSE(fs::exists(keys));
}

}  // namespace
}  // namespace vantorel::core::agent_chat_test
