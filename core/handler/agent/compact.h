#pragma once
// "agent.compact": summarises the older part of a stored session with the
// model the request names and stores the summary as the session's
// compaction record. The session's messages are left as they are.

#include <cstdint>
#include <optional>
#include <string>

#include "ai/provider.h"
#include "base/json.h"
#include "agent/model_settings.h"
#include "core/handler/agent/compact_services.h"
#include "core/handler/params.h"
#include "core/router.h"

namespace vantorel::core::handler::agent {

using vantorel::agent::ModelSelection;
using vantorel::agent::RequestConfig;

// The parameters of "agent.compact", read once.
struct CompactParams {
  std::string session_id;
  ModelSelection model;
  SessionStoreLocation location;  // "sessions_dir", "images_dir"
  std::uint32_t context_window = vantorel::compaction::kDefaultContextWindow;
};

// -2 "missing params", -2 "missing params.session_id".
Read<CompactParams> read_compact_params(const Request& request);

// Runs the request to its end and writes exactly one line through
// context.output: {"id":…,"result":{"compacted_message_count",
// "recent_message_count","session_id","summary_length"}} or an error line.
// The store and the routine come from context.services. Does not watch any
// cancellation token. Blocks for the model calls of the summary.
void handle_compact(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler::agent
