#include "agent/chat_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/response.h"
#include "session/registry.h"
#include "session/store.h"
#include "session/writer_lock.h"
#include "testing/faulty_fs.h"
#include "testing/machine.h"
#include "testing/manual_clock.h"
#include "testing/scripted_provider.h"
#include "testing/temp_dir.h"

namespace vantorel::agent {
namespace {

using ai::types::AssistantMessage;
using ai::types::ContentBlock;
using ai::types::Message;
using ai::types::StopReason;
using base::Json;
using vantorel::testing::ScriptedProvider;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A whole chat in-process: the store on a faulty file system, the run on a
// manual clock, the model scripted; the events are kept.
class ChatRunTest : public ::testing::Test {
 protected:
  // The store's background reconciliation uses the file system and clock
  // below: it ends before they go.
  void TearDown() override { EXPECT_TRUE(session::default_registry().wait_idle(std::chrono::seconds(30))); }

  ChatRequest request(Json extra) const {
    Json params = {{"api_key", "k"},        {"provider_type", "openai"}, {"model", "m"},
                   {"system_prompt", "sys"}, {"sessions_dir", dir_.path().string()}};
    params.update(extra);
    auto read = ChatRequest::read(params);
    EXPECT_TRUE(read) << read.error();
    read->cwd = dir_.path().string();
    return std::move(*read);
  }

  ChatOptions options() {
    ChatOptions e(vantorel::testing::machine_with({.fs = &fs_, .clock = &clock_}));
    // No hooks: none are looked for in the user's own files.
    e.hook_entries = std::make_shared<const std::vector<hooks::HookDiscoveryEntry>>();
    e.make_provider = [this](const ai::provider::ProviderConfig&) { return provider_.handle(); };
    e.on_event = [this](AgentEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    };
    return e;
  }

  std::vector<std::string> event_names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) out.emplace_back(event.name());
    return out;
  }

  vantorel::testing::TempDir dir_;
  vantorel::testing::FaultyFileSystem fs_;
  vantorel::testing::ManualClock clock_;
  ScriptedProvider provider_;
  std::mutex mutex_;
  std::vector<AgentEvent> events_;
};

TEST(ChatRequestRead, MembersOfTheWrongKindCountAsAbsent) {
  auto read = ChatRequest::read(Json{{"message", "hi"},
                                     {"session_id", 5},
                                     {"max_turns", 4294967296ull},
                                     {"persist_session", "no"},
                                     {"context_window", 4294967297ull},
                                     {"tools", Json::object()},
                                     {"blocked_tool_names", {"a", 1, "b"}},
                                     {"fallback_empty_reply", ""}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->message, "hi");
  EXPECT_EQ(read->session_id, std::nullopt);
  EXPECT_EQ(read->max_turns, 64u);
  EXPECT_TRUE(read->persist_session);
  EXPECT_EQ(read->context_window, 1u);  // the low 32 bits
  EXPECT_EQ(read->tools, std::nullopt);
  EXPECT_EQ(read->blocked_tool_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read->fallback_empty_reply, "");

  // A window given only counts when it is one the run can use: one that is
  // not stays the default.
  struct WindowCase {
    Json value;
    bool given;
  };
  for (const auto& c : {WindowCase{64000, true}, WindowCase{"64000", false}, WindowCase{-1, false},
                        WindowCase{64000.5, false}}) {
    auto window = ChatRequest::read(Json{{"message", "hi"}, {"context_window", c.value}});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->context_window, c.given ? 64000u : 128000u) << c.value;
  }
  EXPECT_EQ(ChatRequest::read(Json{{"message", "hi"}})->context_window, 128000u);

  // "messages" counts whatever its value; neither member is the one error.
  auto given = ChatRequest::read(Json{{"messages", nullptr}});
  ASSERT_TRUE(given);
  ASSERT_TRUE(given->messages);
  EXPECT_TRUE(given->messages->is_null());
  for (const Json& params : {Json::object(), Json{{"message", 1}}, Json::array({"hi"})}) {
    EXPECT_EQ(ChatRequest::read(params).error(), "missing params.message or params.messages") << params;
  }
}

