#pragma once
// Running the hooks of one event: select the enabled, trusted command hooks
// whose matcher fits, run each through the shell with the event payload on
// its standard input, report every run to a sink and combine what they ask.
//
// Hook commands come from files someone may have edited since they were
// looked at, so only a hook whose exact current definition the user trusted
// ever runs. A command that outlives its time-out is killed together with
// everything it started in its process group.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/machine.h"
#include "base/process.h"
#include "hooks/types.h"

namespace vantorel::hooks {

// The combined result of one event's hooks.
struct HookExecutionOutcome {
  std::optional<std::string> block_reason;  // the reason of the hook that asked to stop
  std::optional<Json> updated_input;        // the first "toolInput" any hook returned
  bool blocked = false;
};

// What a command may print on standard output (one JSON object).
struct HookCommandResponse {
  std::optional<bool> continue_;  // "continue"
  std::optional<std::string> reason;
  std::optional<std::string> system_message;  // "systemMessage"
  std::optional<Json> tool_input;             // "toolInput"; null counts as absent
};

enum class HookOutputEntryKind { Feedback, Warning, Error };
std::string_view output_entry_kind_name(HookOutputEntryKind kind);

struct HookOutputEntry {
  HookOutputEntryKind kind = HookOutputEntryKind::Feedback;
  std::string text;

  bool operator==(const HookOutputEntry&) const = default;
};

// A command that exited with status 0: its parsed response and its notices.
struct HookCommandResult {
  HookCommandResponse response;
  std::vector<HookOutputEntry> entries;
};

enum class HookRunStatus { Running, Completed, Failed, Blocked };
std::string_view run_status_name(HookRunStatus status);

// One run of one hook, as the host sees it in "hook.started" and
// "hook.completed" events.
struct HookRunSummary {
  std::string id;  // "hook-<uuid>", the same in both notices of a run
  std::string key;
  HookEventName event_name = HookEventName::PreToolUse;
  HookHandlerType handler_type = HookHandlerType::Command;
  std::string source_path;
  HookSource source = HookSource::User;
  std::uint64_t display_order = 0;
  HookRunStatus status = HookRunStatus::Running;
  std::optional<std::string> status_message;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> completed_at;
  std::optional<std::uint64_t> duration_ms;
  std::vector<HookOutputEntry> entries;
};

// Keys in byte order; absent optionals left out.
Json to_json(const HookRunSummary& run);

// What the event sink receives: a run beginning or a run that ended.
struct HookRuntimeEvent {
  enum class Kind { Started, Completed };
  Kind kind = Kind::Started;
  HookRunSummary run;

  // "hook.started" or "hook.completed".
  std::string_view event_name() const;
  // The notification {"run": summary}.
  Json data() const;
};

// Called on the calling thread, Started before a command starts and
// Completed after it ends. May be shared between concurrent calls.
using HookEventSink = std::function<void(const HookRuntimeEvent&)>;

// Runs the selected entries of `event` one after another. Never fails: a
// failed hook is reported in its run and does not stop the ones after it; a
// hook that asks to stop (not for PostToolUse) ends the call. Cancelling
// `cancel` kills the running command and returns at once, with no Completed
// notice for that run. Blocks the calling thread. The runs' timestamps come
// from `machine`'s clock and their commands start through its process
// runner (the services' ones; tests step a manual clock or refuse a spawn).
HookExecutionOutcome run_hooks_for_event(const std::vector<HookDiscoveryEntry>& entries, HookEventName event,
                                         std::optional<std::string_view> tool_name,
                                         const std::optional<std::string>& cwd, const Json& payload,
                                         const HookEventSink& sink,
                                         const std::optional<base::CancellationToken>& cancel,
                                         const base::Machine& machine);

// The time-out of a command: the configured seconds or 10, kept within 1..300.
std::chrono::seconds hook_timeout(std::optional<std::uint64_t> configured);

// "sh" "-c" `command`, in `cwd` when given.
base::ProcessSpec shell_command(std::string_view command, const std::optional<std::string>& cwd);

// Bytes kept of each output stream of a hook command.
inline constexpr std::size_t kMaxHookOutputBytes = 1024 * 1024;

// Runs one command with the payload on its standard input. The error is the
// text of the run's "error" entry. Output past kMaxHookOutputBytes per
// stream is dropped and the entry ends with "[output truncated at N bytes]".
std::expected<HookCommandResult, std::string> execute_hook_command(std::string_view command,
                                                                   const std::optional<std::string>& cwd,
                                                                   const Json& payload,
                                                                   std::optional<std::uint64_t> timeout_sec,
                                                                   const std::optional<base::CancellationToken>& cancel,
                                                                   base::ProcessRunner& runner);

}  // namespace vantorel::hooks
