#include "agent/tool_checks.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "agent/tests/tool_fixtures.h"

namespace vantorel::agent {
namespace {

using namespace vantorel::agent::fixtures;
using base::Json;
using tools::types::ToolCall;
using tools::types::ToolResult;

// Stands in for the hooks engine: answers with a fixed outcome and keeps
// every payload it was given.
struct RecordingRunner {
  ToolHookOutcome answer;
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> seen;  // "{event}:{tool}", payload

  ToolHookRunner runner() {
    return [this](ToolHookEvent event, std::string_view tool, const Json& payload) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::string(to_string(event)) + ":" + std::string(tool), payload);
      return answer;
    };
  }
};

const ToolHookContext kContext{"/work/space", "sess-1", "model-x"};

TEST(CapabilityCheck, RefusesExactlyTheBlockedNames) {
  Turn turn;
  turn.add(std::make_shared<FakeTool>("ls", [](auto, auto, auto) { return ToolResult::text("listing"); }));
  turn.add(std::make_shared<FakeTool>("Ls", [](auto, auto, auto) { return ToolResult::text("other"); }));
  turn.before.push_back(build_capability_block_hook({"ls"}, "review"));

  auto outcomes = turn.run({ToolCall{"c1", "ls", Json::object()}, ToolCall{"c2", "Ls", Json::object()}});
  const std::string reason = R"(Tool "ls" is disabled by the review session capability profile.)";
  EXPECT_EQ(text_of(outcomes[0].result), base::dump(Json{{"kind", "tool_blocked"}, {"reason", reason},
                                                          {"source", "policy_deny"}}));
  EXPECT_TRUE(error_of(outcomes[0].result));
  EXPECT_FALSE(outcomes[0].go_on);
  EXPECT_EQ(text_of(outcomes[1].result), "other");

  bool found = false;
  for (const auto& event : turn.log.events()) {
    if (const auto* blocked = event.get<AgentEvent::ToolBlocked>()) {
      EXPECT_EQ(blocked->reason, reason);
      EXPECT_EQ(blocked->source, ToolBlockSource::policy_deny);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(HookChecks, PayloadsCarryTheRunAndTheCall) {
  ToolCall call{"c1", "grep", Json{{"pattern", "x"}}};
  EXPECT_EQ(base::dump(build_tool_hook_payload(ToolHookEvent::PreToolUse, kContext, call)),
            R"({"cwd":"/work/space","hook_event_name":"PreToolUse","model":"model-x","session_id":"sess-1",)"
            R"("tool_input":{"pattern":"x"},"tool_name":"grep"})");
  ToolResult failed = ToolResult::error("bad");
  EXPECT_EQ(base::dump(build_tool_hook_payload(ToolHookEvent::PostToolUse, kContext, call, &failed)),
            R"({"cwd":"/work/space","hook_event_name":"PostToolUse","model":"model-x","session_id":"sess-1",)"
            R"("tool_input":{"pattern":"x"},"tool_name":"grep",)"
            R"("tool_response":{"content":[{"text":"bad","type":"text"}],"is_error":true}})");
  // A working directory that is not UTF-8 still gives a valid payload.
  ToolHookContext odd = kContext;
  odd.cwd = std::string("/tmp/\xff");
  EXPECT_EQ(build_tool_hook_payload(ToolHookEvent::PreToolUse, odd, call)["cwd"], "/tmp/\xEF\xBF\xBD");
}

TEST(HookChecks, PreToolUseRefusesOrReplacesTheInput) {
  struct Case {
    ToolHookOutcome outcome;
    PreToolUseResult expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{true, std::nullopt, std::nullopt}, {true, "blocked by hook", ToolBlockSource::policy_deny, std::nullopt}},
      {{true, "no greps today", std::nullopt}, {true, "no greps today", ToolBlockSource::policy_deny, std::nullopt}},
      {{false, std::nullopt, Json{{"path", "b"}}}, {false, std::nullopt, ToolBlockSource::none, Json{{"path", "b"}}}},
  };
  for (const auto& c : cases) {
    RecordingRunner runner;
    runner.answer = c.outcome;
    auto check = build_runtime_pre_tool_hook(runner.runner(), kContext);
    EXPECT_EQ(check(ToolCall{"c1", "grep", Json::object()}), c.expected);
    ASSERT_EQ(runner.seen.size(), 1u);
    EXPECT_EQ(runner.seen[0].first, "PreToolUse:grep");
  }
}

TEST(HookChecks, ReplacedInputReachesStartEventAndToolAndPostHookObservesOnly) {
  Turn turn;
  turn.add(std::make_shared<FakeTool>("write", [](Json params, auto, auto) {
    return ToolResult::error("failed with " + base::dump(params));
  }));
  RecordingRunner pre;
  pre.answer.updated_input = Json{{"path", "b"}};
  RecordingRunner post;
  post.answer.blocked = true;  // a PostToolUse hook asking to stop changes nothing
  post.answer.block_reason = "stop";
  post.answer.updated_input = Json{{"path", "c"}};
  turn.before.push_back(build_runtime_pre_tool_hook(pre.runner(), kContext));
  turn.after.push_back(build_runtime_post_tool_hook(post.runner(), kContext));

  auto outcomes = turn.run({ToolCall{"c1", "write", Json{{"path", "a"}}}});
  EXPECT_EQ(text_of(outcomes[0].result), R"(failed with {"path":"b"})");
  EXPECT_TRUE(error_of(outcomes[0].result));
  EXPECT_TRUE(outcomes[0].go_on);
  EXPECT_EQ(turn.log.summary(), (std::vector<std::string>{"tool_start:c1", "tool_end:c1"}));
  EXPECT_EQ(turn.log.events()[0].get<AgentEvent::ToolStart>()->input, Json({{"path", "b"}}));

  EXPECT_EQ(pre.seen.at(0).second["tool_input"], Json({{"path", "a"}}));
  ASSERT_EQ(post.seen.size(), 1u);
  EXPECT_EQ(post.seen[0].first, "PostToolUse:write");
  EXPECT_EQ(post.seen[0].second["tool_input"], Json({{"path", "b"}}));
  EXPECT_EQ(post.seen[0].second["tool_response"]["is_error"], true);
}

}  // namespace
}  // namespace vantorel::agent
