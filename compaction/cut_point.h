#pragma once
// Where a conversation may be cut: the older part before the cut is replaced
// by a summary, the part from the cut on is kept. A cut never separates a
// tool call from its results. Pure functions over a message list (index 0 the
// oldest).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ai/types.h"

namespace vantorel::compaction {

// A user message whose content is a text, or whose blocks include at least
// one text or image block. Assistant messages never are.
bool is_turn_start(const ai::types::Message& message);

// A user message whose non-empty block list holds tool results only.
bool is_tool_result_only(const ai::types::Message& message);

// The message at `index` is an assistant message with at least one tool call
// and the next message is tool-result-only.
bool is_tool_call_pair_at(const std::vector<ai::types::Message>& messages, std::size_t index);

// The index of the first message to keep so that the kept part holds at
// least `keep_recent_tokens` estimated tokens, moved to a turn start or to
// the assistant message of a tool-call pair; 0 when nothing is to be
// summarised (the list is empty, holds less than the budget, or offers no
// safe position). Estimates each message at most once.
std::size_t find_cut_point(const std::vector<ai::types::Message>& messages, std::uint32_t keep_recent_tokens);

}  // namespace vantorel::compaction
