#include "agent/chat_run.h"

#include <exception>
#include <filesystem>
#include <span>
#include <utility>

#include "agent/final_reply_fallback.h"
#include "agent/loop_config.h"
#include "agent/tool_checks.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/record.h"
#include "base/text.h"
#include "protocol/response.h"
#include "python/environment.h"
#include "session/store.h"
#include "tools/builtin.h"
#include "tools/policy/gate.h"

namespace vantorel::agent {

namespace {

namespace record = base::record;
using ai::types::Message;
using base::Json;
using ToolPtr = std::shared_ptr<const tools::types::Tool>;

constexpr const char* kDefaultBlockedProfileName = "interactive-chat";

// Any value, null included: its presence is what counts.
const record::ReadFn<std::optional<Json>> any_value =
    [](const record::Input& in) -> record::Result<std::optional<Json>> { return std::optional<Json>(in.json()); };

// Only an array counts.
const record::ReadFn<std::optional<Json>> array_value =
    [](const record::Input& in) -> record::Result<std::optional<Json>> {
  if (!in.json().is_array()) return std::unexpected(record::Error::custom("not an array"));
  return std::optional<Json>(in.json());
};

// The strings of an array; its other items are skipped.
const record::ReadFn<std::vector<std::string>> blocked_names =
    [](const record::Input& in) -> record::Result<std::vector<std::string>> {
  if (!in.json().is_array()) return std::unexpected(record::Error::custom("not an array"));
  std::vector<std::string> names;
  for (const auto& item : in.json()) {
    if (item.is_string()) names.push_back(item.get<std::string>());
  }
  return names;
};

// The hooks' access for the tool checks: the request's entries, working
// directory and notifier, and the run's token, whose cancel ends a running
// command.
ToolHookRunner tool_hook_runner(std::shared_ptr<const std::vector<hooks::HookDiscoveryEntry>> entries, std::string cwd,
                                hooks::HookEventSink notifier, base::CancellationToken cancel,
                                const base::Machine& machine) {
  return [entries = std::move(entries), cwd = std::optional<std::string>(std::move(cwd)),
          notifier = std::move(notifier), cancel = std::optional<base::CancellationToken>(std::move(cancel)),
          machine](ToolHookEvent event, std::string_view tool_name, const Json& payload) {
    const auto name =
        event == ToolHookEvent::PreToolUse ? hooks::HookEventName::PreToolUse : hooks::HookEventName::PostToolUse;
    auto outcome = hooks::run_hooks_for_event(*entries, name, tool_name, cwd, payload, notifier, cancel, machine);
    return ToolHookOutcome{outcome.blocked, std::move(outcome.block_reason), std::move(outcome.updated_input)};
  };
}

// The built-in tools, or one bridge tool per host declaration; those the
// profile allows, each behind the tool-call gate without consent
// (tools/policy/gate.h): a run asks no one, so with a policy a protected
// location of a built-in "write" or "edit" is the call's error result for the
// model to read, and the run goes on.
std::vector<ToolPtr> build_tools(const ChatRequest& request, const ChatOptions& options, const std::string& cwd,
                                 const std::string& workspace, const std::string& session_id) {
  const bool bridged = request.tools.has_value();
  tools::policy::GateSettings gate;
  gate.cwd = cwd;
  gate.workspace = workspace;
  gate.profile = options.profile;
  // The host's own tools are the host's to check.
  if (!bridged) gate.policy = options.policy;
  tools::ToolCallGuard check = tools::policy::ToolGate(std::move(gate)).as_check(session_id);
  if (!bridged) {
    tools::BuiltinToolsRequest wanted;
    wanted.cwd = cwd;
    // A run inside a prepared workspace does its Python work there, as
    // "tool.execute" does when told the workspace: every route of the
    // process tools and the terminal's environment use its .venv.
    wanted.python_workspace = python::enclosing_prepared_workspace(options.machine.fs, options.machine.env, cwd);
    wanted.profile = options.profile;
    wanted.python_runtime = options.python_runtime;
    wanted.host_set = false;
    wanted.check = std::move(check);
    return tools::build_builtin_tools(wanted, tools::ToolOptions{options.machine, options.http.get()});
  }
  std::vector<ToolPtr> built;
  for (const auto& entry : *request.tools) {
    if (auto tool = build_bridge_rpc_tool(entry, options.request_id, options.tool_rpc))
      built.push_back(std::move(tool));
  }
  return tools::keep_allowed(std::move(built), options.profile, check);
}

// The reason of the loop's own "agent_end", which the chat keeps instead of
// passing on: its closing event follows the fallback reply, if any.
struct EndSeen {
  base::Mutex mutex;
  std::optional<AgentEndReason> reason VANTOREL_GUARDED_BY(mutex);
};

class Chat {
 public:
  Chat(ChatRequest request, ChatOptions options) : request_(std::move(request)), options_(std::move(options)) {
    if (!options_.on_event) options_.on_event = [](const AgentEvent&) {};
  }

