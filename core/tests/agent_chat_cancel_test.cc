// Cancelling an agent chat through the real binary: while the model stalls,
// while the run still waits for a thread, while a host tool waits, and
// while a hook's command runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/tests/agent_chat_host.h"
#include "core/tests/held_locks.h"
#include "testing/proc.h"

namespace vantorel::core::agent_chat_test {
namespace {

TEST_F(AgentChat, CancelWhileTheModelStallsEndsTheRunAborted) {
  ScriptedResponse stall;
  stall.steps = {Step::send(testing::sse_head()), Step::hold_open()};
  server_.enqueue(std::move(stall));
  send(line("r1", "agent.chat", params()));
  ASSERT_TRUE(server_.wait_for_requests(1, 10s));
  const auto cancelled_at = std::chrono::steady_clock::now();
  send(R"({"id":"k1","method":"agent.cancel","params":{"target_id":"r1"}})");
  auto lines = finish_request("r1");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
  EXPECT_NE(std::find(lines.begin(), lines.end(), R"({"id":"k1","result":"cancelled"})"), lines.end()) << join(lines);
  auto end = find_event(lines, "agent_end");
  ASSERT_TRUE(end);
  EXPECT_EQ(base::dump(*end), R"({"data":{"error":null,"reason":"aborted"},"event":"agent_end","id":"r1"})");
  EXPECT_EQ(lines.back(), R"({"data":{"end_reason":"aborted","session_id":"s1"},"event":"done","id":"r1"})");
  server_.release_held();
}

// With the long lane full of runs whose model stalls, two more wait for a
// thread; cancelled there ("agent.cancel", "request.cancel"), each ends at
// once with a cancelled run's closing lines and never starts: no
// "agent_start", no model request, no session file.
TEST_F(AgentChat, ARunCancelledWhileItWaitsForAThreadEndsAtOnceAndNeverStarts) {
  constexpr int kBusy = 64;  // the long lane's bound
  for (int i = 0; i < kBusy; ++i) {
    ScriptedResponse stall;
    stall.steps = {Step::send(testing::sse_head()), Step::hold_open()};
    server_.enqueue(std::move(stall));
  }
  for (int i = 0; i < kBusy; ++i) {
    Json p = params();
    p["session_id"] = "busy" + std::to_string(i);
    send(line("b" + std::to_string(i), "agent.chat", p));
  }
  ASSERT_TRUE(server_.wait_for_requests(kBusy, 60s)) << server_.requests().size();
  Json waiting_chat = params();
  waiting_chat["session_id"] = "late-chat";
  Json waiting_start = params();
  waiting_start["session_id"] = "late-start";
  send(line("w1", "agent.chat", waiting_chat));
  send(line("w2", "agent.start", waiting_start));
  // Read by now: the reader answers in input order.
  EXPECT_EQ(host_->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");

  const auto cancelled_at = std::chrono::steady_clock::now();
  send(R"({"id":"k1","method":"agent.cancel","params":{"target_id":"w1"}})");
  send(R"({"id":"k2","method":"request.cancel","params":{"target_id":"w2"}})");
  std::vector<std::string> lines = finish_request("w1");
  for (auto& l : finish_request("w2", true)) lines.push_back(std::move(l));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
  const std::vector<std::string> expected = {
      R"({"id":"k1","result":"cancelled"})",
      R"({"data":{"error":null,"reason":"aborted"},"event":"agent_end","id":"w1"})",
      R"({"data":{"end_reason":"aborted","session_id":"late-chat"},"event":"done","id":"w1"})",
      R"({"id":"k2","result":"cancelled"})",
      R"({"data":{"error":null,"reason":"aborted"},"event":"agent_end","id":"w2"})",
      R"({"data":{"end_reason":"aborted","session_id":"late-start"},"event":"done","id":"w2"})",
      R"({"id":"w2","result":{"end_reason":"aborted","error":null,"messages":[],"session_id":"late-start"}})"};
  std::vector<std::string> theirs;
  for (const auto& l : lines) {
    const Json j = Json::parse(l);
    const Json id = j.value("id", Json());
    if (id == "k1" || id == "k2" || id == "w1" || id == "w2") theirs.push_back(l);
  }
  EXPECT_EQ(theirs, expected) << join(lines);
  // Ended: no longer known to a cancel.
  EXPECT_EQ(host_->request(R"({"id":"k3","method":"agent.cancel","params":{"target_id":"w1"}})"),
            R"({"id":"k3","error":{"code":-2,"message":"no active agent with id: w1"}})");

  // The busy runs end; the two never reached the model nor the store.
  for (int i = 0; i < kBusy; ++i) {
    send(R"({"id":"kb","method":"agent.cancel","params":{"target_id":"b)" + std::to_string(i) + R"("}})");
  }
  int ended = 0;
  read_until(
      [&](const Json& j) {
        const Json id = j.value("id", Json());
        if (j.value("event", "") == "done" && id.is_string() && id.get<std::string>().starts_with("b")) ++ended;
        return ended == kBusy;
      },
      60s);
  server_.release_held();
  EXPECT_EQ(server_.requests().size(), static_cast<std::size_t>(kBusy));
  EXPECT_FALSE(fs::exists(sessions() / "late-chat.jsonl"));
  EXPECT_FALSE(fs::exists(sessions() / "late-start.jsonl"));
  EXPECT_TRUE(fs::exists(sessions() / "busy0.jsonl"));
}

// The road of a run cancelled while it waits, 20 rounds through the
// binary: each round a run and a start wait, for a thread (the long lane
// full of runs whose model stalls) or for their session's lock (held by
// another holder), and are ended by "agent.cancel", "request.cancel" or the
// end of the input, in turn. Each time both are answered as cancelled runs,
// never reach the model and write nothing to their sessions.
TEST_F(AgentChat, ARunCancelledWhileItWaitsNeverStartsWhateverEndsIt) {
  constexpr int kRounds = 20;
  constexpr int kBusy = 64;  // the long lane's bound
  const std::vector<std::string> endings = {"agent.cancel", "request.cancel", "end of input"};
  for (int round = 0; round < kRounds; ++round) {
    const std::string& ending = endings[static_cast<std::size_t>(round) % endings.size()];
    const bool for_a_thread = round % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(round) + ", waiting for " + (for_a_thread ? "a thread" : "a lock") +
                 ", ended by " + ending);
    if (round > 0) {
      host_ = box_.start(host_env());
      ASSERT_TRUE(host_);
    }
    testing::ScriptedHttpServer model;
    auto with_model = [&](const std::string& session) {
      Json p = params();
      p["base_url"] = model.base_url() + "/v1";
      p["session_id"] = session;
      return p;
    };
    const std::string tag = std::to_string(round);
    const std::string chat_session = "late-chat" + tag;
    const std::string start_session = "late-start" + tag;
    std::optional<held_locks::HeldLock> chat_lock, start_lock;
    if (for_a_thread) {
      std::string busy;
      for (int i = 0; i < kBusy; ++i) {
        ScriptedResponse stall;
        stall.steps = {Step::send(testing::sse_head()), Step::hold_open()};
        model.enqueue(std::move(stall));
        busy += line("b" + std::to_string(i), "agent.chat", with_model("busy" + tag + "-" + std::to_string(i))) + "\n";
      }
      send(busy.substr(0, busy.size() - 1));
      ASSERT_TRUE(model.wait_for_requests(kBusy, 60s)) << model.requests().size();
    } else {
      chat_lock.emplace(sessions() / (chat_session + ".jsonl"));
      start_lock.emplace(sessions() / (start_session + ".jsonl"));
      ASSERT_TRUE(chat_lock->held() && start_lock->held());
    }
    send(line("w1", "agent.chat", with_model(chat_session)));
    send(line("w2", "agent.start", with_model(start_session)));
    // Read by now: the reader answers in input order.
    EXPECT_EQ(host_->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");

    const auto ended_at = std::chrono::steady_clock::now();
    if (ending == "end of input") {
      host_->child().close_stdin();
    } else {
      send(R"({"id":"k1","method":")" + ending + R"(","params":{"target_id":"w1"}})");
      send(R"({"id":"k2","method":")" + ending + R"(","params":{"target_id":"w2"}})");
    }
    // Each one's lines, the cancel's answer first; the end of the input
    // answers the two in no particular order.
    std::map<std::string, std::vector<std::string>> theirs;
    bool chat_done = false;
    bool start_done = false;
    const std::vector<std::string> lines = read_until([&](const Json& j) {
      const Json id = j.value("id", Json());
      if (id == "k1" || id == "w1") theirs["w1"].push_back(base::dump(j));
      if (id == "k2" || id == "w2") theirs["w2"].push_back(base::dump(j));
      chat_done = chat_done || (id == "w1" && j.value("event", "") == "done");
      start_done = start_done || (id == "w2" && j.contains("result"));
      return chat_done && start_done;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - ended_at, 2s);
    std::map<std::string, std::vector<std::string>> expected;
    if (ending != "end of input") {
      expected["w1"].push_back(R"({"id":"k1","result":"cancelled"})");
      expected["w2"].push_back(R"({"id":"k2","result":"cancelled"})");
    }
    expected["w1"].push_back(R"({"data":{"error":null,"reason":"aborted"},"event":"agent_end","id":"w1"})");
    expected["w1"].push_back(R"({"data":{"end_reason":"aborted","session_id":")" + chat_session +
                             R"("},"event":"done","id":"w1"})");
    expected["w2"].push_back(R"({"data":{"error":null,"reason":"aborted"},"event":"agent_end","id":"w2"})");
    expected["w2"].push_back(R"({"data":{"end_reason":"aborted","session_id":")" + start_session +
                             R"("},"event":"done","id":"w2"})");
    expected["w2"].push_back(
        R"({"id":"w2","result":{"end_reason":"aborted","error":null,"messages":[],"session_id":")" + start_session +
        R"("}})");
    EXPECT_EQ(theirs, expected) << join(lines);

    // The busy runs end; the host closes its side and the runtime leaves.
    if (ending != "end of input") {
      std::string cancels;
      for (int i = 0; for_a_thread && i < kBusy; ++i) {
        cancels += R"({"id":"kb","method":"agent.cancel","params":{"target_id":"b)" + std::to_string(i) + "\"}}\n";
      }
      if (!cancels.empty()) send(cancels.substr(0, cancels.size() - 1));
      host_->child().close_stdin();
    }
    EXPECT_EQ(host_->finish(60s), 0);
    host_.reset();
    model.release_held();
    // Neither waiting run reached the model nor its session.
    EXPECT_EQ(model.requests().size(), static_cast<std::size_t>(for_a_thread ? kBusy : 0));
    for (const std::string& session : {chat_session, start_session}) {
      const fs::path file = sessions() / (session + ".jsonl");
      EXPECT_TRUE(!fs::exists(file) || fs::file_size(file) == 0) << session;
    }
    if (for_a_thread) {
      EXPECT_TRUE(fs::exists(sessions() / ("busy" + tag + "-0.jsonl")));
    }
  }
}

