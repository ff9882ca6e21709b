#include "core/handler/agent/compact.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json_member.h"
#include "base/log.h"
#include "core/handler/agent/resolve.h"
#include "core/handler/agent/send_error.h"

namespace vantorel::core::handler::agent {

namespace {

constexpr std::uint32_t kDefaultContextWindow = 128000;
constexpr std::uint32_t kSummaryMaxTokens = 4096;
constexpr const char* kSummarizerSystemPrompt = "You are a summarization assistant.";

CompactionConfig compaction_config(Summarizer summarizer, std::uint32_t context_window) {
  CompactionConfig config;
  config.summarizer = std::move(summarizer);
  config.trim_keep_recent_turns = 2;
  config.trim_max_chars = 4000;
  config.trim_preview_chars = 200;
  config.context_window = context_window;
  config.reserve_tokens = 16384;
  config.keep_recent_tokens = 20000;
  config.enabled = true;
  return config;
}

}  // namespace

std::uint32_t read_context_window(const base::Json& params) {
  if (!params.is_object()) return kDefaultContextWindow;
  auto it = params.find("context_window");
  if (it == params.end()) return kDefaultContextWindow;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  }
  return kDefaultContextWindow;  // negative, fractional (64000.0 included) or not a number
}

Summarizer make_summarizer(ai::provider::ProviderConfig settings) {
  return [settings = std::move(settings)](const std::string& prompt) -> std::expected<std::string, std::string> {
    auto client = ai::provider::create_provider(settings);
    ai::types::StreamOptions options;
    options.model = settings.model;
    options.messages = {ai::types::Message::user(prompt)};
    options.system = kSummarizerSystemPrompt;
    options.max_tokens = kSummaryMaxTokens;
    auto reply = client->complete(std::move(options));
    if (!reply) return std::unexpected(reply.error().to_string());
    std::string text;
    for (const auto& block : reply->content) {
      if (const auto* t = std::get_if<ai::types::ContentBlock::Text>(&block.value)) text += t->text;
    }
    if (text.empty()) return std::unexpected("summarizer returned empty result");
    return text;
  };
}

void handle_compact(const Request& request, const stdio::OutputSender& sender) {
  const auto& id = request.id;
  if (!request.params) {
    send_error_response(sender, id, kInvalidRequest, "missing params");
    return;
  }
  const base::Json& params = *request.params;
  auto session_id = base::string_member(params, "session_id");
  if (!session_id) {
    send_error_response(sender, id, kInvalidRequest, "missing params.session_id");
    return;
  }
  auto settings = resolve_provider_config(params);
  if (!settings) {
    send_error_response(sender, id, kInvalidRequest, settings.error());
    return;
  }

  const CompactionServices services = compaction_services();
  auto store = services.open_store(SessionStoreLocation{base::string_member(params, "sessions_dir"),
                                                        base::string_member(params, "images_dir")});
  auto messages = store->load(*session_id);
  if (!messages) {
    send_error_response(sender, id, kFailed, "failed to load session: " + messages.error());
    return;
  }
  if (messages->empty()) {
    send_error_response(sender, id, kInvalidRequest, "session is empty, nothing to compact");
    return;
  }

  CompactionConfig config = compaction_config(make_summarizer(std::move(*settings)), read_context_window(params));

  // An unreadable record counts as none: the run then summarises from scratch.
  std::optional<PreviousSummary> previous;
  if (auto stored = store->load_compaction(*session_id)) {
    if (*stored) previous = PreviousSummary{(*stored)->summary, (*stored)->covered_message_count};
  } else {
    base::log::debug("agent", "stored compaction record unreadable", {{"error", stored.error()}});
  }

  const std::string system_prompt = resolve_system_prompt(params);
  auto result = services.make_compactor()->compact(*messages, system_prompt, previous, config,
                                                   CompactionReason::Threshold);
  if (!result) {
    send_error_response(sender, id, kFailed, "compaction failed: " + result.error());
    return;
  }

  // A summary that was not stored must not be reported as done: the host
  // would count on a record that does not exist.
  CompactionData record{result->summary, result->compacted_count, std::nullopt};
  if (auto saved = store->save_compaction(*session_id, record); !saved) {
    send_error_response(sender, id, kFailed, "failed to save compaction: " + saved.error());
    return;
  }

  base::Json line = base::Json::object();
  line["id"] = id ? base::Json(*id) : base::Json(nullptr);
  line["result"] = base::Json{{"compacted_message_count", result->compacted_count},
                              {"recent_message_count", result->messages.size()},
                              {"session_id", *session_id},
                              {"summary_length", result->summary.size()}};
  sender.send(base::dump(line));
}

}  // namespace vantorel::core::handler::agent