  ChatOutcome go() {
    // ---- Hooks, model and prompt --------------------------------------------
    const std::string cwd = request_.cwd.value_or(".");
    auto entries = options_.hook_entries
                       ? options_.hook_entries
                       : std::make_shared<const std::vector<hooks::HookDiscoveryEntry>>(hooks::discover_hook_entries(
                             options_.machine.fs, options_.machine.env, request_.model.config_path, cwd));
    RequestConfig config(request_.model.config_path, options_.machine.fs, options_.machine.env);
    auto settings = resolve_provider_config(request_.model, config);
    if (!settings) return refuse(protocol::kInvalidRequest, settings.error());
    const std::string system_prompt = resolve_system_prompt(request_.model, config);

    outcome_.session_id = request_.session_id.value_or(base::uuid_v4());
    const std::string& session_id = outcome_.session_id;
    std::optional<std::filesystem::path> sessions_dir;
    std::optional<std::filesystem::path> images_dir;
    if (request_.sessions_dir) sessions_dir = *request_.sessions_dir;
    if (request_.images_dir) images_dir = *request_.images_dir;
    const auto store = session::SessionStore::open(std::move(sessions_dir), std::move(images_dir),
                                                   session::StoreOptions{options_.machine, options_.sessions});

    const std::string model = settings->model;
    auto provider = options_.make_provider
                        ? options_.make_provider(*settings)
                        : ai::provider::create_provider(*settings, options_.http, options_.machine.clock);
    const bool given_history = request_.messages.has_value();

    std::optional<AgentCompactionConfig> compaction;
    if (request_.compaction_enabled) {
      compaction.emplace();
      if (!given_history) compaction->existing = load_previous_summary(store, session_id);
      compaction->settings.summarizer = make_summarizer(*settings, options_.http, options_.machine.clock);
      compaction->settings.context_window = request_.context_window;
    }

    // ---- Tools ----------------------------------------------------------------
    const std::string workspace = request_.workspace.value_or(cwd);
    auto tools = build_tools(request_, options_, cwd, workspace, session_id);

    // ---- History, session hooks, user message -------------------------------
    std::vector<Message> history;
    if (given_history) {
      auto read = ai::types::messages_from_json(*request_.messages);
      if (!read) return refuse(protocol::kInvalidRequest, "invalid params.messages: " + read.error());
      history = std::move(*read);
    } else {
      auto loaded = store.load(session_id);
      if (!loaded) return refuse(protocol::kFailed, "failed to load session history: " + loaded.error().message);
      history = std::move(*loaded);
    }

    const std::string cwd_text = base::lossy_utf8(cwd);
    const std::string source = given_history || !history.empty() ? "resume" : "startup";
    const bool stored_history = !given_history && !history.empty();
    const Json start_input = {{"cwd", cwd_text},
                              {"hook_event_name", "SessionStart"},
                              {"model", model},
                              {"session_id", session_id},
                              {"source", source}};
    auto started = hooks::run_hooks_for_event(*entries, hooks::HookEventName::SessionStart, source, cwd, start_input,
                                              options_.hook_notifier, options_.cancel, options_.machine);
    if (started.blocked) {
      return refuse(protocol::kFailed, started.block_reason.value_or("session start blocked by hook"));
    }

    if (request_.message) {
      const Json prompt_input = {{"cwd", cwd_text},
                                 {"hook_event_name", "UserPromptSubmit"},
                                 {"model", model},
                                 {"prompt", *request_.message},
                                 {"session_id", session_id}};
      auto submitted =
          hooks::run_hooks_for_event(*entries, hooks::HookEventName::UserPromptSubmit, std::nullopt, cwd, prompt_input,
                                     options_.hook_notifier, options_.cancel, options_.machine);
      if (submitted.blocked) {
        return refuse(protocol::kFailed, submitted.block_reason.value_or("user prompt blocked by hook"));
      }
      Message user = Message::user(*request_.message);
      if (request_.persist_session) {
        if (auto stored = store.append(session_id, user, &options_.cancel); !stored) {
          if (stored.error().kind == session::SessionError::Kind::kCancelled) return stopped_before_the_run();
          return refuse(protocol::kFailed, "failed to persist user message: " + stored.error().message);
        }
        if (options_.on_first_store) options_.on_first_store();
      }
      history.push_back(std::move(user));
    }

    // ---- Checks and the run's configuration ---------------------------------
    AgentLoopConfig run;
    if (!request_.blocked_tool_names.empty()) {
      run.before_tool_hooks.push_back(
          build_capability_block_hook({request_.blocked_tool_names.begin(), request_.blocked_tool_names.end()},
                                      request_.blocked_tool_profile_name.value_or(kDefaultBlockedProfileName)));
    }
    if (!entries->empty()) {
      const ToolHookContext hook_context{std::filesystem::path(cwd), session_id, model};
      auto runner = tool_hook_runner(entries, cwd, options_.hook_notifier, options_.cancel, options_.machine);
      run.before_tool_hooks.push_back(build_runtime_pre_tool_hook(runner, hook_context));
      run.after_tool_hooks.push_back(build_runtime_post_tool_hook(runner, hook_context));
    }
    run.provider = std::move(provider);
    run.model = model;
    run.system_prompt = system_prompt;
    const std::size_t began_with = history.size();
    run.messages = std::move(history);
    run.tools = std::move(tools);
    run.compaction = std::move(compaction);
    run.max_turns = request_.max_turns;
    run.enable_auto_extend_max_turns = request_.enable_auto_extend_max_turns;
    run.cancel_token = options_.cancel;
    run.clock = &options_.machine.clock;
    run.env = &options_.machine.env;
    run.retry_policy = options_.retry_policy;
    // Each finished turn is stored as it finishes (see store_turn): a run
    // that ends with the process keeps what it did.
    TurnStores stores{request_.message.has_value() || stored_history};
    if (request_.persist_session) {
      run.keep_turn = [this, &store, &stores](std::span<const Message> turn) {
        return store_turn(store, stores, turn);
      };
    }
    auto end_seen = std::make_shared<EndSeen>();
    run.on_event = [end_seen, sink = options_.on_event](const AgentEvent& event) {
      if (const auto* end = event.get<AgentEvent::AgentEnd>()) {
        base::MutexLock lock(end_seen->mutex);
        end_seen->reason = end->reason;
        return;
      }
      sink(event);
    };

    // ---- The run and its closing --------------------------------------------
    AgentRunResult result = agent_loop(std::move(run));
    std::optional<AgentEndReason> loop_reason;
    {
      base::MutexLock lock(end_seen->mutex);
      loop_reason = end_seen->reason;
    }
    // A run whose model call failed keeps the turns it finished before it,
    // stored as any run's are; it still ends as the error of that call. A
    // run its store stopped ends as the loop says: "aborted" for a Stop
    // that ended a store's wait, an error with the store's text for a store
    // that failed.
    const bool failed = result.error.has_value() && !stores.stopped;
    outcome_.reason = loop_reason.value_or(result.error ? AgentEndReason::error : AgentEndReason::completed);
    outcome_.error = std::move(result.error);
    std::vector<Message> left;
    const FinalReplyFallbackParams fallback{request_.fallback_empty_reply, request_.fallback_max_turns_reply,
                                            request_.fallback_blocked_explicit_reply};
    if (!result.error) {
      if (auto reply = maybe_append_final_reply_fallback(result.messages, outcome_.reason, fallback)) {
        options_.on_event(AgentEvent{AgentEvent::MessageComplete{*reply}});
        left.push_back(result.messages.back());
      }
    }
    const std::size_t appended = result.appended_count();

    // Whether the run is kept is decided before any closing line says so:
    // what is left of it (the fallback reply, the compaction record) is
    // stored first, and what "agent_end", "done" and the final response say
    // is what the session holds. A Stop that ends a store's wait for the
    // session's lock makes them all say "aborted" (a failed run stays the
    // error of its model call) and list none of the run's messages from
    // that store on; a Stop after the store has its lock changes nothing. A
    // store that fails on its own (a full disk, no descriptor left, a failed
    // write, sync or rename, a file that would pass its bound) ends the run
    // as an error with the store's text (after the model call's, when that
    // failed too), listing only what was stored.
    std::vector<Message> messages;
    if (request_.persist_session) {
      std::optional<std::string> error = store_end(store, stores, left, result);
      const bool whole = stores.stored == appended && !stores.record_failed;
      if (whole || stores.deleted) {
        messages = std::move(result.messages);
      } else {
        // The session holds the conversation the run began with and the
        // run's messages stored before the store stopped, uncompacted.
        const std::size_t held = began_with + stores.stored;
        messages = std::move(result).take_uncompacted();
        if (messages.size() > held) messages.resize(held);
      }
      if (error) {
        outcome_.reason = AgentEndReason::error;
        outcome_.error = outcome_.error ? *outcome_.error + "; " + *error : std::move(*error);
      } else if (stores.stopped && !failed && !outcome_.error) {
        outcome_.reason = AgentEndReason::aborted;
      }
    } else {
      messages = std::move(result.messages);
    }
    // A failed run that finished no turn lists no conversation: the host
    // keeps the one it has.
    if (failed && appended == 0) messages.clear();
    options_.on_event(AgentEvent{AgentEvent::AgentEnd{outcome_.reason, outcome_.error}});
    outcome_.messages = std::move(messages);
    return std::move(outcome_);
  }

