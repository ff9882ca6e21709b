#include "core/handler/agent/chat.h"

#include <optional>
#include <string>
#include <utility>

#include "agent/chat_run.h"
#include "agent/event_json.h"
#include "agent/tool_rpc.h"
#include "base/text.h"
#include "core/handler/params.h"
#include "protocol/event.h"
#include "protocol/line_sender.h"

namespace vantorel::core::handler {

namespace {

// The request's last lines after its run, or after none: "error" or "done",
// then the final response when asked for.
std::vector<std::string> closing_lines(const std::optional<std::string>& id, const agent::ChatOutcome& outcome,
                                       bool final_response) {
  std::vector<std::string> lines;
  const std::string reason(agent::to_string(outcome.reason));
  if (outcome.error) {
    lines.push_back(
        protocol::event_line(id, "error", Json{{"message", *outcome.error}, {"session_id", outcome.session_id}}));
  } else {
    lines.push_back(protocol::event_line(id, "done", Json{{"end_reason", reason}, {"session_id", outcome.session_id}}));
  }
  if (!final_response) return lines;
  Json result = Json::object();
  result["end_reason"] = reason;
  result["error"] = outcome.error ? Json(*outcome.error) : Json(nullptr);
  result["messages"] = outcome.messages;
  result["session_id"] = outcome.session_id;
  lines.push_back(Response::ok(id, std::move(result)).to_line());
  return lines;
}

}  // namespace

std::vector<std::string> cancelled_chat_ending(const std::optional<std::string>& id,
                                               std::optional<std::string> session_id, bool final_response) {
  agent::ChatOutcome outcome;
  outcome.reason = agent::AgentEndReason::aborted;
  outcome.session_id = session_id ? std::move(*session_id) : base::uuid_v4();
  std::vector<std::string> lines{
      agent::event_line_text(id, agent::AgentEvent{agent::AgentEvent::AgentEnd{outcome.reason, std::nullopt}})};
  for (std::string& line : closing_lines(id, outcome, final_response)) lines.push_back(std::move(line));
  return lines;
}

void agent_chat(Request request, const RouterContext& context, bool final_response) {
  const std::optional<std::string> id = request.id;
  const protocol::LineSender& output = context.output;
  // A request that is no run is refused as such, cancelled or not.
  auto required = require_params(request);
  if (!required) return protocol::send_error_response(output, id, kInvalidRequest, "missing params");
  auto chat = agent::ChatRequest::read(required->get());
  if (!chat) return protocol::send_error_response(output, id, kInvalidRequest, chat.error());
  if (context.cancel && context.cancel->is_cancelled()) {
    for (std::string& line : cancelled_chat_ending(id, request.param_string("session_id"), final_response)) {
      output.send(std::move(line));
    }
    return;
  }
  const Services& services = *context.services;
  chat->cwd = resolve_cwd(request);

  agent::ChatOptions options(services.machine());
  options.sessions = services.sessions.get();
  // The "hook.started" / "hook.completed" lines go straight to the output.
  options.hook_notifier = [id, output](const hooks::HookRuntimeEvent& event) {
    output.send(protocol::event_line(id, event.event_name(), event.data()));
  };
  options.http = services.http;
  options.python_runtime = services.python_runtime;
  options.tool_rpc = services.tool_rpc ? services.tool_rpc : std::make_shared<const agent::ToolRpcBroker>(output);
  options.request_id = id;
  options.policy = services.policy;
  options.profile = context.profile;
  options.cancel = context.cancel.value_or(base::CancellationToken());
  // Later requests of the session wait until the prompt is stored.
  options.on_first_store = context.release_turn;

  // The run's event lines are written on the thread that emits them (the
  // run's, or a tool's for its updates), paced by the output channel; the
  // stream is closed when the run returns, so the closing lines follow
  // every event of the run.
  // "agent_end" begins the run's answer: a run the server answered already
  // (abandoned at its end) writes none of its closing lines.
  auto events = std::make_shared<protocol::PacedLineSender>(output, *services.clock);
  options.on_event = [events, id, context](const agent::AgentEvent& event) {
    if (event.get<agent::AgentEvent::AgentEnd>() && !context.may_answer()) return events->close();
    events->send([&] { return agent::event_line_text(id, event); });
  };

  agent::ChatOutcome outcome = agent::run_chat(std::move(*chat), std::move(options));
  events->close();

  if (!context.may_answer()) return;
  if (outcome.refused) {
    return protocol::send_error_response(output, id, outcome.refused->code, outcome.refused->message);
  }
  for (std::string& line : closing_lines(id, outcome, final_response)) output.send(std::move(line));
}

}  // namespace vantorel::core::handler
