#pragma once
// One compaction of a stored session ("agent.compact"): the older part of
// the session summarised with the model the request names, the summary
// stored as the session's compaction record. The session's messages are
// left as they are.
//
// Like run_chat beside it, compact_session knows nothing of the protocol's
// lines: it returns the counts of a stored summary or the refusal the
// caller answers with. Everything it touches (file system, clock, HTTP
// client) comes from its options.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "agent/model_settings.h"
#include "base/cancellation.h"
#include "base/clock.h"
#include "compaction/types.h"
#include "net/http_client.h"
#include "session/store.h"
#include "session/store_options.h"

namespace vantorel::agent {

// How a request failed before its run: the error response's code and
// message.
struct Refusal {
  std::int32_t code;
  std::string message;
  // A cancel ended the wait for the session's lock; nothing was stored.
  bool cancelled = false;
};

// The summary a session's compaction record holds, with the count of
// messages it covers; none when there is no record, and none when the
// record cannot be read (a run then summarises from scratch).
std::optional<compaction::PreviousSummary> load_previous_summary(const session::SessionStore& store,
                                                                 const std::string& session_id);

// The parameters of a compaction.
struct CompactRequest {
  std::string session_id;
  ModelSelection model;  // "api_key", "provider_type", "model", ...
  std::uint32_t context_window = compaction::kDefaultContextWindow;
  std::optional<std::string> sessions_dir;  // absent: the store's default
  std::optional<std::string> images_dir;
};

// What a compaction runs on.
struct CompactOptions {
  // The session store's seams and registry; the configuration file is read
  // through the same file system.
  session::StoreOptions session;
  // The summarizer's HTTP client (never null; shared, as the model clients
  // keep it in their streams); the clock of its retries is the session
  // machine's.
  std::shared_ptr<net::HttpClient> http;
  // Ends the wait of the summary's store for the session's lock another
  // process holds (a free lock is taken whatever it says); null: none.
  const base::CancellationToken* cancel = nullptr;
  // Ends the summary's model call, which a Stop leaves to finish: the end
  // of the server (a signal, the end of the input once its wait ran out).
  // Nothing is stored after it. Unset: the call runs to its end.
  std::optional<base::CancellationToken> end;
};

// A stored summary.
struct CompactOutcome {
  std::size_t compacted_message_count = 0;  // the messages the record now covers
  std::size_t recent_message_count = 0;     // the messages kept as they are
  std::size_t summary_length = 0;           // bytes
};

// Compacts on the calling thread, blocking for the summary's model calls,
// which no Stop ends (options.end does); the store's wait for the session's
// lock watches options.cancel. Refusals, in order: -2 the provider settings'
// error (the configuration is read once, for the provider and the system
// prompt); -3 "failed to load session: {}"; -2 "session is empty, nothing to
// compact"; -3 "compaction failed: {}"; -3 "failed to save compaction: {}"
// (a summary that was not stored is never reported as done), or a
// cancelled refusal when a cancel ended the store's wait or options.end the
// model call. Never throws for ordinary failures.
std::expected<CompactOutcome, Refusal> compact_session(const CompactRequest& request, const CompactOptions& options);

}  // namespace vantorel::agent
