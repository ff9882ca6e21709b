#include "core/handler/agent/compact.h"

#include <optional>
#include <string>
#include <utility>

#include "base/json_member.h"
#include "base/log.h"
#include "compaction/compact.h"
#include "core/handler/session/methods.h"
#include "protocol/event.h"

namespace vantorel::core::handler::agent {

using vantorel::agent::make_summarizer;
using vantorel::agent::read_context_window;
using vantorel::agent::resolve_provider_config;
using vantorel::agent::resolve_system_prompt;
using vantorel::compaction::CompactionConfig;
using vantorel::compaction::CompactionReason;
using vantorel::compaction::PreviousSummary;
using vantorel::session::CompactionData;
using vantorel::session::SessionStore;

Read<CompactParams> read_compact_params(const Request& request) {
  auto params = require_params(request);
  if (!params) return std::unexpected(std::move(params.error()));
  const base::Json& json = params->get();
  auto session_id = required_string(request, "session_id");
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  CompactParams out;
  out.session_id = std::move(*session_id);
  out.model = ModelSelection::read(json);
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
  RequestConfig config(params->model.config_path, *context.services->fs);
  auto settings = resolve_provider_config(params->model, config);
  if (!settings) {
    fail(kInvalidRequest, settings.error());
    return;
  }

  // The store of "sessions_dir" and "images_dir", as every session method
  // opens it.
  const SessionStore store = handler::session::resolve_store(request, context);
  auto messages = store.load(params->session_id);
  if (!messages) {
    fail(kFailed, "failed to load session: " + messages.error().message);
    return;
  }
  if (messages->empty()) {
    fail(kInvalidRequest, "session is empty, nothing to compact");
    return;
  }

  CompactionConfig compaction;
  compaction.summarizer = make_summarizer(std::move(*settings), context.services->http, *context.services->clock);
  compaction.context_window = params->context_window;

  // An unreadable record counts as none: the run then summarises from scratch.
  std::optional<PreviousSummary> previous;
  if (auto stored = store.load_compaction(params->session_id)) {
    if (*stored) previous = PreviousSummary{(*stored)->summary, (*stored)->covered_message_count};
  } else {
    base::log::debug("agent", "stored compaction record unreadable", {{"error", stored.error().message}});
  }

  const std::string system_prompt = resolve_system_prompt(params->model, config);
  auto result =
      vantorel::compaction::compact(*messages, system_prompt, previous, compaction, CompactionReason::Threshold);
  if (!result) {
    fail(kFailed, "compaction failed: " + result.error());
    return;
  }

  // A summary that was not stored must not be reported as done: the host
  // would count on a record that does not exist. The store stamps the time
  // of saving.
  CompactionData record{result->summary, result->compacted_count, std::nullopt};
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

}  // namespace vantorel::core::handler::agent
