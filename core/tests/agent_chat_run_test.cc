// An agent chat through the real binary, from its request to its closing
// lines: what is streamed (and held back while the host does not read), what
// a failure before the run answers, what "agent.start" answers, and what is
// stored, a threshold compaction's record included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "core/tests/agent_chat_host.h"
#include "testing/proc.h"

namespace vantorel::core::agent_chat_test {
namespace {

TEST_F(AgentChat, TextReplyInEachProviderFormatIsStreamedAndStored) {
  for (const std::string kind : {"openai", "anthropic", "google"}) {
    SCOPED_TRACE(kind);
    const std::string session = "s-" + kind;
    server_.enqueue(testing::turn_response(text_turn({"Hel", "lo"})));
    Json p = params(kind);
    p["session_id"] = session;
    auto lines = chat(p);
    EXPECT_EQ(event_names(lines), kTextReplyEvents) << join(lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], R"({"data":{"error":null,"reason":"completed"},"event":"agent_end","id":"r1"})");
    EXPECT_EQ(lines.back(),
              R"({"data":{"end_reason":"completed","session_id":")" + session + R"("},"event":"done","id":"r1"})");
    auto stored = store().load(session);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[0], Message::user("hi"));
    EXPECT_EQ(base::dump(Json((*stored)[1])["content"]), R"([{"text":"Hello","type":"text"}])");
  }

  // Nothing at all is written without persistence, and the run still ends.
  server_.enqueue(testing::turn_response(text_turn({"Hel", "lo"})));
  Json p = params();
  p["session_id"] = "quiet";
  p["persist_session"] = false;
  auto lines = chat(p);
  EXPECT_EQ(event_names(lines), kTextReplyEvents);
  EXPECT_FALSE(fs::exists(store().file_path("quiet")));
}

TEST_F(AgentChat, DeclaredToolsAndSystemPromptInTheModelRequest) {
  server_.enqueue(testing::turn_response(text_turn({"ok"})));
  chat(params());
  Json body = request_body(0);
  std::vector<std::string> names;
  for (const auto& tool : body["tools"]) names.push_back(tool["function"]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"read", "write", "edit", "glob", "grep", "ls", "run_process",
                                             "python_execute", "web_search", "web_fetch"}));
  ASSERT_EQ(body["messages"][0]["role"], "system");
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("\n\n# Tool guidelines\n"), std::string::npos);

  // An empty declaration list replaces the built-in tools with none at all.
  server_.enqueue(testing::turn_response(text_turn({"ok"})));
  Json p = params();
  p["tools"] = Json::array();
  chat(p);
  body = request_body(1);
  EXPECT_FALSE(body.contains("tools")) << body;

  server_.enqueue(testing::turn_response(text_turn({"ok"})));
  p["system_prompt"] = " ";
  chat(p);
  body = request_body(2);
  EXPECT_EQ(body["messages"][0], (Json{{"content", " "}, {"role", "system"}}));
}

TEST_F(AgentChat, FailuresBeforeTheRunAreOneErrorLineAndNothingElse) {
  Json no_message = params();
  no_message.erase("message");
  Json null_messages = params();
  null_messages["messages"] = nullptr;
  Json bad_kind = params();
  bad_kind["provider_type"] = "nope";
  struct Case {
    std::string name;
    std::optional<Json> params;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"no params", std::nullopt, R"({"error":{"code":-2,"message":"missing params"},"id":"r1"})"},
      {"empty params", Json::object(),
       R"({"error":{"code":-2,"message":"missing params.message or params.messages"},"id":"r1"})"},
      {"no message", no_message,
       R"({"error":{"code":-2,"message":"missing params.message or params.messages"},"id":"r1"})"},
      {"null messages", null_messages, R"({"error":{"code":-2,"message":"invalid params.messages: )"},
      {"unknown kind", bad_kind, R"({"error":{"code":-2,"message":"unknown provider_type: nope"},"id":"r1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json request = {{"id", "r1"}, {"method", "agent.chat"}};
    if (c.params) request["params"] = *c.params;
    send(base::dump(request));
    auto first = next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with(c.expected_prefix)) << *first;
    // Whatever r1 might still write would come before the answer to this.
    auto rest = host_->request(R"({"id":"p","method":"ping"})");
    EXPECT_EQ(rest, R"({"id":"p","result":"pong"})");
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(store().file_path("s1")));
}

TEST_F(AgentChat, BlockingSessionStartHookStopsTheRequestBeforeAnythingIsStored) {
  trust_hooks(command_hook("SessionStart", R"(echo '{"continue": false, "reason": "closed"}')"));
  send(line("r1", "agent.chat", params()));
  std::vector<std::string> events;
  auto answer = host_->read_until_answer("r1", &events);
  EXPECT_EQ(answer, R"({"error":{"code":-3,"message":"closed"},"id":"r1"})");
  // Only the hook's own progress lines came before it.
  EXPECT_EQ(event_names(events), (std::vector<std::string>{"hook.started", "hook.completed"}));
  EXPECT_EQ(host_->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
  EXPECT_TRUE(server_.requests().empty());
  auto stored = store().load("s1");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->empty());
}