TEST_F(ChatRunTest, AFailedAppendAnswersTheStoreErrorAndLeavesTheSessionAsItWas) {
  ASSERT_TRUE(session::default_registry().wait_idle(std::chrono::seconds(30)));
  const auto store =
      session::SessionStore(dir_.path(), std::nullopt,
                            session::StoreOptions{vantorel::testing::machine_with({.fs = &fs_, .clock = &clock_})});
  ASSERT_TRUE(store.append_all("s", {Message::user("before"), Message::assistant({ContentBlock::text("reply")})}));
  const std::string before = read_file(dir_.path() / "s.jsonl");
  fs_.fail_nth_write(1);

  ChatOutcome outcome = run_chat(request({{"message", "hi"}, {"session_id", "s"}}), options());
  ASSERT_TRUE(outcome.refused);
  EXPECT_EQ(outcome.refused->code, protocol::kFailed);
  EXPECT_TRUE(outcome.refused->message.starts_with("failed to persist user message: IO error: "))
      << outcome.refused->message;
  EXPECT_EQ(read_file(dir_.path() / "s.jsonl"), before);
  EXPECT_TRUE(event_names().empty());
  EXPECT_EQ(provider_.request_count(), 0u);
}

TEST_F(ChatRunTest, AStalledModelIsRetriedAfterTheNoProgressTimeOutOnTheManualClock) {
  provider_.push(ScriptedProvider::stall());
  provider_.push(ScriptedProvider::reply(AssistantMessage{{ContentBlock::text("done")}, std::nullopt, StopReason::EndTurn}));
  // The time-out of the resolved policy, without a back-off, so that the
  // only wait on the clock is the first attempt's watch.
  ChatOptions e = options();
  e.retry_policy = ai::retry::RetryPolicy{0, 0, 90000, 3};
  auto run = std::async(std::launch::async, [&, e = std::move(e)]() mutable {
    return run_chat(request({{"message", "hi"}, {"session_id", "s"}}), std::move(e));
  });
  ASSERT_TRUE(provider_.wait_for_requests(1, std::chrono::seconds(20)));
  // Short of the deadline the attempt goes on.
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  clock_.advance(std::chrono::milliseconds(89999));
  EXPECT_EQ(provider_.request_count(), 1u);
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ChatOutcome outcome = run.get();
  ASSERT_FALSE(outcome.refused);
  EXPECT_EQ(outcome.reason, AgentEndReason::completed);
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(outcome.session_id, "s");
  EXPECT_EQ(provider_.request_count(), 2u);
  ASSERT_EQ(outcome.messages.size(), 2u);
  EXPECT_EQ(event_names().back(), "agent_end");
  // The user message and the reply are stored.
  const auto store = session::SessionStore::open(
      dir_.path(), std::nullopt,
      session::StoreOptions{vantorel::testing::machine_with({.fs = &fs_, .clock = &clock_})});
  auto stored = store.load("s");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, outcome.messages);
}

