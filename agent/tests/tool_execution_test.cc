#include "agent/tool_execution.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "base/channel.h"
#include "base/json.h"
#include "agent/tests/tool_fixtures.h"
#include "testing/proc.h"

namespace vantorel::agent {
namespace {

using namespace vantorel::agent::fixtures;
using tools::types::Tool;
using tools::types::ToolCall;
using tools::types::ToolResult;
using namespace std::chrono_literals;

TEST(ExecuteTools, CallsRunTogetherEventsInCompletionOrderResultsInCallOrder) {
  Turn turn;
  // "slow" starts first and finishes only after "fast" has ended; "fast"
  // waits until "slow" runs. Run one after the other, the turn would hang.
  Gate slow_started;
  Gate fast_ended;
  turn.add(std::make_shared<FakeTool>("slow", [&](base::Json params, auto, auto) {
    slow_started.open();
    return fast_ended.wait() ? echo(params) : ToolResult::error("never released");
  }));
  turn.add(std::make_shared<FakeTool>("fast", [&](base::Json params, auto, auto) {
    return slow_started.wait() ? echo(params) : ToolResult::error("slow never started");
  }));
  turn.log.on_event([&](const AgentEvent& event) {
    if (const auto* end = event.get<AgentEvent::ToolEnd>(); end && end->id == "2") fast_ended.open();
  });

  auto outcomes = turn.run({{"1", "slow", {{"n", 1}}}, {"2", "fast", {{"n", 2}}}});
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(text_of(outcomes[0].result), R"({"n":1})");
  EXPECT_EQ(text_of(outcomes[1].result), R"({"n":2})");
  EXPECT_EQ(std::get<ai::types::UserContentBlock::ToolResult>(outcomes[0].result.value).tool_use_id, "1");
  EXPECT_TRUE(outcomes[0].go_on && outcomes[1].go_on);

  auto events = turn.log.summary();
  std::vector<std::string> ends;
  for (const auto& e : events) {
    if (e.starts_with("tool_end")) ends.push_back(e);
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"tool_end:2", "tool_end:1"}));
  EXPECT_EQ(events.size(), 4u);
}

TEST(ExecuteTools, ToolEventsCarryTheArgumentsAndResultAndProgress) {
  Turn turn;
  std::shared_ptr<Tool::Progress> kept = std::make_shared<Tool::Progress>();
  turn.add(std::make_shared<FakeTool>("ls", [kept](base::Json, auto, Tool::Progress progress) {
    progress(ToolResult::text("1/2"));
    progress(ToolResult::text("2/2"));
    *kept = progress;
    return ToolResult::text("");  // becomes "ls: success" for the model
  }));
  auto outcomes = turn.run({{"c1", "ls", {{"path", "."}}}});
  // A report after the tool has returned is dropped.
  (*kept)(ToolResult::text("late"));

  const base::Json input{{"path", "."}};
  auto events = turn.log.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (AgentEvent{AgentEvent::ToolStart{"c1", "ls", input}}));
  EXPECT_EQ(events[1], (AgentEvent{AgentEvent::ToolUpdate{"c1", "ls", input, ToolResult::text("1/2")}}));
  EXPECT_EQ(events[2], (AgentEvent{AgentEvent::ToolUpdate{"c1", "ls", input, ToolResult::text("2/2")}}));
  // The event has the tool's own result; the model gets the summary.
  EXPECT_EQ(events[3], (AgentEvent{AgentEvent::ToolEnd{"c1", "ls", input, ToolResult::text("")}}));
  EXPECT_EQ(text_of(outcomes[0].result), "ls: success");
}

