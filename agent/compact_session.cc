#include "agent/compact_session.h"

#include <utility>

#include "base/log.h"
#include "compaction/compact.h"
#include "protocol/response.h"

namespace vantorel::agent {

std::optional<compaction::PreviousSummary> load_previous_summary(const session::SessionStore& store,
                                                                 const std::string& session_id) {
  auto stored = store.load_compaction(session_id);
  if (!stored) {
    base::log::debug("agent", "stored compaction record unreadable", {{"error", stored.error().message}});
    return std::nullopt;
  }
  if (!*stored) return std::nullopt;
  return compaction::PreviousSummary{(*stored)->summary, (*stored)->covered_message_count};
}

std::expected<CompactOutcome, Refusal> compact_session(const CompactRequest& request, const CompactOptions& options) {
  auto refuse = [](std::int32_t code, std::string message) {
    return std::unexpected(Refusal{code, std::move(message)});
  };
  // One load of the configuration serves both the provider and the prompt.
  RequestConfig config(request.model.config_path, options.session.machine.fs, options.session.machine.env);
  auto settings = resolve_provider_config(request.model, config);
  if (!settings) return refuse(protocol::kInvalidRequest, settings.error());

  std::optional<std::filesystem::path> sessions_dir;
  std::optional<std::filesystem::path> images_dir;
  if (request.sessions_dir) sessions_dir = *request.sessions_dir;
  if (request.images_dir) images_dir = *request.images_dir;
  const auto store = session::SessionStore::open(std::move(sessions_dir), std::move(images_dir), options.session);
  auto messages = store.load(request.session_id);
  if (!messages) return refuse(protocol::kFailed, "failed to load session: " + messages.error().message);
  if (messages->empty()) return refuse(protocol::kInvalidRequest, "session is empty, nothing to compact");

  compaction::CompactionConfig compaction_config;
  compaction_config.summarizer = make_summarizer(std::move(*settings), options.http, options.session.machine.clock);
  compaction_config.context_window = request.context_window;
  const auto previous = load_previous_summary(store, request.session_id);
  const std::string system_prompt = resolve_system_prompt(request.model, config);
  auto result = compaction::compact(*messages, system_prompt, previous, compaction_config,
                                    compaction::CompactionReason::Threshold, options.end);
  if (!result) {
    // Ended with the server: answered as every request it cancels is.
    if (options.end && options.end->is_cancelled()) {
      return std::unexpected(Refusal{protocol::kFailed, result.error(), true});
    }
    return refuse(protocol::kFailed, "compaction failed: " + result.error());
  }

  // The store stamps the time of saving.
  session::CompactionData record{result->summary, result->compacted_count, std::nullopt};
  if (auto saved = store.save_compaction(request.session_id, record, options.cancel); !saved) {
    if (saved.error().kind == session::SessionError::Kind::kCancelled) {
      return std::unexpected(Refusal{protocol::kFailed, saved.error().message, true});
    }
    return refuse(protocol::kFailed, "failed to save compaction: " + saved.error().message);
  }
  return CompactOutcome{result->compacted_count, result->messages.size(), result->summary.size()};
}

}  // namespace vantorel::agent
