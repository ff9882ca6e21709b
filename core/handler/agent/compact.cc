#include "core/handler/agent/compact.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json_member.h"
#include "base/log.h"
#include "protocol/event.h"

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

Summarizer make_summarizer(ai::provider::ProviderConfig settings, std::shared_ptr<net::HttpClient> http) {
  return [settings = std::move(settings), http = std::move(http)](
             const std::string& prompt,
             const std::optional<base::CancellationToken>& cancel) -> std::expected<std::string, std::string> {
    auto client = ai::provider::create_provider(settings, http);
    ai::types::StreamOptions options;
    options.model = settings.model;
    options.messages = {ai::types::Message::user(prompt)};
    options.system = kSummarizerSystemPrompt;
    options.max_tokens = kSummaryMaxTokens;
    options.cancel_token = cancel;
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

Read<CompactParams> read_compact_params(const Request& request) {
  auto params = require_params(request);
  if (!params) return std::unexpected(std::move(params.error()));
  const base::Json& json = params->get();
  auto session_id = required_string(request, "session_id");
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  CompactParams out;
  out.session_id = std::move(*session_id);
  out.model = ModelSelection::read(json);
  out.location = SessionStoreLocation{base::string_member(json, "sessions_dir"), base::string_member(json, "images_dir")};
  out.context_window = read_context_window(json);
  return out;
}

void handle_compact(Request request, const RouterContext& context) {
  const auto& id = request.id;
  const protocol::LineSender& sender = context.output;
  auto fail = [&](std::int32_t code, std::string_view message) {
    protocol::send_error_response(sender, id, code, message);
  };
  auto params = read_compact_params(request);
  if (!params) {
    fail(kInvalidRequest, params.error().error->message);
    return;
  }
  // One load of the configuration serves both the provider and the prompt.
  RequestConfig config(params->model.config_path);
  auto settings = resolve_provider_config(params->model, config);
  if (!settings) {
    fail(kInvalidRequest, settings.error());
    return;
  }

  const CompactionServices& services = context.services->compaction;
  auto store = services.open_store(params->location);
  auto messages = store->load(params->session_id);
  if (!messages) {
    fail(kFailed, "failed to load session: " + messages.error());
    return;
  }
  if (messages->empty()) {
    fail(kInvalidRequest, "session is empty, nothing to compact");
    return;
  }

  CompactionConfig compaction = compaction_config(make_summarizer(std::move(*settings), context.services->http), params->context_window);

  // An unreadable record counts as none: the run then summarises from scratch.
  std::optional<PreviousSummary> previous;
  if (auto stored = store->load_compaction(params->session_id)) {
    if (*stored) previous = PreviousSummary{(*stored)->summary, (*stored)->covered_message_count};
  } else {
    base::log::debug("agent", "stored compaction record unreadable", {{"error", stored.error()}});
  }

  const std::string system_prompt = resolve_system_prompt(params->model, config);
  auto result = services.make_compactor()->compact(*messages, system_prompt, previous, compaction,
                                                   CompactionReason::Threshold);
  if (!result) {
    fail(kFailed, "compaction failed: " + result.error());
    return;
  }

  // A summary that was not stored must not be reported as done: the host
  // would count on a record that does not exist.
  CompactionData record{result->summary, result->compacted_count, std::nullopt};
  if (auto saved = store->save_compaction(params->session_id, record); !saved) {
    fail(kFailed, "failed to save compaction: " + saved.error());
    return;
  }

  base::Json line = base::Json::object();
  line["id"] = base::or_null(id);
  line["result"] = base::Json{{"compacted_message_count", result->compacted_count},
                              {"recent_message_count", result->messages.size()},
                              {"session_id", params->session_id},
                              {"summary_length", result->summary.size()}};
  sender.send(base::dump(line));
}

}  // namespace vantorel::core::handler::agent
