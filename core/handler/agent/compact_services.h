#pragma once
// What "agent.compact" needs of the session store and of the compaction
// routine, behind two small interfaces, and the services that make them
// (carried by the services object, core/services.h). The defaults are the
// real session store and compaction::compact; tests put fakes in the
// services object they build to make the store fail.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/types.h"
#include "base/clock.h"
#include "base/fs.h"
#include "compaction/types.h"
#include "session/registry.h"
#include "session/types.h"

namespace vantorel::core::handler::agent {

using vantorel::compaction::CompactionConfig;
using vantorel::compaction::CompactionReason;
using vantorel::compaction::CompactionResult;
using vantorel::compaction::PreviousSummary;
using vantorel::compaction::Summarizer;
using vantorel::session::CompactionData;

// The session store operations of a compaction. Errors are display texts.
class SessionStoreApi {
 public:
  virtual ~SessionStoreApi() = default;
  // The session's messages in stored order, possibly none.
  virtual std::expected<std::vector<ai::types::Message>, std::string> load(const std::string& session_id) = 0;
  // The stored record; none when the session has none.
  virtual std::expected<std::optional<CompactionData>, std::string> load_compaction(
      const std::string& session_id) = 0;
  // Replaces the session's record; the store stamps the time of saving.
  virtual std::expected<void, std::string> save_compaction(const std::string& session_id,
                                                           const CompactionData& data) = 0;
};

// The compaction routine: summarises the older part of a conversation with
// the config's summarizer and keeps the most recent part whole.
class Compactor {
 public:
  virtual ~Compactor() = default;
  virtual std::expected<CompactionResult, std::string> compact(const std::vector<ai::types::Message>& messages,
                                                               const std::string& system_prompt,
                                                               const std::optional<PreviousSummary>& previous,
                                                               const CompactionConfig& config,
                                                               CompactionReason reason) = 0;
};

// Where a store keeps its files; absent members take the store's defaults.
struct SessionStoreLocation {
  std::optional<std::string> sessions_dir;
  std::optional<std::string> images_dir;
};

// How to make the store and the routine of one run. Both members are set;
// callable from any thread.
struct CompactionServices {
  std::function<std::unique_ptr<SessionStoreApi>(const SessionStoreLocation&)> open_store;
  std::function<std::unique_ptr<Compactor>()> make_compactor;
};

// The real ones: the session store at the location (on the given file
// system, clock and registry, which must outlive every store made) and
// compaction::compact without a cancellation token.
CompactionServices default_compaction_services(base::FileSystem* fs, const base::Clock* clock,
                                               vantorel::session::Registry* registry);

}  // namespace vantorel::core::handler::agent