TEST(ExecuteTools, RefusalsByBeforeChecks) {
  struct Case {
    std::string name;
    std::vector<PreToolUseResult> answers;
    std::string blocked_text;
    std::optional<std::string> event_reason;
    ToolBlockSource source;
  };
  const std::vector<Case> cases = {
      {"no reason, no source", {{true, std::nullopt, ToolBlockSource::none, std::nullopt}},
       R"({"kind":"tool_blocked","reason":"blocked by hook","source":null})", "blocked by hook",
       ToolBlockSource::none},
      {"reason and source, after replacements",
       {{false, "unused", ToolBlockSource::none, base::Json{{"path", "b"}}},
        {false, std::nullopt, ToolBlockSource::none, base::Json{{"path", "c"}}},
        {true, "Tool \"ls\" is disabled.", ToolBlockSource::policy_deny, base::Json{{"path", "d"}}}},
       R"({"kind":"tool_blocked","reason":"Tool \"ls\" is disabled.","source":"policy_deny"})",
       "Tool \"ls\" is disabled.", ToolBlockSource::policy_deny},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Turn turn;
    bool ran = false;
    turn.add(std::make_shared<FakeTool>("ls", [&](base::Json, auto, auto) {
      ran = true;
      return ToolResult::text("x");
    }));
    auto seen = std::make_shared<std::vector<base::Json>>();
    for (const auto& answer : c.answers) {
      turn.before.push_back([answer, seen](ToolCall call) {
        seen->push_back(call.arguments);
        return answer;
      });
    }
    // A check after the refusing one never runs.
    turn.before.push_back([](ToolCall) -> PreToolUseResult { throw std::logic_error("must not run"); });

    auto outcomes = turn.run({{"c1", "ls", {{"path", "a"}}}});
    EXPECT_FALSE(ran);
    EXPECT_FALSE(outcomes[0].go_on);
    EXPECT_EQ(text_of(outcomes[0].result), c.blocked_text);
    EXPECT_TRUE(error_of(outcomes[0].result));
    // Every check saw the model's input; so does the event.
    EXPECT_EQ(*seen, std::vector<base::Json>(c.answers.size(), base::Json{{"path", "a"}}));
    auto events = turn.log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (AgentEvent{AgentEvent::ToolBlocked{"c1", "ls", {{"path", "a"}}, c.event_reason, c.source}}));
  }
}

TEST(ExecuteTools, ReplacementInputReachesEventsToolAndAfterChecks) {
  Turn turn;
  turn.add(std::make_shared<FakeTool>("ls", [](base::Json params, auto, auto) { return echo(params); }));
  turn.before.push_back([](ToolCall) { return PreToolUseResult{false, "ignored", ToolBlockSource::none, base::Json{{"path", "b"}}}; });
  turn.before.push_back([](ToolCall) { return PreToolUseResult{false, std::nullopt, ToolBlockSource::none, base::Json{{"path", "c"}}}; });
  turn.before.push_back([](ToolCall) { return PreToolUseResult{}; });
  base::Json after_saw;
  turn.after.push_back([&](ToolCall call, ToolResult result) {
    after_saw = call.arguments;
    result.content.push_back(tools::types::ToolContent::text("checked"));
    return result;
  });
  auto outcomes = turn.run({{"c1", "ls", {{"path", "a"}}}});
  EXPECT_EQ(text_of(outcomes[0].result), "{\"path\":\"c\"}\nchecked");
  EXPECT_EQ(after_saw, (base::Json{{"path", "c"}}));
  auto events = turn.log.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].get<AgentEvent::ToolStart>()->input, (base::Json{{"path", "c"}}));
  EXPECT_EQ(events[1].get<AgentEvent::ToolEnd>()->input, (base::Json{{"path", "c"}}));
}

TEST(ExecuteTools, UnknownToolAndCancelledRunGiveErrorsWithoutEvents) {
  Turn turn;
  int checks = 0;
  turn.before.push_back([&](ToolCall) {
    ++checks;
    return PreToolUseResult{false, std::nullopt, ToolBlockSource::none, base::Json{{"x", 1}}};
  });
  auto unknown = turn.run({{"c1", "nope", base::Json::object()}});
  EXPECT_EQ(text_of(unknown[0].result), "Unknown tool: nope");
  EXPECT_TRUE(error_of(unknown[0].result));
  EXPECT_TRUE(unknown[0].go_on);
  EXPECT_EQ(checks, 1);

  turn.add(std::make_shared<FakeTool>("ls", [](base::Json, auto, auto) { return ToolResult::text("ran"); }));
  turn.cancel.cancel();
  auto aborted = turn.run({{"c2", "ls", base::Json::object()}, {"c3", "ls", base::Json::object()}});
  for (const auto& outcome : aborted) {
    EXPECT_EQ(text_of(outcome.result), "Aborted");
    EXPECT_TRUE(error_of(outcome.result));
    EXPECT_TRUE(outcome.go_on);
  }
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(turn.log.events().empty());
}

