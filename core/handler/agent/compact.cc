#include "core/handler/agent/compact.h"

#include <string>
#include <utility>

#include "agent/compact_session.h"
#include "core/handler/cancelable.h"
#include "core/handler/params.h"
#include "protocol/event.h"

namespace vantorel::core::handler {

namespace {

Read<agent::CompactRequest> read_compact_request(const Request& request) {
  auto params = require_params(request);
  if (!params) return std::unexpected(std::move(params.error()));
  const base::Json& json = params->get();
  auto session_id = required_string(request, "session_id");
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  agent::CompactRequest out;
  out.session_id = std::move(*session_id);
  out.model = agent::ModelSelection::read(json);
  out.context_window = agent::read_context_window(json);
  out.sessions_dir = request.param_string("sessions_dir");
  out.images_dir = request.param_string("images_dir");
  return out;
}

}  // namespace

void agent_compact(Request request, const RouterContext& context) {
  const auto& id = request.id;
  auto compact = read_compact_request(request);
  if (!compact) {
    return protocol::send_error_response(context.output, id, kInvalidRequest, compact.error().error->message);
  }
  // Cancelled before it began (while it waited for a thread, for its
  // session's lock, or at the end of the input): it changes nothing.
  if (context.cancel && context.cancel->is_cancelled()) {
    return protocol::send_error_response(context.output, id, kFailed, kRequestCancelled);
  }
  const Services& services = *context.services;
  auto outcome = agent::compact_session(*compact, agent::CompactOptions{services.session_options(), services.http,
                                                                        context.cancel_token(), context.server_end});
  // Answered by the server already when it abandoned the compaction at its end.
  if (!context.may_answer()) return;
  if (!outcome) {
    const std::string& message = outcome.error().cancelled ? std::string(kRequestCancelled) : outcome.error().message;
    return protocol::send_error_response(context.output, id, outcome.error().code, message);
  }

  base::Json result = {{"compacted_message_count", outcome->compacted_message_count},
                       {"recent_message_count", outcome->recent_message_count},
                       {"session_id", compact->session_id},
                       {"summary_length", outcome->summary_length}};
  context.output.send(Response::ok(id, std::move(result)).to_line());
}

}  // namespace vantorel::core::handler
