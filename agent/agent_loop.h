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
#include "agent/model_call.h"
#include "agent/tool_execution.h"
#include "agent/turn_tools.h"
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

// What a run leaves behind. The conversation is held once: the run's
// messages are not copied beside it.
struct AgentRunResult {
  AgentEndReason reason = AgentEndReason::completed;
  std::optional<std::string> error;  // set for AgentEndReason::error only
  // The conversation at the end (compacted when a compaction was applied),
  // for a run that ended in an error too: its turns before the failed model
  // call are whole. Empty only when the run could not go on at all (no
  // memory left).
  std::vector<ai::types::Message> messages;
  // Where the run's own messages begin in `messages`; those before them are
  // the list the run began with, or, after a compaction, what it kept.
  std::size_t run_from = 0;
  // After a compaction only: the list the run began with (for a run with a
  // keeper of its turns), and the run's messages that compactions took out
  // of `messages`, in order, as they were appended (moved, not copied).
  std::vector<ai::types::Message> began_with;
  std::vector<ai::types::Message> cut;
  bool compacted = false;
  // The latest summary and the number of leading messages of the initial
  // list the run's compactions replaced, plus the configured base.
  std::optional<std::string> summary;
  std::uint64_t covered_count = 0;

  // How many messages the run appended (replies and tool-result messages),
  // whatever compactions did to the list since.
  std::size_t appended_count() const { return cut.size() + (messages.size() - run_from); }
  // A copy of those messages, in order.
  std::vector<ai::types::Message> appended() const;
  // The conversation uncompacted, the list the run began with and every
  // message the run appended: moved out of this result, which is left empty.
  std::vector<ai::types::Message> take_uncompacted() &&;
};

// Runs the whole agent run; see the header comment. Never throws.
AgentRunResult agent_loop(AgentLoopConfig config);

// The compact JSON list of {"input": normalised input, "name": tool} of the
// calls in order; equal texts mean a repeated turn.
std::string build_tool_call_signature(const std::vector<ai::types::ContentBlock>& calls);

// False for a repeat; else whether any result is a success.
bool did_turn_make_progress(bool repeated, const std::vector<ai::types::UserContentBlock>& results);

// More than one of the last tool turns made progress.
bool should_auto_extend_turn_budget(const std::deque<bool>& window);

}  // namespace vantorel::agent