TEST(ExecuteTools, ExplicitHumanDenyFromAnAfterCheck) {
  for (bool error_flag : {true, false}) {
    SCOPED_TRACE(error_flag ? "error flag set" : "error flag clear");
    Turn turn;
    turn.add(std::make_shared<FakeTool>("write", [](base::Json, auto, auto) { return ToolResult::text("done"); }));
    turn.after.push_back([error_flag](ToolCall, ToolResult) {
      return ToolResult{{tools::types::ToolContent::text("  Permission denied: no")}, error_flag};
    });
    auto outcomes = turn.run({{"c1", "write", {{"path", "a"}}}});
    auto names = turn.log.summary();
    if (error_flag) {
      EXPECT_EQ(names, (std::vector<std::string>{"tool_start:c1", "tool_blocked:c1"}));
      EXPECT_EQ(turn.log.events()[1],
                (AgentEvent{AgentEvent::ToolBlocked{"c1", "write", {{"path", "a"}}, "blocked by explicit human deny",
                                                    ToolBlockSource::explicit_human_deny}}));
      EXPECT_EQ(text_of(outcomes[0].result),
                R"({"kind":"tool_blocked","reason":"blocked by explicit human deny","source":"explicit_human_deny"})");
      EXPECT_TRUE(error_of(outcomes[0].result));
      EXPECT_FALSE(outcomes[0].go_on);
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"tool_start:c1", "tool_end:c1"}));
      // A one-line write result is kept as it is.
      EXPECT_EQ(text_of(outcomes[0].result), "  Permission denied: no");
      EXPECT_TRUE(outcomes[0].go_on);
    }
  }
}

TEST(ExecuteTools, ExplicitHumanDenyRecognition) {
  using tools::types::ToolContent;
  EXPECT_TRUE(is_explicit_human_deny_result(ToolResult::error("Permission denied: x")));
  EXPECT_TRUE(is_explicit_human_deny_result(
      ToolResult{{ToolContent::image("AA", "image/png"), ToolContent::text("\n Permission denied:")}, true}));
  EXPECT_FALSE(is_explicit_human_deny_result(ToolResult::text("Permission denied: x")));
  EXPECT_FALSE(is_explicit_human_deny_result(ToolResult::error("Error: Permission denied: x")));
  EXPECT_FALSE(is_explicit_human_deny_result(ToolResult::error("permission denied: x")));
  EXPECT_FALSE(is_explicit_human_deny_result(ToolResult{{}, true}));
}

TEST(ExecuteTools, DeferredToolRunsAndFailuresBecomeErrorResults) {
  Turn turn;
  turn.add(std::make_shared<FakeTool>("hidden", [](base::Json, auto, auto) { return ToolResult::text("found me"); },
                                      /*deferred=*/true));
  turn.add(std::make_shared<FakeTool>("boom", [](base::Json, auto, auto) -> ToolResult {
    throw std::runtime_error("tool exploded");
  }));
  turn.add(std::make_shared<FakeTool>("checked", [](base::Json, auto, auto) { return ToolResult::text("fine"); }));
  turn.add(std::make_shared<FakeTool>("guarded", [](base::Json, auto, auto) { return ToolResult::text("ran"); }));
  turn.before.push_back([](ToolCall call) -> PreToolUseResult {
    if (call.name == "guarded") throw std::runtime_error("check failed");
    return {};
  });
  turn.after.push_back([](ToolCall call, ToolResult result) -> ToolResult {
    if (call.name == "checked") throw std::runtime_error("after failed");
    return result;
  });

  auto outcomes = turn.run({{"a", "hidden", base::Json::object()},
                            {"b", "boom", base::Json::object()},
                            {"c", "checked", base::Json::object()},
                            {"d", "guarded", base::Json::object()}});
  EXPECT_EQ(text_of(outcomes[0].result), "found me");
  EXPECT_EQ(text_of(outcomes[1].result), "Error: tool exploded");
  EXPECT_TRUE(error_of(outcomes[1].result));
  EXPECT_EQ(text_of(outcomes[2].result), "Error: after failed");
  EXPECT_TRUE(error_of(outcomes[2].result));
  // A failing before-check keeps the tool from running.
  EXPECT_EQ(text_of(outcomes[3].result), "Error: check failed");
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.go_on);

  auto names = turn.log.summary();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tool_end:a", "tool_end:b", "tool_end:c", "tool_start:a",
                                             "tool_start:b", "tool_start:c"}));
}

