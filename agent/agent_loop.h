#pragma once
// One agent run, from "agent_start" to "agent_end": each turn asks the model
// for a reply, keeps it, runs the tool calls it holds and appends their
// results, until a reply calls no tool, a check stops the run, the turn
// limit is reached, the run is cancelled or a model call fails.
//
// The run happens on the calling thread; only the tool calls of one turn
// run beside it, each on a thread of the run's task set.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/loop_config.h"
#include "agent/tool_execution.h"
#include "agent/types.h"
#include "ai/provider.h"
#include "ai/retry.h"
#include "ai/types.h"
#include "base/cancellation.h"
#include "base/json.h"
#include "tools/types.h"

namespace vantorel::agent {

// The user text of the single retry after an empty final reply.
inline constexpr std::string_view kFinalReplyRetryText =
    "Based on the previous reasoning and tool results, provide a concise final answer to the user now. "
    "Do not output only internal reasoning.";

// What a run leaves behind.
struct AgentRunResult {
  AgentEndReason reason = AgentEndReason::completed;
  std::optional<std::string> error;  // set for AgentEndReason::error only
  // The conversation at the end (compacted when a compaction was applied);
  // empty for a run that ended in an error.
  std::vector<ai::types::Message> messages;
  // Every message the run appended, in order, as appended (replies and
  // tool-result messages), whatever compactions did to the list since.
  std::vector<ai::types::Message> appended;
  // The latest summary and the number of leading messages of the initial
  // list the run's compactions replaced, plus the configured base.
  std::optional<std::string> summary;
  std::uint64_t covered_count = 0;
};

// Runs the whole agent run; see the header comment. Never throws.
AgentRunResult agent_loop(AgentLoopConfig config);

// The system prompt: the base, then under "# Tool guidelines" the line
// "- {name}: {snippet}" and "  - {guideline}" lines of every tool that has
// them, in order; the base unchanged when no tool has either.
std::string build_system_prompt(std::string_view base,
                                const std::vector<std::shared_ptr<const tools::types::Tool>>& tools);

// The visible tools in order, then the discovered deferred tools in
// discovery order.
std::vector<std::shared_ptr<const tools::types::Tool>> build_turn_visible_tools(
    const std::vector<std::shared_ptr<const tools::types::Tool>>& visible, const ToolMap& deferred,
    const std::vector<std::string>& discovered);

std::vector<base::Json> build_tool_schemas(const std::vector<std::shared_ptr<const tools::types::Tool>>& tools);

// Adds the deferred tools named in the "matches" of successful
// "tool_search" results to `discovered`, each once, in order.
void record_discovered_deferred_tools(const std::vector<ai::types::ContentBlock>& calls,
                                      const std::vector<ai::types::UserContentBlock>& results,
                                      const ToolMap& deferred, std::vector<std::string>& discovered);

// The compact JSON list of {"input": normalised input, "name": tool} of the
// calls in order; equal texts mean a repeated turn.
std::string build_tool_call_signature(const std::vector<ai::types::ContentBlock>& calls);

// False for a repeat; else whether any result is a success.
bool did_turn_make_progress(bool repeated, const std::vector<ai::types::UserContentBlock>& results);

// More than one of the last tool turns made progress.
bool should_auto_extend_turn_budget(const std::deque<bool>& window);

// The inputs of one model call with its retries.
struct ModelCall {
  const ai::provider::Provider& provider;
  const std::string& model;
  const std::string& system_prompt;
  const std::vector<ai::types::Message>& messages;
  const std::vector<base::Json>& tools;  // declarations as tool_to_schema gives them
  std::optional<std::uint32_t> thinking_budget;
  const base::CancellationToken& cancel;  // the run's
  const EventSink& on_event;
  const std::optional<ai::retry::RetryPolicy>& policy_override;
  // The retry log sink and the clock of the no-progress watch and the
  // back-off.
  const ai::retry::RetryEnv& env;
};

// One model call: streams the reply, forwarding its fragments as events,
// retrying an attempt that failed before any item arrived while the policy
// allows. An attempt that yields no item within the policy's no-progress
// time-out (on the environment's clock) is stopped and counts as failed. The finished reply (tool calls written as text normalised) or the
// error's display text.
std::expected<ai::types::AssistantMessage, std::string> stream_llm_response(const ModelCall& call);

}  // namespace vantorel::agent