TEST_F(AgentChat, StartEndsWithTheWholeConversation) {
  server_.enqueue(testing::turn_response(text_turn({"Hel", "lo"})));
  auto lines = chat(params(), "agent.start");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kCompletedDone);
  Json final = Json::parse(lines.back());
  EXPECT_EQ(final["result"]["end_reason"], "completed");
  EXPECT_TRUE(final["result"]["error"].is_null());
  EXPECT_EQ(final["result"]["session_id"], "s1");
  ASSERT_EQ(final["result"]["messages"].size(), 2u);
  EXPECT_EQ(final["result"]["messages"][0], Json(Message::user("hi")));
  EXPECT_EQ(final["result"]["messages"][1]["content"][0]["text"], "Hello");

  // A second run on the same session carries the history in its answer.
  server_.enqueue(testing::turn_response(text_turn({"again"})));
  lines = chat(params(), "agent.start");
  EXPECT_EQ(Json::parse(lines.back())["result"]["messages"].size(), 4u);
}

TEST_F(AgentChat, ProviderErrorEndsWithErrorEventAndEmptyMessages) {
  server_.enqueue(testing::plain_response(401, R"({"error":{"message":"bad key"}})"));
  auto lines = chat(params(), "agent.start");
  auto end = find_event(lines, "agent_end");
  ASSERT_TRUE(end) << join(lines);
  EXPECT_EQ((*end)["data"]["reason"], "error");
  const std::string error = (*end)["data"]["error"];
  EXPECT_FALSE(error.empty());
  auto error_event = find_event(lines, "error");
  ASSERT_TRUE(error_event);
  EXPECT_EQ((*error_event)["data"], (Json{{"message", error}, {"session_id", "s1"}}));
  EXPECT_EQ(event_names(lines).back(), "error");
  Json final = Json::parse(lines.back());
  EXPECT_EQ(final["result"],
            (Json{{"end_reason", "error"}, {"error", error}, {"messages", Json::array()}, {"session_id", "s1"}}));
  auto stored = store().load("s1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::vector<Message>{Message::user("hi")});
}

// A long stored conversation, a window of 10000 tokens: the first reply
// calls `ls`, the threshold compaction asks for a summary, the last reply
// is text.
class CompactedRun : public AgentChat {
 protected:
  std::vector<Message> long_history() const {
    std::vector<Message> history;
    for (int i = 0; i < 10; ++i) {
      history.push_back(Message::user("question " + std::to_string(i) + " " + std::string(4500, 'q')));
      history.push_back(Message::assistant({ai::types::ContentBlock::text(std::string(4500, 'a'))}));
    }
    return history;
  }
  void script() {
    server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"c1", "ls", {"{}"}})));
    server_.enqueue(testing::turn_response(text_turn({"SUMMARY"})));
    server_.enqueue(testing::turn_response(text_turn({"final"})));
  }
  // The "compacted" count of the run's compaction, which must come before
  // its second turn.
  std::size_t compaction_before_second_turn(const std::vector<std::string>& lines) {
    std::optional<std::size_t> compacted;
    for (const auto& l : lines) {
      Json j = Json::parse(l);
      if (j.value("event", "") == "compaction") {
        EXPECT_EQ(j["data"]["reason"], "Threshold");
        compacted = j["data"]["compacted"].get<std::size_t>();
      }
      if (j.value("event", "") == "turn_start" && j["data"] == 2) {
        EXPECT_TRUE(compacted) << "turn 2 before the compaction";
      }
    }
    EXPECT_TRUE(compacted) << join(lines);
    return compacted.value_or(0);
  }
};

TEST_F(CompactedRun, StoresTheRunFromItsAppendLogAndRecordsWhatTheSummaryCovers) {
  const auto history = long_history();
  ASSERT_TRUE(store().append_all("s1", history));
  script();
  Json p = params();
  p["context_window"] = 10000;
  auto lines = chat(p);
  const std::size_t covered = compaction_before_second_turn(lines);
  EXPECT_GT(covered, 0u);
  EXPECT_EQ(lines.back(), kCompletedDone);

  auto stored = store().load("s1");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), history.size() + 4);
  EXPECT_TRUE(std::equal(history.begin(), history.end(), stored->begin()));
  EXPECT_EQ((*stored)[history.size()], Message::user("hi"));
  Json run =
      Json(std::vector<Message>(stored->begin() + static_cast<std::ptrdiff_t>(history.size()) + 1, stored->end()));
  EXPECT_EQ(run[0]["content"][0]["name"], "ls");
  EXPECT_EQ(run[1]["content"][0]["type"], "tool_result");
  EXPECT_EQ(run[2]["content"][0]["text"], "final");

  auto record = store().load_compaction("s1");
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->covered_message_count, covered);
  EXPECT_EQ((*record)->summary, "SUMMARY");
}

