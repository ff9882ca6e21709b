/*
 * Pins the texts and the order by which the types of an agent run are known outside the code. One
 * test covers the names of end reasons, compaction reasons and block sources, the other ties each
 * event's name to its place in the variant.
 */
#include "agent/types.h"

#include <gtest/gtest.h>

namespace vantorel::agent {
namespace {

// Spelling and case count: compaction reasons are capitalised, the others are in snake case. A
// source of none has no text at all, not an empty one.
TEST(AgentRunModel, WireTextsOfReasonsAndSources) {
  EXPECT_EQ(to_string(AgentEndReason::completed), "completed");
  EXPECT_EQ(to_string(AgentEndReason::max_turns), "max_turns");
  EXPECT_EQ(to_string(AgentEndReason::aborted), "aborted");
  EXPECT_EQ(to_string(AgentEndReason::error), "error");
  EXPECT_EQ(to_string(CompactionReason::Threshold), "Threshold");
  EXPECT_EQ(to_string(CompactionReason::Overflow), "Overflow");
  EXPECT_EQ(to_string(ToolBlockSource::explicit_human_deny), "explicit_human_deny");
  EXPECT_EQ(to_string(ToolBlockSource::policy_deny), "policy_deny");
  EXPECT_EQ(to_string(ToolBlockSource::none), std::nullopt);
}

TEST(AgentRunModel, EventNamesFollowTheVariantOrder) {
  const std::vector<std::pair<AgentEvent, std::string_view>> cases = {
      {{AgentEvent::AgentStart{}}, "agent_start"},
      {{AgentEvent::AgentEnd{AgentEndReason::error, "boom"}}, "agent_end"},
      {{AgentEvent::TurnStart{1}}, "turn_start"},
      {{AgentEvent::TurnEnd{1}}, "turn_end"},
      {{AgentEvent::TextDelta{"Hi"}}, "text_delta"},
      {{AgentEvent::ThinkingDelta{"hm"}}, "thinking_delta"},
      {{AgentEvent::ToolCallStart{"t1"}}, "tool_call_start"},
      {{AgentEvent::ToolUseStart{"t1", "ls"}}, "tool_use_start"},
      {{AgentEvent::ToolInputDelta{"t1", "{\"pa"}}, "tool_input_delta"},
      {{AgentEvent::MessageComplete{}}, "message_complete"},
      {{AgentEvent::ToolStart{"t1", "ls", base::Json::object()}}, "tool_start"},
      {{AgentEvent::ToolEnd{"t1", "ls", base::Json::object(), tools::types::ToolResult::text("x")}}, "tool_end"},
      {{AgentEvent::ToolUpdate{"t1", "ls", base::Json::object(), {}}}, "tool_update"},
      {{AgentEvent::ToolBlocked{"t1", "ls", nullptr, std::nullopt, ToolBlockSource::none}}, "tool_blocked"},
      {{AgentEvent::Usage{{3, 4, std::nullopt, std::nullopt}}}, "usage"},
      {{AgentEvent::Compaction{CompactionReason::Overflow, 3, 4}}, "compaction"},
  };
  // Guards the loop and the fixed index 11 below against a row being added or dropped.
  ASSERT_EQ(cases.size(), 16u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The rows stand in the order of the variant's alternatives, so moving an alternative fails
    // here even if its name is still right.
    EXPECT_EQ(cases[i].first.value.index(), i);
    EXPECT_EQ(cases[i].first.name(), cases[i].second);
  }
  // Events own copies: one built from a temporary compares equal to a copy.
  AgentEvent copy = cases[11].first;
  EXPECT_EQ(copy, cases[11].first);
  EXPECT_EQ(copy.get<AgentEvent::ToolEnd>()->result, tools::types::ToolResult::text("x"));
  // Asking for an alternative the event does not hold gives a null pointer, not an exception.
  EXPECT_EQ(copy.get<AgentEvent::ToolStart>(), nullptr);
}

}  // namespace
}  // namespace vantorel::agent
