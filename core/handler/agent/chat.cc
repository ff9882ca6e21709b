#include "core/handler/agent/chat.h"

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "agent/chat_run.h"
#include "agent/event_json.h"
#include "base/channel.h"
#include "core/handler/params.h"
#include "core/handler/tool_registry.h"
#include "hooks/discovery.h"
#include "protocol/event.h"
#include "protocol/line_sender.h"

namespace vantorel::core::handler::agent {

namespace {

namespace va = vantorel::agent;
using va::AgentEvent;

// Events of a run waiting for the forwarder before the run itself waits.
constexpr std::size_t kQueuedEvents = 256;

// The run's sink: the channel's only sender, dropped once the run is over.
struct SinkState {
  std::mutex mutex;
  std::optional<base::Channel<AgentEvent>::Sender> sender;
};

}  // namespace

void handle_chat(Request request, const RouterContext& context, bool final_response) {
  const std::optional<std::string> id = request.id;
  const protocol::LineSender& output = context.output;
  const Services& services = *context.services;
  auto required = require_params(request);
  if (!required) return protocol::send_error_response(output, id, kInvalidRequest, "missing params");
  auto chat = va::ChatRequest::read(required->get());
  if (!chat) return protocol::send_error_response(output, id, kInvalidRequest, chat.error());
  chat->cwd = resolve_cwd(request);

  va::ChatEnv env;
  env.session = services.session_env();
  env.hook_entries = std::make_shared<const std::vector<hooks::HookDiscoveryEntry>>(
      hooks::discover_hook_entries(chat->model.config_path, *chat->cwd));
  // The "hook.started" / "hook.completed" lines go straight to the output.
  env.hook_notifier = [id, output](const hooks::HookRuntimeEvent& event) {
    output.send(protocol::event_line(id, event.event_name(), event.data()));
  };
  env.hook_run = hooks::HookRunEnv{services.clock, services.processes};
  env.http = services.http;
  env.builtin_tools = [&services](const std::string& cwd) {
    return tool::build_core_tools(cwd, std::nullopt, std::nullopt, nullptr, *services.processes, *services.clock,
                                  services.python_runtime, services.fs, services.http.get(),
                                  services.background.get());
  };
  env.tool_rpc = services.tool_rpc ? services.tool_rpc : std::make_shared<const va::ToolRpcBroker>(output);
  env.request_id = id;
  env.policy = services.policy;
  env.profile = context.profile;
  env.clock = services.clock;
  env.cancel = context.cancel.value_or(base::CancellationToken());

  // Bounded, and drained no faster than the host reads: a slow host holds
  // back the run and its model stream instead of piling events up here.
  auto [event_tx, event_rx] = base::Channel<AgentEvent>::make_bounded(kQueuedEvents);
  auto sink = std::make_shared<SinkState>();
  sink->sender.emplace(std::move(event_tx));
  env.on_event = [sink](AgentEvent event) {
    std::lock_guard lock(sink->mutex);
    if (sink->sender) sink->sender->send(std::move(event));  // a receiver that has gone drops it
  };
  std::thread forwarder([rx = event_rx, id, out = output]() {
    for (;;) {
      auto burst = rx.receive_all();
      if (burst.empty()) return;  // every sender gone and nothing left
      for (const auto& event : burst) {
        out.wait_until_below(protocol::kMaxQueuedOutputBytes);
        out.send(base::dump(va::serialize_event(id, event)));
      }
    }
  });

  va::ChatOutcome outcome = va::run_chat(std::move(*chat), std::move(env));
  {
    // The channel closes with its only sender; the forwarder then drains
    // what is queued and ends, so every event precedes the lines below.
    std::lock_guard lock(sink->mutex);
    sink->sender.reset();
  }
  forwarder.join();

  if (outcome.refused) {
    return protocol::send_error_response(output, id, outcome.refused->code, outcome.refused->message);
  }
  const std::string reason(va::to_string(outcome.reason));
  if (outcome.error) {
    output.send(protocol::event_line(id, "error", Json{{"message", *outcome.error}, {"session_id", outcome.session_id}}));
  } else {
    output.send(protocol::event_line(id, "done", Json{{"end_reason", reason}, {"session_id", outcome.session_id}}));
  }
  if (!final_response) return;
  Json result = Json::object();
  result["end_reason"] = reason;
  result["error"] = outcome.error ? Json(*outcome.error) : Json(nullptr);
  result["messages"] = outcome.messages;
  result["session_id"] = outcome.session_id;
  output.send(Response::ok(id, std::move(result)).to_line());
}

}  // namespace vantorel::core::handler::agent
