#pragma once
// What "agent.compact" needs of the session store and of the compaction
// routine, behind two small interfaces, and the services that make them
// (carried by the services object, core/services.h). The store and the
// routine live in their own components; until those are linked in, the
// default services fail every call with a clear message. Tests put fakes in
// the services object they build.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/types.h"

namespace vantorel::core::handler::agent {

// The stored compaction record of a session.
struct CompactionData {
  std::string summary;
  std::uint64_t covered_message_count = 0;  // leading messages the summary stands for
  std::optional<std::string> updated_at;    // none: the store writes the time of saving

  friend bool operator==(const CompactionData&, const CompactionData&) = default;
};

// Turns a summary prompt into summary text with one model call; the error is
// a display text. Shared; callable from any thread.
using Summarizer = std::function<std::expected<std::string, std::string>(const std::string& prompt)>;

// The settings of one compaction run.
struct CompactionConfig {
  Summarizer summarizer;
  std::size_t trim_keep_recent_turns = 2;  // turns whose tool results stay whole
  std::size_t trim_max_chars = 4000;       // longest older tool-result text left unchanged
  std::size_t trim_preview_chars = 200;    // what a shortened tool result keeps
  std::uint32_t context_window = 128000;
  std::uint32_t reserve_tokens = 16384;
  std::uint32_t keep_recent_tokens = 20000;
  bool enabled = true;
};

enum class CompactionReason { Threshold, Overflow };

// The summary a run starts from.
struct PreviousSummary {
  std::string summary;
  std::uint64_t covered_message_count = 0;
};

// The outcome of a run.
struct CompactionResult {
  std::string system_prompt;                // the given prompt with the summary worked in
  std::vector<ai::types::Message> messages;  // the messages kept after the summary
  std::string summary;
  std::size_t compacted_count = 0;  // leading messages the summary replaces
  CompactionReason reason = CompactionReason::Threshold;
};

// The session store operations of a compaction. Errors are display texts.
class SessionStoreApi {
 public:
  virtual ~SessionStoreApi() = default;
  // The session's messages in stored order, possibly none.
  virtual std::expected<std::vector<ai::types::Message>, std::string> load(const std::string& session_id) = 0;
  // The stored record; none when the session has none.
  virtual std::expected<std::optional<CompactionData>, std::string> load_compaction(
      const std::string& session_id) = 0;
  // Replaces the session's record.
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

// Services that fail every call: "session store is not available in this
// build" and "compaction is not available in this build".
CompactionServices default_compaction_services();

}  // namespace vantorel::core::handler::agent