 private:
  ChatOutcome refuse(std::int32_t code, std::string message) {
    ChatOutcome out;
    out.refused = Refusal{code, std::move(message)};
    return out;
  }

  // Stopped while its prompt waited for the session's lock: the run never
  // began and nothing was stored; it ends as a run stopped before its start.
  ChatOutcome stopped_before_the_run() {
    outcome_.reason = AgentEndReason::aborted;
    options_.on_event(AgentEvent{AgentEvent::AgentEnd{outcome_.reason, std::nullopt}});
    return std::move(outcome_);
  }

  // What the stores of a run did so far.
  struct TurnStores {
    // The session had a file before: a missing one means it was deleted.
    bool existed = false;
    std::size_t stored = 0;      // the run's messages stored
    bool stopped = false;        // a Stop ended a store's wait, or a store failed
    bool deleted = false;        // the host deleted the session meanwhile
    bool record_failed = false;  // the compaction record was not stored
  };

  // Stores the run's messages `turn` in one append (one batch, so that a
  // crash in the middle leaves none of them). Each store waits for the
  // session's lock unless the run's token is cancelled (a free lock is
  // taken all the same, so a stopped run keeps what it did); a cancel that
  // ends the wait stores nothing, and the run ends "aborted" with what was
  // stored before. A session that the host deleted while the run went on
  // is left deleted (an append never makes again a session that had a
  // file), and the run goes on unstored. Any other failure is the store's
  // own and ends the run as an error: a conversation that would pass the
  // session file's bound ends so, with the turns that fitted stored.
  //
  // `stored` tells whether the messages are in the session now.
  std::optional<std::string> store_messages(const session::SessionStore& store, TurnStores& stores,
                                            std::span<const Message> turn, bool* stored = nullptr) const {
    if (stored != nullptr) *stored = false;
    if (turn.empty() || stores.deleted || stores.stopped) return std::nullopt;
    auto saved = store.append_all(outcome_.session_id, turn, &options_.cancel, stores.existed);
    if (saved) {
      stores.existed = true;
      stores.stored += turn.size();
      if (stored != nullptr) *stored = true;
      return std::nullopt;
    }
    const auto kind = saved.error().kind;
    if (kind == session::SessionError::Kind::kPendingDeletion) {
      base::log::info("agent", "the run is not stored: its session was deleted", {{"error", saved.error().message}});
      stores.deleted = true;
      return std::nullopt;
    }
    stores.stopped = true;
    if (kind == session::SessionError::Kind::kCancelled) return std::nullopt;
    base::log::error("agent", "failed to store the run's messages", {{"error", saved.error().message}});
    return "failed to store the run's messages: " + saved.error().message;
  }