TEST_F(CompactedRun, GivenMessagesWriteNoRecord) {
  script();
  Json p = params();
  p["context_window"] = 10000;
  p["messages"] = long_history();
  auto lines = chat(p);
  compaction_before_second_turn(lines);
  auto record = store().load_compaction("s1");
  ASSERT_TRUE(record);
  EXPECT_FALSE(*record);
  // The user message and the run are still stored in the named session.
  auto stored = store().load("s1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 4u);
}

TEST_F(AgentChat, SessionIdMessagesAndEmptyPrompt) {
  // No "session_id": a fresh id, reported by "done" and naming the stored file.
  server_.enqueue(testing::turn_response(text_turn({"ok"})));
  Json p = params();
  p.erase("session_id");
  auto lines = chat(p);
  const std::string id = Json::parse(lines.back())["data"]["session_id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(store().load(id)->size(), 2u);

  // "messages" alone: the session file is neither read nor extended by a
  // user message; the run's reply is stored.
  ASSERT_TRUE(store().append("s1", Message::user("stored")));
  server_.enqueue(testing::turn_response(text_turn({"ok"})));
  p = params();
  p.erase("message");
  p["messages"] = Json::array({Json(Message::user("given"))});
  chat(p);
  Json body = request_body(1);
  EXPECT_EQ(body["messages"].size(), 2u) << body;  // system and "given"
  EXPECT_EQ(body["messages"][1]["content"], "given");
  EXPECT_EQ(store().load("s1")->size(), 2u);

  // An empty message is a message: stored as an empty user message, and the
  // prompt hook sees it.
  trust_hooks(command_hook("UserPromptSubmit", "cat > " + (tmp_.path() / "prompt.json").string()));
  server_.enqueue(testing::turn_response(text_turn({"ok"})));
  p = params();
  p["message"] = "";
  p["session_id"] = "empty";
  chat(p);
  auto stored = store().load("empty");
  ASSERT_TRUE(stored);
  ASSERT_FALSE(stored->empty());
  EXPECT_EQ((*stored)[0], Message::user(""));
  std::ifstream in(tmp_.path() / "prompt.json");
  std::string payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json hook_input = Json::parse(payload);
  EXPECT_EQ(hook_input["prompt"], "");
  EXPECT_EQ(hook_input["hook_event_name"], "UserPromptSubmit");
  EXPECT_EQ(hook_input["session_id"], "empty");
  EXPECT_EQ(hook_input["model"], "m");
}

TEST_F(AgentChat, TurnLimitReadings) {
  // 0 is a limit of its own: the run ends before asking the model. A
  // number past 32 bits or a negative one is the default 64.
  struct Case {
    Json value;
    std::string end_reason;
  };
  const std::vector<Case> cases = {{0, "max_turns"}, {4294967296ull, "completed"}, {-1, "completed"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(base::dump(c.value));
    const std::size_t asked = server_.requests().size();
    if (c.end_reason == "completed") {
      server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"c1", "ls", {"{}"}})));
      server_.enqueue(testing::turn_response(text_turn({"ok"})));
    }
    Json p = params();
    p["session_id"] = "t" + std::to_string(n++);
    p["max_turns"] = c.value;
    auto lines = chat(p);
    EXPECT_EQ(Json::parse(lines.back())["data"]["end_reason"], c.end_reason) << join(lines);
    EXPECT_EQ(server_.requests().size() - asked, c.end_reason == "completed" ? 2u : 0u);
  }
}

// A host that stops reading while a long reply streams holds the run back,
// down to the model stream: the process does not pile the reply's events
// up, and once the host reads again every fragment arrives, in order.
TEST_F(AgentChat, AHostThatStopsReadingHoldsBackTheRun) {
  constexpr int kFragments = 200000;
  testing::ProviderTurn turn;
  for (int i = 0; i < kFragments; ++i) turn.text.push_back(std::to_string(i) + " ");
  turn.usage = testing::TurnUsage{7, 3};
  // Rendered here rather than when the request comes: under the thread
  // sanitizer, rendering 200,000 events takes the server longer than a
  // line's time-out, and the run would wait on the server, not the host.
  server_.enqueue(testing::render_turn(turn, testing::TurnFormat::kOpenAI));
  Json p = params();
  p["persist_session"] = false;
  send(line("c1", "agent.chat", p));

  std::this_thread::sleep_for(3s);  // the host reads nothing meanwhile
  const std::size_t held_kib = testing::resident_kib(host_->child().pid());

  int next_fragment = 0;
  std::string end_event;
  while (auto l = next(60s)) {
    Json j = Json::parse(*l);
    const std::string event = j.value("event", "");
    if (event == "text_delta") {
      ASSERT_EQ(j["data"], std::to_string(next_fragment) + " ") << *l;
      ++next_fragment;
    } else if (event == "done" || event == "error") {
      end_event = event;
      break;
    }
  }
  EXPECT_EQ(end_event, "done");
  EXPECT_EQ(next_fragment, kFragments);
  // Queued whole, the reply's events took some 48 MB here; held back, the
  // process stays near the 18 MB of a run.
  if (testing::kMemoryIsNative) {
    EXPECT_LT(held_kib, 28u * 1024) << "resident KiB while the host did not read";
  }
}

}  // namespace
}  // namespace vantorel::core::agent_chat_test