TEST_F(AgentChat, CancelWhileAHostToolWaitsTellsTheHostFirst) {
  server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"c1", "host_echo", {"{}"}})));
  Json p = params();
  p["tools"] = Json::array({Json{{"name", "host_echo"}}});
  send(line("r1", "agent.chat", p));
  read_until([](const Json& j) { return j.value("event", "") == "tool.execute"; });
  send(R"({"id":"k1","method":"agent.cancel","params":{"target_id":"r1"}})");
  auto lines = finish_request("r1");
  auto cancel =
      std::find(lines.begin(), lines.end(), R"({"data":{"request_id":"toolrpc-1"},"event":"tool.cancel","id":"r1"})");
  ASSERT_NE(cancel, lines.end()) << join(lines);
  auto names = event_names(std::vector<std::string>(cancel, lines.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "agent_end"), names.end());
  EXPECT_EQ(lines.back(), R"({"data":{"end_reason":"aborted","session_id":"s1"},"event":"done","id":"r1"})");
  // The call is no longer pending.
  auto late = host_->request(
      R"({"id":"h2","method":"tool.respond","params":{"request_id":"toolrpc-1","result":{"content":[]}}})");
  EXPECT_EQ(late, R"({"id":"h2","error":{"code":-2,"message":"unknown tool RPC request: toolrpc-1"}})");
}