  // A finished turn stored, and what its "turn_end" says: a turn the store
  // did not keep is said not to be stored, and a failed or stopped store
  // ends the run.
  TurnKept store_turn(const session::SessionStore& store, TurnStores& stores, std::span<const Message> turn) const {
    TurnKept kept;
    auto error = store_messages(store, stores, turn, &kept.stored);
    if (error) {
      kept.stop = TurnStop{AgentEndReason::error, std::move(error)};
    } else if (stores.stopped) {
      kept.stop = TurnStop{AgentEndReason::aborted, std::nullopt};
    }
    return kept;
  }

  // The end of a stored run: what is left of its messages (the fallback
  // reply), then the compaction record, which is written only for a run
  // that started from the stored history (its count indexes the stored
  // messages: history, user message, run messages) and whose messages are
  // all stored. A cancel that ends the record's wait leaves it out and the
  // run as it ended, and a later run summarises again. Gives the error of
  // a store that failed on its own.
  std::optional<std::string> store_end(const session::SessionStore& store, TurnStores& stores,
                                       std::span<const Message> left, const AgentRunResult& result) const {
    if (auto error = store_messages(store, stores, left)) return error;
    if (stores.stopped || stores.deleted) return std::nullopt;
    if (request_.messages || result.covered_count == 0 || !result.summary) return std::nullopt;
    session::CompactionData record{*result.summary, result.covered_count, std::nullopt};
    auto saved = store.save_compaction(outcome_.session_id, record, &options_.cancel);
    if (saved) return std::nullopt;
    const auto kind = saved.error().kind;
    if (kind == session::SessionError::Kind::kCancelled) {
      base::log::info("agent", "the run's compaction record was not stored: stopped while the session was locked");
      return std::nullopt;
    }
    if (kind == session::SessionError::Kind::kPendingDeletion) return std::nullopt;
    base::log::error("agent", "failed to store the run's compaction record", {{"error", saved.error().message}});
    stores.record_failed = true;
    return "failed to store the run's compaction record: " + saved.error().message;
  }

