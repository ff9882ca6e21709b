#include "core/handler/agent/chat.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agent/agent_loop.h"
#include "agent/event_json.h"
#include "agent/final_reply_fallback.h"
#include "agent/loop_config.h"
#include "agent/tool_checks.h"
#include "agent/types.h"
#include "ai/provider.h"
#include "base/channel.h"
#include "base/json_member.h"
#include "base/log.h"
#include "base/text.h"
#include "core/handler/agent/compact.h"
#include "core/handler/agent/resolve.h"
#include "core/handler/params.h"
#include "core/handler/tool_registry.h"
#include "hooks/discovery.h"
#include "hooks/execution.h"
#include "protocol/event.h"
#include "protocol/line_sender.h"
#include "session/store.h"
#include "tools/guard.h"
#include "tools/policy/engine.h"
#include "tools/profile_guarded_tool.h"

namespace vantorel::core::handler::agent {

namespace {

namespace va = vantorel::agent;
using ai::types::Message;
using va::AgentEndReason;
using va::AgentEvent;
using ToolPtr = std::shared_ptr<const tools::types::Tool>;

constexpr std::uint32_t kDefaultMaxTurns = 64;
constexpr std::uint32_t kReserveTokens = 16384;
constexpr std::uint32_t kKeepRecentTokens = 20000;
constexpr const char* kDefaultBlockedProfileName = "interactive-chat";
// Events of a run waiting for the forwarder before the run itself waits.
constexpr std::size_t kQueuedEvents = 256;

class BrokerCalls final : public va::ToolRpcCalls {
 public:
  explicit BrokerCalls(std::shared_ptr<const va::ToolRpcBroker> broker) : broker_(std::move(broker)) {}

  Call begin_call() const override {
    auto entered = broker_->begin_call();
    Call call{std::move(entered.id), std::move(entered.completion), std::move(entered.progress)};
    call.wake = entered.wake;  // the broker's entry bumps this very wake-up
    return call;
  }
  bool forget(const std::string& call_id) const override { return broker_->forget(call_id); }
  void send_line(std::string line) const override { broker_->outbound().send(std::move(line)); }

