#include "core/handler/agent/compact.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json_member.h"
#include "base/log.h"
#include "compaction/compact.h"
#include "core/handler/session/methods.h"
#include "protocol/event.h"

namespace vantorel::core::handler {

Read<CompactParams> read_compact_params(const Request& request) {
  auto params = require_params(request);
  if (!params) return std::unexpected(std::move(params.error()));
  const base::Json& json = params->get();
  auto session_id = required_string(request, "session_id");
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  CompactParams out;
  out.session_id = std::move(*session_id);
  out.model = agent::ModelSelection::read(json);
  out.context_window = agent::read_context_window(json);
  return out;
}

void agent_compact(Request request, const RouterContext& context) {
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
  agent::RequestConfig config(params->model.config_path, *context.services->fs);
  auto settings = agent::resolve_provider_config(params->model, config);
  if (!settings) {
    fail(kInvalidRequest, settings.error());
    return;
  }

  // The store of "sessions_dir" and "images_dir", as every session method
  // opens it.
  const session::SessionStore store = open_session_store(request, context);
  auto messages = store.load(params->session_id);
  if (!messages) {
    fail(kFailed, "failed to load session: " + messages.error().message);
    return;
  }
  if (messages->empty()) {
    fail(kInvalidRequest, "session is empty, nothing to compact");
    return;
  }

  compaction::CompactionConfig compaction_config;
  compaction_config.summarizer =
      agent::make_summarizer(std::move(*settings), context.services->http, *context.services->clock);
  compaction_config.context_window = params->context_window;

  // An unreadable record counts as none: the run then summarises from scratch.
  std::optional<compaction::PreviousSummary> previous;
  if (auto stored = store.load_compaction(params->session_id)) {
    if (*stored) previous = compaction::PreviousSummary{(*stored)->summary, (*stored)->covered_message_count};
  } else {
    base::log::debug("agent", "stored compaction record unreadable", {{"error", stored.error().message}});
  }

  const std::string system_prompt = agent::resolve_system_prompt(params->model, config);
  auto result = compaction::compact(*messages, system_prompt, previous, compaction_config,
                                    compaction::CompactionReason::Threshold);
  if (!result) {
    fail(kFailed, "compaction failed: " + result.error());
    return;
  }

  // A summary that was not stored must not be reported as done: the host
  // would count on a record that does not exist. The store stamps the time
  // of saving.
  session::CompactionData record{result->summary, result->compacted_count, std::nullopt};
  if (auto saved = store.save_compaction(params->session_id, record); !saved) {
    fail(kFailed, "failed to save compaction: " + saved.error().message);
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

}  // namespace vantorel::core::handler