// A model call that times out after a finished turn: the run keeps that
// turn (the call of a tool and its result) and ends as the time-out's error,
// both with its session and without one.
TEST_F(ChatRunTest, AModelCallThatTimesOutAfterAFinishedTurnKeepsTheTurn) {
  for (const bool persist : {true, false}) {
    SCOPED_TRACE(persist ? "stored" : "not stored");
    const std::string session = persist ? "kept" : "quiet";
    provider_.push(ScriptedProvider::reply(
        AssistantMessage{{ContentBlock::tool_use("c1", "ls", Json::object())}, std::nullopt, StopReason::ToolUse}));
    provider_.push(ScriptedProvider::stall());
    const std::size_t asked = provider_.request_count();
    ChatOptions e = options();
    e.retry_policy = ai::retry::RetryPolicy{0, 0, 1000, 0};
    auto run = std::async(std::launch::async, [&, e = std::move(e)]() mutable {
      return run_chat(request({{"message", "hi"}, {"session_id", session}, {"persist_session", persist}}),
                      std::move(e));
    });
    ASSERT_TRUE(provider_.wait_for_requests(asked + 2, std::chrono::seconds(20)));
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    clock_.advance(std::chrono::milliseconds(1000));
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ChatOutcome outcome = run.get();
    ASSERT_FALSE(outcome.refused);
    EXPECT_EQ(outcome.reason, AgentEndReason::error);
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->find("no semantic progress"), std::string::npos) << *outcome.error;
    ASSERT_EQ(outcome.messages.size(), 3u);
    EXPECT_EQ(outcome.messages[0], Message::user("hi"));
    EXPECT_FALSE(outcome.messages[1].is_user());
    EXPECT_TRUE(outcome.messages[2].is_user());
    const auto store = session::SessionStore::open(
        dir_.path(), std::nullopt,
        session::StoreOptions{vantorel::testing::machine_with({.fs = &fs_, .clock = &clock_})});
    if (persist) {
      auto stored = store.load(session);
      ASSERT_TRUE(stored);
      EXPECT_EQ(*stored, outcome.messages);
    } else {
      EXPECT_FALSE(std::filesystem::exists(store.file_path(session)));
    }
  }
}

// A finished turn that fails to be stored ends the run there, before its
// next model call, with the store's error; the run lists what the session
// holds.
TEST_F(ChatRunTest, ATurnThatCannotBeStoredEndsTheRunBeforeTheNextCall) {
  provider_.push(ScriptedProvider::reply(
      AssistantMessage{{ContentBlock::tool_use("c1", "ls", Json::object())}, std::nullopt, StopReason::ToolUse}));
  provider_.push(
      ScriptedProvider::reply(AssistantMessage{{ContentBlock::text("done")}, std::nullopt, StopReason::EndTurn}));
  // The prompt's append succeeds, the turn's fails.
  fs_.fail_step_of(dir_.path() / "s.jsonl", vantorel::testing::FaultyFileSystem::Step::kWrite, ENOSPC, 1);
  ChatOutcome outcome = run_chat(request({{"message", "hi"}, {"session_id", "s"}}), options());
  ASSERT_FALSE(outcome.refused);
  EXPECT_EQ(outcome.reason, AgentEndReason::error);
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->starts_with("failed to store the run's messages: IO error: ")) << *outcome.error;
  EXPECT_EQ(provider_.request_count(), 1u);
  EXPECT_EQ(outcome.messages, std::vector<Message>{Message::user("hi")});
  const auto store = session::SessionStore::open(
      dir_.path(), std::nullopt,
      session::StoreOptions{vantorel::testing::machine_with({.fs = &fs_, .clock = &clock_})});
  EXPECT_EQ(store.load("s"), std::vector<Message>{Message::user("hi")});
}

