#pragma once
// One chat of a host ("agent.chat", "agent.start") from its parameters to
// its stored run: the history (given, or loaded with the stored summary),
// the session hooks, the new user message, the tools and their checks, the
// compaction settings, the run itself and the run written to the session.
//
// run_chat knows nothing of the protocol's lines: the run's events go to
// the options' sink, the hooks' notices to the hook notifier, and the
// caller turns the outcome into the closing lines. Everything it touches
// (file system, clock, model client, tools, processes of hooks) comes from
// the options, so a test runs a whole chat in-process on a faulty file
// system or a manual clock.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_loop.h"
#include "agent/bridge_tool.h"
#include "agent/compact_session.h"
#include "agent/model_settings.h"
#include "agent/types.h"
#include "ai/provider.h"
#include "ai/retry.h"
#include "base/cancellation.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/machine.h"
#include "compaction/types.h"
#include "hooks/discovery.h"
#include "hooks/execution.h"
#include "protocol/profile.h"
#include "session/store_options.h"

// Held by shared pointer only: their headers stay with the code that uses them.
namespace vantorel::net {
class HttpClient;
}  // namespace vantorel::net
namespace vantorel::tools::policy {
class PolicyEngine;
}  // namespace vantorel::tools::policy
namespace vantorel::python {
class PythonRuntimeState;
}  // namespace vantorel::python

namespace vantorel::agent {

// The parameters of a chat, read once. Members are read leniently, as hosts
// have always sent them: a member of the wrong kind counts as absent.
struct ChatRequest {
  std::optional<std::string> message;       // the new user message
  std::optional<base::Json> messages;       // the host's own history (any value, null included)
  ModelSelection model;                     // "api_key", "provider_type", "model", ...
  std::optional<std::string> session_id;    // absent: a new session
  std::optional<std::string> sessions_dir;  // absent: the store's default
  std::optional<std::string> images_dir;
  std::optional<std::string> cwd;        // absent: the caller's working directory
  std::optional<std::string> workspace;  // absent: the working directory
  std::uint32_t context_window = compaction::kDefaultContextWindow;
  bool compaction_enabled = true;
  bool persist_session = true;
  // An array: the host's own tools in place of the built-in ones.
  std::optional<base::Json> tools;
  std::uint32_t max_turns = 64;
  bool enable_auto_extend_max_turns = false;
  std::vector<std::string> blocked_tool_names;  // the strings of the array given
  std::optional<std::string> blocked_tool_profile_name;
  std::optional<std::string> fallback_empty_reply;
  std::optional<std::string> fallback_max_turns_reply;
  std::optional<std::string> fallback_blocked_explicit_reply;

  // The request's params (present and not null). Fails only with
  // "missing params.message or params.messages".
  static std::expected<ChatRequest, std::string> read(const base::Json& params);
};

// What a chat runs on, built by the caller for one request.
struct ChatOptions {
  explicit ChatOptions(const base::Machine& on) : machine(on) {}

  // The machine of everything the chat does: the session store, the run's
  // timing, the commands of its hooks and their timestamps.
  base::Machine machine;
  // The registry the session store shares with the server's other stores
  // (never null); the store and the configuration file are read through
  // the machine's file system.
  session::Registry* sessions = &session::default_registry();
  // The hook entries of the chat; null: those of the hooks files, found
  // from the configuration file and the working directory through the
  // machine's file system. And the notifier of their runs.
  std::shared_ptr<const std::vector<hooks::HookDiscoveryEntry>> hook_entries;
  hooks::HookEventSink hook_notifier;
  // Makes the model client of the run; by default a client of the
  // settings' kind on `http` and the machine's clock.
  std::function<std::unique_ptr<ai::provider::Provider>(const ai::provider::ProviderConfig&)> make_provider;
  // The HTTP client of the run's model calls (unless make_provider makes
  // them), of the summarizer's and of the built-in tools; never null when
  // the model calls or the summarizer use it (for the tools, see
  // ToolOptions::http). Shared: the model clients keep it in their streams.
  std::shared_ptr<net::HttpClient> http;
  // The managed Python runtime of the built-in tools' processes (used when
  // the host declares no tools; may be null). The tools run on the machine
  // and `http`.
  std::shared_ptr<python::PythonRuntimeState> python_runtime;
  // The calls of host-declared tools, and the id of their lines.
  std::shared_ptr<const ToolRpcCalls> tool_rpc;
  std::optional<std::string> request_id;
  // The path rules "write" and "edit" meet (may be null), and the profile.
  std::shared_ptr<tools::policy::PolicyEngine> policy;
  protocol::RuntimeProfile profile = protocol::RuntimeProfile::Local;
  // Every event of the run, the closing "agent_end" included (see
  // EventSink): called from the run's thread and the tools' threads.
  EventSink on_event;
  // Stops the run; it then ends "aborted". It also ends a store's wait for
  // the session's lock another process holds: the run then ends "aborted"
  // and stores nothing more.
  base::CancellationToken cancel;
  // Called once the run's first store is done (its prompt stored), so that
  // the session's later requests go after it; not called when the run
  // stores no prompt or ends before (its caller lets them go when it
  // returns). Its reply is stored when it ends, after what came meanwhile.
  std::function<void()> on_first_store;
  // Test seam: a fixed retry policy for the model calls.
  std::optional<ai::retry::RetryPolicy> retry_policy;
};

// How a chat ended.
struct ChatOutcome {
  // Set when the chat failed before its run. Nothing else is set then and no
  // event was sent.
  std::optional<Refusal> refused;
  std::string session_id;
  AgentEndReason reason = AgentEndReason::completed;
  // The run's error: the loop's, or the text of a store of the run that
  // failed on its own.
  std::optional<std::string> error;
  // The conversation at the end; after an error of the loop, empty when
  // the run finished no turn before it (else it lists them). When
  // the run's messages were to be stored, only what the session holds: the
  // conversation the run began with when a Stop or a failed store kept
  // them out, and that conversation with the run's messages, uncompacted,
  // when only the summary record could not be stored.
  std::vector<ai::types::Message> messages;
};

// Runs the chat to its end on the calling thread. The run's events, its
// closing "agent_end" last, go to options.on_event before run_chat returns;
// the run is stored before that "agent_end", and what "agent_end" and the
// outcome say is what was stored: a Stop during that store's wait for the
// lock makes the outcome "aborted", a store that fails on its own makes it
// an error with the store's text, and either lists only what the session
// holds. A run whose model call fails is stored the same way, the turns it
// finished before the failure (never a reply without all its tool results),
// and ends as that call's error. Never throws.
ChatOutcome run_chat(ChatRequest request, ChatOptions options);

}  // namespace vantorel::agent
