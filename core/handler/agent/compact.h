#pragma once
// "agent.compact": summarises the older part of a stored session with the
// model the request names and stores the summary as the session's
// compaction record. The session's messages are left as they are.

#include <cstdint>
#include <optional>
#include <string>

#include "ai/provider.h"
#include "base/json.h"
#include "core/handler/agent/compact_services.h"
#include "core/handler/agent/resolve.h"
#include "core/handler/params.h"
#include "core/router.h"

namespace vantorel::core::handler::agent {

// The parameters of "agent.compact", read once.
struct CompactParams {
  std::string session_id;
  ModelSelection model;
  SessionStoreLocation location;  // "sessions_dir", "images_dir"
  std::uint32_t context_window = 128000;
};

// -2 "missing params", -2 "missing params.session_id".
Read<CompactParams> read_compact_params(const Request& request);

// Runs the request to its end and writes exactly one line through
// context.output: {"id":…,"result":{"compacted_message_count",
// "recent_message_count","session_id","summary_length"}} or an error line.
// The store and the routine come from context.services. Does not watch any
// cancellation token. Blocks for the model calls of the summary.
void handle_compact(Request request, const RouterContext& context);

// One model call per prompt, with a new client made from `settings` on
// `http` (the services' HTTP client; a fresh one when null): system
// prompt "You are a summarization assistant.", the prompt as the only user
// message, at most 4096 output tokens. The reply's text blocks joined; a
// reply without text is the error "summarizer returned empty result". The
// token, when given, goes into the call's options and stops it.
Summarizer make_summarizer(ai::provider::ProviderConfig settings, std::shared_ptr<net::HttpClient> http = nullptr);

// "context_window": a non-negative integer (its low 32 bits), else 128000.
std::uint32_t read_context_window(const base::Json& params);

}  // namespace vantorel::core::handler::agent