// Every turn that got a reply ends with its "turn_end", which says whether
// the turn was stored: not when its store failed or a Stop ended the
// store's wait for a lock another writer holds (the run ends there), nor
// when the session was deleted while the run went on (it goes on unstored);
// a stored turn, and a turn of a run that stores nothing, says nothing.
TEST_F(ChatRunTest, EachTurnEndSaysWhetherItsTurnWasStored) {
  // What the session holds afterwards: its messages, or none to load.
  enum class Held { kPromptAndBothTurns, kPromptAlone, kNoFile, kDeleted };
  struct Case {
    std::string name;
    bool persist = true;
    // Changes the run's options before it starts.
    std::function<void(ChatOptions&, const std::string& session)> arrange;
    std::vector<AgentEvent::TurnEnd> turn_ends;
    AgentEndReason reason;
    Held held;
  };
  const auto store_options = [this] {
    return session::StoreOptions{vantorel::testing::machine_with({.fs = &fs_, .clock = &clock_})};
  };
  std::optional<session::SessionWriteLock> other_writer;
  const std::vector<Case> cases = {
      {"stored", true, nullptr, {{1, true}, {2, true}}, AgentEndReason::completed, Held::kPromptAndBothTurns},
      {"not persisted", false, nullptr, {{1, true}, {2, true}}, AgentEndReason::completed, Held::kNoFile},
      {"a write that fails",
       true,
       [this](ChatOptions&, const std::string& session) {
         // The prompt's append is written, the turn's is not.
         fs_.fail_step_of(dir_.path() / (session + ".jsonl"), vantorel::testing::FaultyFileSystem::Step::kWrite, ENOSPC,
                          1);
       },
       {{1, false}},
       AgentEndReason::error,
       Held::kPromptAlone},
      {"a Stop while another writer holds the session",
       true,
       [&](ChatOptions& e, const std::string& session) {
         e.on_first_store = [&, session] {
           auto lock = session::SessionWriteLock::acquire(store_options(), dir_.path() / (session + ".jsonl"), false);
           ASSERT_TRUE(lock);
           other_writer.emplace(std::move(*lock));
         };
         // The reply is whole when the Stop comes: its turn ends.
         e.on_event = [sink = e.on_event, cancel = e.cancel](const AgentEvent& event) {
           sink(event);
           if (event.get<AgentEvent::MessageComplete>()) cancel.cancel();
         };
       },
       {{1, false}},
       AgentEndReason::aborted,
       Held::kPromptAlone},
      {"the session deleted after the prompt",
       true,
       [&](ChatOptions& e, const std::string& session) {
         e.on_first_store = [&, session] {
           const auto store = session::SessionStore(dir_.path(), std::nullopt, store_options());
           ASSERT_TRUE(store.delete_intent(session::SessionDeleteIntentInput{{session}}));
         };
       },
       {{1, false}, {2, false}},
       AgentEndReason::completed,
       Held::kDeleted},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string session = "s" + std::to_string(i);
    ScriptedProvider model;
    model.push(ScriptedProvider::reply(
        AssistantMessage{{ContentBlock::tool_use("c1", "ls", Json::object())}, std::nullopt, StopReason::ToolUse}));
    model.push(
        ScriptedProvider::reply(AssistantMessage{{ContentBlock::text("done")}, std::nullopt, StopReason::EndTurn}));
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    ChatOptions e = options();
    e.make_provider = [model](const ai::provider::ProviderConfig&) { return model.handle(); };
    if (c.arrange) c.arrange(e, session);
    ChatOutcome outcome =
        run_chat(request({{"message", "hi"}, {"session_id", session}, {"persist_session", c.persist}}), std::move(e));
    other_writer.reset();
    ASSERT_FALSE(outcome.refused);
    EXPECT_EQ(outcome.reason, c.reason) << outcome.error.value_or("");
    // Asked again only where the run went on.
    EXPECT_EQ(model.request_count(), c.turn_ends.size());
    std::vector<AgentEvent::TurnEnd> turn_ends;
    {
      std::lock_guard lock(mutex_);
      for (const auto& event : events_) {
        if (const auto* end = event.get<AgentEvent::TurnEnd>()) turn_ends.push_back(*end);
      }
      ASSERT_FALSE(events_.empty());
      EXPECT_TRUE(events_.back().get<AgentEvent::AgentEnd>());
    }
    EXPECT_EQ(turn_ends, c.turn_ends);
    // What the session holds is what the turn ends said.
    const auto store = session::SessionStore(dir_.path(), std::nullopt, store_options());
    auto loaded = store.load(session);
    switch (c.held) {
      case Held::kPromptAndBothTurns:
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->size(), 4u);
        break;
      case Held::kPromptAlone: EXPECT_EQ(loaded, std::vector<Message>{Message::user("hi")}); break;
      case Held::kNoFile: EXPECT_FALSE(std::filesystem::exists(store.file_path(session))); break;
      case Held::kDeleted: EXPECT_FALSE(loaded && !loaded->empty()); break;
    }
  }
}

}  // namespace
}  // namespace vantorel::agent