TEST(ExecuteTools, EachToolHoldsTheRunsTokenAndTheTurnWaitsForIt) {
  Turn turn;
  turn.add(std::make_shared<FakeTool>("wait", [](base::Json, std::optional<base::CancellationToken> token, auto) {
    if (!token) return ToolResult::error("no token");
    return token->wait_for(kHang) ? ToolResult::text("stopped") : ToolResult::error("never cancelled");
  }));
  std::vector<ToolCallOutcome> outcomes;
  std::thread runner([&] {
    outcomes = turn.run({{"a", "wait", base::Json::object()}, {"b", "wait", base::Json::object()}});
  });
  // Cancel once both calls are running.
  ASSERT_TRUE(turn.log.wait_for([](const AgentEvent& e) {
    const auto* start = e.get<AgentEvent::ToolStart>();
    return start != nullptr && start->id == "b";
  }));
  ASSERT_TRUE(turn.log.wait_for([](const AgentEvent& e) {
    const auto* start = e.get<AgentEvent::ToolStart>();
    return start != nullptr && start->id == "a";
  }));
  turn.cancel.cancel();
  runner.join();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(text_of(outcomes[0].result), "stopped");
  EXPECT_EQ(text_of(outcomes[1].result), "stopped");
}

TEST(ExecuteTools, ThousandsOfCallsRunOnABoundedPoolResultsInCallOrder) {
  constexpr int kCalls = 5000;
  Turn turn;
  const std::size_t threads_before = testing::thread_count(::getpid());
  std::mutex mutex;
  std::condition_variable all_started;
  int active = 0;
  int most_active = 0;
  std::size_t most_threads = 0;
  bool pool_filled = false;
  turn.add(std::make_shared<FakeTool>("t", [&](base::Json params, auto, auto) {
    const int n = params["n"].get<int>();
    std::unique_lock lock(mutex);
    most_active = std::max(most_active, ++active);
    if (active == static_cast<int>(kMaxConcurrentToolCalls)) pool_filled = true, all_started.notify_all();
    // The first calls hold their threads until the pool is full, so the
    // bound is reached, not just respected.
    if (n < static_cast<int>(kMaxConcurrentToolCalls)) all_started.wait_for(lock, kHang, [&] { return pool_filled; });
    if (n % 250 == 0 || n < static_cast<int>(kMaxConcurrentToolCalls)) {
      most_threads = std::max(most_threads, testing::thread_count(::getpid()));
    }
    --active;
    return echo(params);
  }));
  std::vector<ToolCall> calls;
  for (int n = 0; n < kCalls; ++n) calls.push_back({"c" + std::to_string(n), "t", {{"n", n}}});

  auto outcomes = turn.run(std::move(calls));

  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kCalls));
  for (int n = 0; n < kCalls; ++n) {
    const auto& result = std::get<ai::types::UserContentBlock::ToolResult>(outcomes[n].result.value);
    ASSERT_EQ(result.tool_use_id, "c" + std::to_string(n));
    ASSERT_EQ(text_of(outcomes[n].result), "{\"n\":" + std::to_string(n) + "}");
  }
  EXPECT_TRUE(pool_filled);
  EXPECT_EQ(most_active, static_cast<int>(kMaxConcurrentToolCalls));
  ASSERT_GT(threads_before, 0u);
  // The pool's helpers, plus a little slack for threads of the test
  // framework or the sanitizer's runtime.
  EXPECT_LE(most_threads, threads_before + kMaxConcurrentToolCalls + 3);
}

