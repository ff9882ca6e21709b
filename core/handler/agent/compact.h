#pragma once
// "agent.compact": summarises the older part of a stored session with the
// model the request names and stores the summary as the session's
// compaction record. The session's messages are left as they are.

#include <cstdint>
#include <optional>
#include <string>

#include "agent/model_settings.h"
#include "ai/provider.h"
#include "base/json.h"
#include "compaction/types.h"
#include "core/handler/params.h"
#include "core/handler/context.h"

namespace vantorel::core::handler {

// The parameters of "agent.compact", read once.
struct CompactParams {
  std::string session_id;
  agent::ModelSelection model;
  std::uint32_t context_window = compaction::kDefaultContextWindow;
};

// -2 "missing params", -2 "missing params.session_id".
Read<CompactParams> read_compact_params(const Request& request);

// Runs the request to its end and writes exactly one line through
// context.output: {"id":…,"result":{"compacted_message_count",
// "recent_message_count","session_id","summary_length"}} or an error line.
// The session store runs on the seams and the session registry of
// context.services; the summary is one run of compaction::compact. Does
// not watch any cancellation token. Blocks for the model calls of the
// summary.
void agent_compact(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler
