#pragma once
// The host may give ready texts for a run that ends without the model ever
// saying anything visible. After a successful run, one of them may become
// the run's final assistant reply.

#include <optional>
#include <string>
#include <vector>

#include "agent/types.h"
#include "ai/provider.h"
#include "ai/types.h"

namespace vantorel::agent {

// Each text is present when the request gave the key as a JSON string (the
// empty string included).
struct FinalReplyFallbackParams {
  std::optional<std::string> empty_reply;             // "fallback_empty_reply"
  std::optional<std::string> max_turns_reply;         // "fallback_max_turns_reply"
  std::optional<std::string> blocked_explicit_reply;  // "fallback_blocked_explicit_reply"
};

// Nothing when any assistant message has visible text or reasoning. Else the
// newest blocked tool result decides when a person denied the call (the
// blocked-explicit text, or nothing without it); otherwise the max-turns
// text for a run ended at the turn limit and the empty-reply text for any
// other end. The chosen text, as one text block with stop reason end_turn
// and no usage, is appended to `messages` and returned.
std::optional<ai::types::AssistantMessage> maybe_append_final_reply_fallback(
    std::vector<ai::types::Message>& messages, AgentEndReason reason, const FinalReplyFallbackParams& params);

}  // namespace vantorel::agent