// Calls of a tool that runs elsewhere all start at once whatever their
// number, even while every local slot is held by a long tool, and hold no
// thread while they wait: answered in reverse order (progress first), the
// outcomes are in call order with every update before its call's end.
TEST(ExecuteTools, RemoteCallsAllStartAtOnceAndWaitWithoutAThread) {
  constexpr int kRemote = 40;
  const int local = static_cast<int>(kMaxConcurrentToolCalls);
  Turn turn;
  auto remote = std::make_shared<RemoteTool>("host");
  turn.add(remote);
  Gate release_local;
  std::mutex mutex;
  std::condition_variable changed;
  int local_running = 0;
  turn.add(std::make_shared<FakeTool>("local", [&](base::Json params, auto, auto) {
    {
      std::lock_guard lock(mutex);
      ++local_running;
    }
    changed.notify_all();
    return release_local.wait() ? echo(params) : ToolResult::error("never released");
  }));
  std::vector<ToolCall> calls;
  for (int i = 0; i < local; ++i) calls.push_back({"l" + std::to_string(i), "local", {{"n", i}}});
  // One local call more than the limit: it waits for a slot.
  calls.push_back({"l-extra", "local", {{"n", -1}}});
  for (int i = 0; i < kRemote; ++i) calls.push_back({"r" + std::to_string(i), "host", {{"n", i}}});

  const std::size_t threads_before = testing::thread_count(::getpid());
  auto outcomes = std::async(std::launch::async, [&] { return turn.run(calls); });
  ASSERT_TRUE(remote->wait_started(kRemote));
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kHang, [&] { return local_running == local; }));
    EXPECT_EQ(local_running, local);  // the extra one waits for a slot
  }
  // The local slots, the few threads that started the remote calls, the
  // turn's own; none per waiting call.
  EXPECT_LE(testing::thread_count(::getpid()), threads_before + 2 * kMaxConcurrentToolCalls + 3);

  // Answered in reverse call order.
  for (int i = kRemote - 1; i >= 0; --i) {
    auto call = remote->call(i);
    if (!call) {
      ADD_FAILURE() << "call " << i << " not started";
      continue;
    }
    call->progress(ToolResult::text("half " + std::to_string(i)));
    call->done(ToolResult::text("answer " + std::to_string(i)));
  }
  release_local.open();
  ASSERT_EQ(outcomes.wait_for(kHang), std::future_status::ready);
  auto results = outcomes.get();
  ASSERT_EQ(results.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(std::get<ai::types::UserContentBlock::ToolResult>(results[i].result.value).tool_use_id, calls[i].id);
  }
  for (int i = 0; i < kRemote; ++i) EXPECT_EQ(text_of(results[local + 1 + i].result), "answer " + std::to_string(i));
  EXPECT_EQ(text_of(results[local].result), R"({"n":-1})");

  // Per remote call: start, update, end, in that order.
  std::map<std::string, std::vector<std::string>> per_call;
  for (const auto& entry : turn.log.summary()) {
    auto colon = entry.find(':');
    per_call[entry.substr(colon + 1)].push_back(entry.substr(0, colon));
  }
  for (int i = 0; i < kRemote; ++i) {
    EXPECT_EQ(per_call["r" + std::to_string(i)], (std::vector<std::string>{"tool_start", "tool_update", "tool_end"}));
  }
}

// A remote call whose answer comes on the starting thread (a refusal of the
// guard, a run already cancelled) ends like any other; a report after the
// answer is dropped.
TEST(ExecuteTools, RemoteCallAnsweredAtOnceAndLateReportsDropped) {
  Turn turn;
  auto remote = std::make_shared<RemoteTool>("host");
  turn.add(remote);
  auto outcomes = std::async(std::launch::async, [&] { return turn.run({{"1", "host", {{"n", 1}}}}); });
  ASSERT_TRUE(remote->wait_started(1));
  auto call = remote->call(1);
  ASSERT_TRUE(call);
  call->done(ToolResult::error("refused"));
  call->done(ToolResult::text("twice"));  // a second answer is no answer
  ASSERT_EQ(outcomes.wait_for(kHang), std::future_status::ready);
  auto results = outcomes.get();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(text_of(results[0].result), "refused");
  EXPECT_TRUE(error_of(results[0].result));
  call->progress(ToolResult::text("late"));
  EXPECT_EQ(turn.log.summary(), (std::vector<std::string>{"tool_start:1", "tool_end:1"}));
}

TEST(ExecuteTools, BlockedResultText) {
  EXPECT_EQ(build_blocked_tool_result_content(std::nullopt, ToolBlockSource::none),
            R"({"kind":"tool_blocked","reason":null,"source":null})");
  EXPECT_EQ(build_blocked_tool_result_content("r \"q\"", ToolBlockSource::policy_deny),
            R"({"kind":"tool_blocked","reason":"r \"q\"","source":"policy_deny"})");
  auto call = tool_call_from_block(
      std::get<ai::types::ContentBlock::ToolUse>(ai::types::ContentBlock::tool_use("i", "n", {{"k", 1}}).value));
  EXPECT_EQ(call, (ToolCall{"i", "n", {{"k", 1}}}));
}

}  // namespace
}  // namespace vantorel::agent
