/*
 * Maps the run's end reasons, refusal sources and events to their fixed wire names, returning
 * views of string literals that stay valid for the whole program.
 */
#include "agent/types.h"

#include <array>

namespace vantorel::agent {

std::string_view to_string(AgentEndReason reason) {
  switch (reason) {
    case AgentEndReason::completed:
      return "completed";
    case AgentEndReason::max_turns:
      return "max_turns";
    case AgentEndReason::aborted:
      return "aborted";
    case AgentEndReason::error:
      return "error";
  }
  // Reached only by a value outside the enumerators, which is reported as an error.
  return "error";
}

std::optional<std::string_view> to_string(ToolBlockSource source) {
  switch (source) {
    case ToolBlockSource::explicit_human_deny:
      return "explicit_human_deny";
    case ToolBlockSource::policy_deny:
      return "policy_deny";
    case ToolBlockSource::none:
      break;
  }
  return std::nullopt;
}

std::string_view AgentEvent::name() const {
  // Indexed by the alternative's position, which is fixed.
  static constexpr std::array<std::string_view, 16> kNames = {
      "agent_start",      "agent_end",  "turn_start", "turn_end",     "text_delta", "thinking_delta",
      "tool_call_start",  "tool_use_start", "tool_input_delta", "message_complete", "tool_start", "tool_end",
      "tool_update",      "tool_blocked", "usage",    "compaction"};
  // Checks the count only, not the order: a new or moved alternative needs its name at the same
  // position, as index 10, ToolStart, gives "tool_start".
  static_assert(kNames.size() == std::variant_size_v<decltype(value)>);
  return kNames[value.index()];
}

}  // namespace vantorel::agent