  ChatRequest request_;
  ChatOptions options_;
  ChatOutcome outcome_;
};

}  // namespace

std::expected<ChatRequest, std::string> ChatRequest::read(const Json& params) {
  static const auto kFields =
      record::Fields<ChatRequest>("ChatRequest")
          .lenient("message", &ChatRequest::message, std::nullopt)
          .lenient("messages", &ChatRequest::messages, std::nullopt, any_value)
          .lenient("session_id", &ChatRequest::session_id, std::nullopt)
          .lenient("sessions_dir", &ChatRequest::sessions_dir, std::nullopt)
          .lenient("images_dir", &ChatRequest::images_dir, std::nullopt)
          .lenient("cwd", &ChatRequest::cwd, std::nullopt)
          .lenient("workspace", &ChatRequest::workspace, std::nullopt)
          .lenient("compaction_enabled", &ChatRequest::compaction_enabled, true)
          .lenient("persist_session", &ChatRequest::persist_session, true)
          .lenient("tools", &ChatRequest::tools, std::nullopt, array_value)
          .lenient("max_turns", &ChatRequest::max_turns, 64u)
          .lenient("enable_auto_extend_max_turns", &ChatRequest::enable_auto_extend_max_turns, false)
          .lenient("blocked_tool_names", &ChatRequest::blocked_tool_names, {}, blocked_names)
          .lenient("blocked_tool_profile_name", &ChatRequest::blocked_tool_profile_name, std::nullopt)
          .lenient("fallback_empty_reply", &ChatRequest::fallback_empty_reply, std::nullopt)
          .lenient("fallback_max_turns_reply", &ChatRequest::fallback_max_turns_reply, std::nullopt)
          .lenient("fallback_blocked_explicit_reply", &ChatRequest::fallback_blocked_explicit_reply, std::nullopt);
  // Params that are no object read as an empty one (never a copy of them:
  // they may carry a whole history).
  static const Json kEmpty = Json::object();
  const Json& object = params.is_object() ? params : kEmpty;
  auto read = kFields.read(object);
  ChatRequest out = read ? std::move(*read) : ChatRequest{};
  out.model = ModelSelection::read(params);
  out.context_window = read_context_window(params);
  if (!out.message && !out.messages) return std::unexpected("missing params.message or params.messages");
  return out;
}

ChatOutcome run_chat(ChatRequest request, ChatOptions options) {
  EventSink sink = options.on_event;
  try {
    return Chat(std::move(request), std::move(options)).go();
  } catch (const std::exception& e) {
    // Only running out of memory gets here.
    ChatOutcome out;
    out.reason = AgentEndReason::error;
    out.error = std::string("Error: ") + base::exception_text(e);
    if (sink) sink(AgentEvent{AgentEvent::AgentEnd{out.reason, out.error}});
    return out;
  }
}

}  // namespace vantorel::agent