// The sandbox's live processes whose command line is `sleep <seconds>`.
std::size_t sleeps_of(const testing::Sandbox& box, std::string_view seconds) {
  const std::string wanted = "sleep" + std::string(1, '\0') + std::string(seconds) + std::string(1, '\0');
  std::size_t n = 0;
  for (int pid : testing::live_processes_with_env("HOME=" + box.home().string())) {
    try {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      if (std::string(std::istreambuf_iterator<char>(in), {}) == wanted) ++n;
    } catch (const std::exception&) {
      // Ended while it was read.
    }
  }
  return n;
}

// A hook whose command leaves a program in the background and waits for
// both, far within its time-out, cancelled once both programs run: for
// every event the runner serves, and by either cancel method, the run ends
// "aborted" within a second and neither program is left.
TEST_F(AgentChat, CancelDuringAHooksCommandEndsItsWholeGroupAndTheRunAborted) {
  struct Case {
    const char* event;
    const char* cancel_method;
    bool calls_tool;
  };
  const Case cases[] = {
      {"SessionStart", "agent.cancel", false},       {"UserPromptSubmit", "agent.cancel", false},
      {"UserPromptSubmit", "request.cancel", false}, {"PreToolUse", "request.cancel", true},
      {"PostToolUse", "agent.cancel", true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.event) + " " + c.cancel_method);
    ++round;
    const std::string a = std::to_string(5800 + 2 * round);
    const std::string b = std::to_string(5801 + 2 * round);
    Json hooks = command_hook(c.event, "sleep " + a + " & sleep " + b + "; wait");
    hooks["hooks"][c.event][0]["hooks"][0]["timeout"] = 60;
    trust_hooks(hooks);
    if (c.calls_tool) server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"c1", "ls", {"{}"}})));
    Json p = params();
    p["session_id"] = "hook" + std::to_string(round);
    const std::string id = "r" + std::to_string(round);
    send(line(id, "agent.chat", p));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while ((sleeps_of(box_, a) == 0 || sleeps_of(box_, b) == 0) && std::chrono::steady_clock::now() < until) {
      next(20ms);
    }
    ASSERT_EQ(sleeps_of(box_, a) + sleeps_of(box_, b), 2u) << host_->child().stderr_text();

    const auto cancelled_at = std::chrono::steady_clock::now();
    send(base::dump(Json{{"id", "k"}, {"method", c.cancel_method}, {"params", {{"target_id", id}}}}));
    auto lines = finish_request(id);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), base::dump(Json{{"data", {{"end_reason", "aborted"}, {"session_id", p["session_id"]}}},
                                            {"event", "done"},
                                            {"id", id}}))
        << join(lines);
    // The tool whose check was cut short never started.
    if (std::string_view(c.event) == "PreToolUse") {
      EXPECT_FALSE(find_event(lines, "tool_start")) << join(lines);
    }
    EXPECT_TRUE(testing::becomes_zero([&] { return sleeps_of(box_, a) + sleeps_of(box_, b); }, 2s));
    // The host is still served.
    EXPECT_EQ(host_->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
  }
}

}  // namespace
}  // namespace vantorel::core::agent_chat_test