 private:
  std::shared_ptr<const va::ToolRpcBroker> broker_;
};

// A boolean member, else `fallback`.
bool bool_member(const Json& params, std::string_view key, bool fallback) {
  const Json* value = base::any_member(params, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// "max_turns": an integer from 0 to 4294967295, else the default.
std::uint32_t read_max_turns(const Json& params) {
  auto value = base::unsigned_member(params, "max_turns");
  if (!value || *value > 0xFFFFFFFFull) return kDefaultMaxTurns;
  return static_cast<std::uint32_t>(*value);
}

std::set<std::string, std::less<>> read_blocked_names(const Json& params) {
  std::set<std::string, std::less<>> names;
  const Json* list = base::any_member(params, "blocked_tool_names");
  if (!list || !list->is_array()) return names;
  for (const auto& item : *list) {
    if (item.is_string()) names.insert(item.get<std::string>());
  }
  return names;
}

// The "hook.started" / "hook.completed" lines of the request's hook runs;
// they go straight to the output channel.
hooks::HookEventSink hook_notifier(std::optional<std::string> id, protocol::LineSender output) {
  return [id = std::move(id), output = std::move(output)](const hooks::HookRuntimeEvent& event) {
    output.send(protocol::event_line(id, event.event_name(), event.data()));
  };
}

// The tool checks' access to the hooks engine: the request's entries,
// working directory and notifier.
va::ToolHookRunner tool_hook_runner(std::shared_ptr<const std::vector<hooks::HookDiscoveryEntry>> entries,
                                    std::string cwd, hooks::HookEventSink notifier, hooks::HookRunEnv env) {
  return [entries = std::move(entries), cwd = std::optional<std::string>(std::move(cwd)),
          notifier = std::move(notifier), env](va::ToolHookEvent event, std::string_view tool_name,
                                               const Json& payload) {
    const auto name = event == va::ToolHookEvent::PreToolUse ? hooks::HookEventName::PreToolUse
                                                             : hooks::HookEventName::PostToolUse;
    auto outcome = hooks::run_hooks_for_event(*entries, name, tool_name, cwd, payload, notifier, std::nullopt, env);
    return va::ToolHookOutcome{outcome.blocked, std::move(outcome.block_reason), std::move(outcome.updated_input)};
  };
}

// The ten built-in tools, or one bridge tool per host declaration; those
// the profile allows, each behind the profile's guard. With a policy, the
// built-in "write" and "edit" also meet its path rules: a run asks no one,
// so a Deny (a protected location) is the call's error result, worded as
// tool.execute words it, while Ask and Allow let the call run.
std::vector<ToolPtr> build_tools(const Request& request, const Json& params, const std::string& cwd,
                                 const std::string& workspace, const std::string& session_id,
                                 RuntimeProfile profile, const std::shared_ptr<const va::ToolRpcCalls>& calls,
                                 std::shared_ptr<const tools::policy::PolicyEngine> policy,
                                 base::ProcessRunner& runner, const base::Clock& clock,
                                 std::shared_ptr<tools::python_runtime::PythonRuntimeState> python_runtime,
                                 base::FileSystem* fs, net::HttpClient* http) {
  std::vector<ToolPtr> built;
  const Json* declared = base::any_member(params, "tools");
  const bool bridged = declared && declared->is_array();
  if (bridged) {
    for (const auto& entry : *declared) {
      if (auto tool = va::build_bridge_rpc_tool(entry, request.id, calls)) built.push_back(std::move(tool));
    }
  } else {
    built = tool::build_core_tools(cwd, std::nullopt, std::nullopt, nullptr, runner, clock, std::move(python_runtime),
                                   fs, http);
  }
  // The host's own tools are the host's to check.
  if (bridged) policy = nullptr;
  auto guard = std::make_shared<const tools::guard::ToolExecutionGuard>(
      std::filesystem::path(cwd), std::filesystem::path(workspace), profile);
  tools::ToolCallGuard check = [guard, policy, cwd, workspace, session_id](
                                   std::string_view name, const Json& arguments) -> std::expected<void, std::string> {
    if (auto checked = guard->validate(name, arguments); !checked) return checked;
    if (policy && (name == "write" || name == "edit")) {
      auto evaluation = policy->evaluate_for_session(name, arguments, session_id,
                                                     std::filesystem::path(workspace), std::filesystem::path(cwd));
      if (evaluation.decision == tools::policy::PolicyDecision::Deny) {
        return std::unexpected("Permission denied: " + (evaluation.reason.empty()
                                                            ? std::string("Tool execution requires confirmation")
                                                            : evaluation.reason));
      }
    }
    return {};
  };
  std::vector<ToolPtr> kept;
  for (auto& tool : built) {
    if (!protocol::allows_tool(profile, tool->name())) continue;
    kept.push_back(std::make_shared<tools::ProfileGuardedTool>(check, std::move(tool)));
  }
  return kept;
}

// What the loop's event sink shares with the handler: the channel's only
// sender and the reason of the loop's own "agent_end", which is kept here
// instead of being forwarded.
struct SinkState {
  std::mutex mutex;
  std::optional<base::Channel<AgentEvent>::Sender> sender;
  std::optional<AgentEndReason> end_reason;
};

va::EventSink make_sink(std::shared_ptr<SinkState> state) {
  return [state = std::move(state)](AgentEvent event) {
    std::lock_guard lock(state->mutex);
    if (const auto* end = event.get<AgentEvent::AgentEnd>()) {
      state->end_reason = end->reason;
      return;
    }
    // A receiver that has gone drops the event.
    if (state->sender) state->sender->send(std::move(event));
  };
}

// The closing lines and persistence of a run, once every event is out.
struct Completion {
  const std::optional<std::string>& id;
  const protocol::LineSender& output;
  const std::string& session_id;
  bool final_response = false;

  void event(const AgentEvent& event) const { output.send(base::dump(va::serialize_event(id, event))); }

  void response(AgentEndReason reason, const std::optional<std::string>& error,
                const std::vector<Message>& messages) const {
    if (!final_response) return;
    Json result = Json::object();
    result["end_reason"] = std::string(va::to_string(reason));
    result["error"] = error ? Json(*error) : Json(nullptr);
    result["messages"] = messages;
    result["session_id"] = session_id;
    output.send(Response::ok(id, std::move(result)).to_line());
  }
};

}  // namespace

std::shared_ptr<const va::ToolRpcCalls> broker_calls(std::shared_ptr<const va::ToolRpcBroker> broker) {
  return std::make_shared<const BrokerCalls>(std::move(broker));
}

void handle_chat(Request request, const RouterContext& context, bool final_response) {
  const std::optional<std::string> id = request.id;
  const protocol::LineSender& output = context.output;
  auto fail = [&](std::int32_t code, std::string_view message) {
    protocol::send_error_response(output, id, code, message);
  };

  // ---- Parameters, model and prompt --------------------------------------
  auto required = require_params(request);
  if (!required) {
    fail(kInvalidRequest, "missing params");
    return;
  }
  const Json& params = required->get();
  const std::optional<std::string> message = base::string_member(params, "message");
  const Json* given_messages = base::any_member(params, "messages");
  if (!message && !given_messages) {
    fail(kInvalidRequest, "missing params.message or params.messages");
    return;
  }

  const ModelSelection selection = ModelSelection::read(params);
  RequestConfig config(selection.config_path);
  auto settings = resolve_provider_config(selection, config);
  if (!settings) {
    fail(kInvalidRequest, settings.error());
    return;
  }
  const std::string system_prompt = resolve_system_prompt(selection, config);

  const std::string session_id = base::string_member(params, "session_id").value_or(base::uuid_v4());
  const Services& services = *context.services;
  std::optional<std::filesystem::path> sessions_dir;
  std::optional<std::filesystem::path> images_dir;
  if (auto dir = base::string_member(params, "sessions_dir")) sessions_dir = *dir;
  if (auto dir = base::string_member(params, "images_dir")) images_dir = *dir;
  const auto store = session::SessionStore::open(std::move(sessions_dir), std::move(images_dir),
                                                 session::Env{services.fs, services.clock});

  const std::uint32_t context_window = read_context_window(params);
  const bool compaction_enabled = bool_member(params, "compaction_enabled", true);
  const bool persist_session = bool_member(params, "persist_session", true);

  const std::string model = settings->model;
  auto provider = ai::provider::create_provider(*settings, services.http);
  auto summarizer = make_summarizer(*settings, services.http);

  // An unreadable record counts as none, as for "agent.compact".
  std::optional<compaction::PreviousSummary> existing;
  if (!given_messages) {
    if (auto stored = store.load_compaction(session_id); stored && *stored) {
      existing = compaction::PreviousSummary{(*stored)->summary, (*stored)->covered_message_count};
    }
  }
  std::optional<va::AgentCompactionConfig> compaction;
  if (compaction_enabled) {
    compaction.emplace();
    compaction->existing = std::move(existing);
    compaction->summarizer = std::move(summarizer);
    compaction->covered_base = 0;
    compaction->context_window = context_window;
    compaction->reserve_tokens = kReserveTokens;
    compaction->keep_recent_tokens = kKeepRecentTokens;
    compaction->enabled = true;
  }

  // ---- Hooks and tools -----------------------------------------------------
  const std::string cwd = resolve_cwd(request);
  auto entries = std::make_shared<const std::vector<hooks::HookDiscoveryEntry>>(
      hooks::discover_hook_entries(selection.config_path, cwd));
  const hooks::HookEventSink notifier = hook_notifier(id, output);
  const hooks::HookRunEnv hook_env{services.clock, services.processes};

  std::shared_ptr<const va::ToolRpcBroker> broker = services.tool_rpc;
  if (!broker) broker = std::make_shared<const va::ToolRpcBroker>(output);
  const std::string workspace = resolve_workspace(request).value_or(cwd);
  auto tools = build_tools(request, params, cwd, workspace, session_id, context.profile, broker_calls(broker),
                           services.policy, *services.processes, *services.clock, services.python_runtime,
                           services.fs, services.http.get());

  // ---- History, session hooks, user message ------------------------------
  std::vector<Message> history;
  if (given_messages) {
    auto read = ai::types::messages_from_json(*given_messages);
    if (!read) {
      fail(kInvalidRequest, "invalid params.messages: " + read.error());
      return;
    }
    history = std::move(*read);
  } else {
    auto loaded = store.load(session_id);
    if (!loaded) {
      fail(kFailed, "failed to load session history: " + loaded.error().message);
      return;
    }
    history = std::move(*loaded);
  }

  const std::string cwd_text = base::lossy_utf8(cwd);
  const std::string source = given_messages || !history.empty() ? "resume" : "startup";
  const bool stored_history = !given_messages && !history.empty();
  const Json start_input = {{"cwd", cwd_text},
                            {"hook_event_name", "SessionStart"},
                            {"model", model},
                            {"session_id", session_id},
                            {"source", source}};
  auto started = hooks::run_hooks_for_event(*entries, hooks::HookEventName::SessionStart, source, cwd, start_input,
                                            notifier, std::nullopt, hook_env);
  if (started.blocked) {
    fail(kFailed, started.block_reason.value_or("session start blocked by hook"));
    return;
  }

  if (message) {
    const Json prompt_input = {{"cwd", cwd_text},
                               {"hook_event_name", "UserPromptSubmit"},
                               {"model", model},
                               {"prompt", *message},
                               {"session_id", session_id}};
    auto submitted = hooks::run_hooks_for_event(*entries, hooks::HookEventName::UserPromptSubmit, std::nullopt, cwd,
                                                prompt_input, notifier, std::nullopt, hook_env);
    if (submitted.blocked) {
      fail(kFailed, submitted.block_reason.value_or("user prompt blocked by hook"));
      return;
    }
    Message user = Message::user(*message);
    if (persist_session) {
      if (auto stored = store.append(session_id, user); !stored) {
        fail(kFailed, "failed to persist user message: " + stored.error().message);
        return;
      }
    }
    history.push_back(std::move(user));
  }

  // ---- Checks and the run's configuration ---------------------------------
  va::FinalReplyFallbackParams fallback{base::string_member(params, "fallback_empty_reply"),
                                        base::string_member(params, "fallback_max_turns_reply"),
                                        base::string_member(params, "fallback_blocked_explicit_reply")};
  auto blocked_names = read_blocked_names(params);

  va::AgentLoopConfig run;
  if (!blocked_names.empty()) {
    run.before_tool_hooks.push_back(va::build_capability_block_hook(
        std::move(blocked_names),
        base::string_member(params, "blocked_tool_profile_name").value_or(kDefaultBlockedProfileName)));
  }
  if (!entries->empty()) {
    const va::ToolHookContext hook_context{std::filesystem::path(cwd), session_id, model};
    auto runner = tool_hook_runner(entries, cwd, notifier, hook_env);
    run.before_tool_hooks.push_back(va::build_runtime_pre_tool_hook(runner, hook_context));
    run.after_tool_hooks.push_back(va::build_runtime_post_tool_hook(runner, hook_context));
  }
  run.provider = std::move(provider);
  run.model = model;
  run.system_prompt = system_prompt;
  run.messages = std::move(history);
  run.tools = std::move(tools);
  run.compaction = std::move(compaction);
  run.max_turns = read_max_turns(params);
  run.enable_auto_extend_max_turns = bool_member(params, "enable_auto_extend_max_turns", false);
  run.cancel_token = context.cancel.value_or(base::CancellationToken());
  run.clock = services.clock;

  // ---- The run, its events forwarded by a thread of its own ---------------
  // Bounded, and drained no faster than the host reads: a slow host holds
  // back the run and its model stream instead of piling events up here.
  auto [event_tx, event_rx] = base::Channel<AgentEvent>::make_bounded(kQueuedEvents);
  auto sink_state = std::make_shared<SinkState>();
  sink_state->sender.emplace(std::move(event_tx));
  run.on_event = make_sink(sink_state);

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

  va::AgentRunResult result = va::agent_loop(std::move(run));
  std::optional<AgentEndReason> loop_reason;
  {
    // The channel closes with its only sender; the forwarder then drains
    // what is queued and ends, so no event of the run follows the lines
    // below.
    std::lock_guard lock(sink_state->mutex);
    sink_state->sender.reset();
    loop_reason = sink_state->end_reason;
  }
  forwarder.join();

  const Completion done{id, output, session_id, final_response};
  if (result.error) {
    const AgentEndReason reason = loop_reason.value_or(AgentEndReason::error);
    done.event(AgentEvent{AgentEvent::AgentEnd{reason, result.error}});
    output.send(protocol::event_line(id, "error", Json{{"message", *result.error}, {"session_id", session_id}}));
    done.response(reason, result.error, {});
    return;
  }

  const AgentEndReason reason = loop_reason.value_or(AgentEndReason::completed);
  std::vector<Message> messages = std::move(result.messages);
  std::vector<Message> run_messages = std::move(result.appended);
  if (auto reply = va::maybe_append_final_reply_fallback(messages, reason, fallback)) {
    done.event(AgentEvent{AgentEvent::MessageComplete{*reply}});
    run_messages.push_back(std::move(*reply).into_message());
  }
  done.event(AgentEvent{AgentEvent::AgentEnd{reason, std::nullopt}});

  // The run is stored from what it appended, never from the final list,
  // which a compaction may have cut. The record's count indexes the stored
  // messages (history, user message, run messages), so it is written only
  // for a run that started from the stored history.
  if (persist_session) {
    if (!run_messages.empty()) {
      // A session stored before the run that has no file now was deleted
      // while the run went on: it is not made again.
      const bool stored_before = message.has_value() || stored_history;
      if (auto saved = store.append_all(session_id, run_messages, nullptr, stored_before); !saved) {
        base::log::error("vantorel_core::agent", "failed to store the run's messages",
                         {{"error", saved.error().message}});
      }
    }
    if (!given_messages && result.covered_count > 0 && result.summary) {
      session::CompactionData record{*result.summary, result.covered_count, std::nullopt};
      if (auto saved = store.save_compaction(session_id, record); !saved) {
        base::log::error("vantorel_core::agent", "failed to store the run's compaction record",
                         {{"error", saved.error().message}});
      }
    }
  }

  output.send(protocol::event_line(
      id, "done", Json{{"end_reason", std::string(va::to_string(reason))}, {"session_id", session_id}}));
  done.response(reason, std::nullopt, messages);
}

}  // namespace vantorel::core::handler::agent
