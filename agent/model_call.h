#pragma once
// One model call of a run: the reply streamed with its fragments passed on
// as events, a no-progress watch per attempt on the run's clock, and the
// retries of an attempt that failed before anything arrived.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent/types.h"
#include "ai/provider.h"
#include "ai/retry.h"
#include "ai/types.h"
#include "base/cancellation.h"
#include "base/json.h"

namespace vantorel::agent {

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
  // The clock of the no-progress watch and the back-off, and the sink of
  // the retry log.
  const base::Clock& clock;
  const ai::retry::RetryLogSink& retry_log;
};

// One model call: streams the reply, forwarding its fragments as events,
// retrying an attempt that failed before any item arrived while the policy
// allows. An attempt that yields no item within the policy's no-progress
// time-out (on the environment's clock) is stopped and counts as failed. The finished reply (tool calls written as text normalised) or the
// error's display text.
std::expected<ai::types::AssistantMessage, std::string> stream_llm_response(const ModelCall& call);

}  // namespace vantorel::agent
