#include "core/handler/agent/chat.h"

#include <optional>
#include <string>
#include <utility>

#include "agent/chat_run.h"
#include "agent/event_json.h"
#include "agent/tool_rpc.h"
#include "base/json_size.h"
#include "base/text.h"
#include "core/handler/params.h"
#include "protocol/event.h"
#include "protocol/line_sender.h"

namespace vantorel::core::handler {

namespace {

// The final response, {"end_reason", "error", "messages", "session_id"},
// written as the tree of it would be but without one: each message is made
// a tree, written and freed in turn, into room made once for the whole
// line, so that the conversation is held whole only once beside its text.
std::string final_response_line(const std::optional<std::string>& id, agent::ChatOutcome& outcome) {
  const std::string reason(agent::to_string(outcome.reason));
  std::size_t size = 64 + reason.size() + outcome.session_id.size() * 2;
  if (id) size += id->size() * 2;
  if (outcome.error) size += outcome.error->size() * 2;
  for (const auto& message : outcome.messages) size += base::dumped_size(Json(message)) + 1;
  std::string line;
  line.reserve(size);
  line += "{\"id\":";
  if (id) {
    base::append_dumped_string(line, *id);
  } else {
    line += "null";
  }
  line += ",\"result\":{\"end_reason\":";
  base::append_dumped_string(line, reason);
  line += ",\"error\":";
  if (outcome.error) {
    base::append_dumped_string(line, *outcome.error);
  } else {
    line += "null";
  }
  line += ",\"messages\":[";
  for (std::size_t i = 0; i < outcome.messages.size(); ++i) {
    if (i > 0) line += ',';
    base::append_dump(line, Json(outcome.messages[i]));
    outcome.messages[i] = ai::types::Message{};
  }
  outcome.messages.clear();
  line += "],\"session_id\":";
  base::append_dumped_string(line, outcome.session_id);
  line += "}}";
  return line;
}

// The request's last lines after its run, or after none: "error" or "done",
// then the final response when asked for (its messages taken from the
// outcome as they are written).
std::vector<std::string> closing_lines(const std::optional<std::string>& id, agent::ChatOutcome& outcome,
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
  lines.push_back(final_response_line(id, outcome));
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
