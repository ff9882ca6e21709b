#include "hooks/execution.h"

#include <fmt/format.h>

#include <cerrno>
#include <limits>

#include "base/clock.h"
#include "base/record.h"
#include "base/text.h"
#include "hooks/hash.h"

namespace vantorel::hooks {

namespace record = base::record;

namespace {

constexpr std::uint64_t kDefaultTimeoutSec = 10;
constexpr std::uint64_t kMaxTimeoutSec = 300;

std::optional<HookCommandResponse> parse_response(std::string_view text) {
  static const auto kFields = record::Fields<HookCommandResponse>("HookCommandResponse")
                                  .optional("continue", &HookCommandResponse::continue_)
                                  .optional("reason", &HookCommandResponse::reason)
                                  .optional("systemMessage", &HookCommandResponse::system_message)
                                  .optional("toolInput", &HookCommandResponse::tool_input);
  auto json = base::parse_strict(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto response = kFields.read(*json);
  if (!response) return std::nullopt;
  return std::move(*response);
}

}  // namespace

std::string_view output_entry_kind_name(HookOutputEntryKind kind) {
  switch (kind) {
    case HookOutputEntryKind::Feedback: return "feedback";
    case HookOutputEntryKind::Warning: return "warning";
    case HookOutputEntryKind::Error: return "error";
  }
  return "";
}

std::string_view run_status_name(HookRunStatus status) {
  switch (status) {
    case HookRunStatus::Running: return "running";
    case HookRunStatus::Completed: return "completed";
    case HookRunStatus::Failed: return "failed";
    case HookRunStatus::Blocked: return "blocked";
  }
  return "";
}

Json to_json(const HookRunSummary& run) {
  Json entries = Json::array();
  for (const auto& e : run.entries) {
    entries.push_back(Json{{"kind", output_entry_kind_name(e.kind)}, {"text", e.text}});
  }
  Json j = Json::object();
  j["id"] = run.id;
  j["key"] = run.key;
  j["event_name"] = wire_name(run.event_name);
  j["handler_type"] = handler_type_name(run.handler_type);
  j["source_path"] = run.source_path;
  j["source"] = source_name(run.source);
  j["display_order"] = run.display_order;
  j["status"] = run_status_name(run.status);
  if (run.status_message) j["status_message"] = *run.status_message;
  j["started_at"] = run.started_at;
  if (run.completed_at) j["completed_at"] = *run.completed_at;
  if (run.duration_ms) j["duration_ms"] = *run.duration_ms;
  j["entries"] = std::move(entries);
  return j;
}

std::string_view HookRuntimeEvent::event_name() const {
  return kind == Kind::Started ? "hook.started" : "hook.completed";
}

Json HookRuntimeEvent::data() const { return Json{{"run", to_json(run)}}; }

std::chrono::seconds hook_timeout(std::optional<std::uint64_t> configured) {
  std::uint64_t sec = std::clamp<std::uint64_t>(configured.value_or(kDefaultTimeoutSec), 1, kMaxTimeoutSec);
  return std::chrono::seconds(sec);
}

base::ProcessSpec shell_command(std::string_view command, const std::optional<std::string>& cwd) {
  auto spec = base::ProcessSpec::shell(command);
  if (cwd) spec.cwd = *cwd;
  return spec;
}

std::expected<HookCommandResult, std::string> execute_hook_command(std::string_view command,
                                                                   const std::optional<std::string>& cwd,
                                                                   const Json& payload,
                                                                   std::optional<std::uint64_t> timeout_sec,
                                                                   const std::optional<base::CancellationToken>& cancel,
                                                                   base::ProcessRunner& runner) {
  base::ProcessOptions options;
  // The deadline covers writing the payload too: a command that neither
  // reads nor exits must not hold the run past its time-out.
  options.timeout = hook_timeout(timeout_sec);
  options.cancel = cancel;
  // A cancel or the time-out ends the whole group at once, as it does a
  // process tool's program: SIGTERM, then SIGKILL right after, so what the
  // command left running in the background goes too.
  options.term_grace = std::chrono::milliseconds::zero();
  // A command may answer without reading its payload: whether it exits
  // before or after the payload is written, it is judged by its status and
  // output. Only a write failure other than a closed pipe fails the run.
  options.on_input_error = base::OnInputError::kContinue;
  options.input = base::dump(payload);
  // A hook's output becomes one feedback or warning entry: past the cap
  // the rest is discarded (the hook is not blocked) and the entry says so.
  options.max_output_bytes = kMaxHookOutputBytes;

  auto run = runner.run(shell_command(command, cwd), options);
  if (!run) {
    if (run.error().kind == base::ProcessError::Kind::kSpawn) {
      return std::unexpected("failed to spawn hook command: " + run.error().message);
    }
    return std::unexpected("failed waiting for hook command: " + run.error().message);
  }
  switch (run->end) {
    case base::ProcessEnd::kTimedOut: return std::unexpected(std::string("hook command timed out"));
    case base::ProcessEnd::kCancelled: return std::unexpected(std::string("hook command cancelled"));
    case base::ProcessEnd::kWriteFailed:
      return std::unexpected("failed to write hook payload: " + run->input_error.value_or("unknown error"));
    case base::ProcessEnd::kSignaled: return std::unexpected(std::string("hook command exited with status unknown"));
    case base::ProcessEnd::kExited:
      if (run->input_error && run->input_errno != EPIPE) {
        return std::unexpected("failed to write hook payload: " + *run->input_error);
      }
      if (run->exit_code != 0)
        return std::unexpected(fmt::format("hook command exited with status {}", run->exit_code));
      break;
  }

  std::string out(base::trim(base::lossy_utf8(run->stdout_bytes)));
  std::string err(base::trim(base::lossy_utf8(run->stderr_bytes)));
  auto mark = [](std::string& text) { text += fmt::format("\n[output truncated at {} bytes]", kMaxHookOutputBytes); };
  if (run->stdout_truncated) mark(out);
  if (run->stderr_truncated) mark(err);
  HookCommandResult result;
  if (!out.empty()) {
    if (auto response = run->stdout_truncated ? std::nullopt : parse_response(out)) {
      result.response = std::move(*response);
    } else {
      result.entries.push_back({HookOutputEntryKind::Feedback, out});
    }
  }
  if (!err.empty()) result.entries.push_back({HookOutputEntryKind::Warning, err});
  return result;
}

HookExecutionOutcome run_hooks_for_event(const std::vector<HookDiscoveryEntry>& entries, HookEventName event,
                                         std::optional<std::string_view> tool_name,
                                         const std::optional<std::string>& cwd, const Json& payload,
                                         const HookEventSink& sink,
                                         const std::optional<base::CancellationToken>& cancel,
                                         const base::Machine& machine) {
  HookExecutionOutcome outcome;
  for (const auto& entry : entries) {
    if (entry.event_name != event || !entry.enabled) continue;
    if (entry.requires_trust && entry.trust_status != HookTrustStatus::Trusted) continue;
    const auto* cmd = entry.handler.command();
    if (cmd == nullptr || !entry.matches(tool_name)) continue;
    // A command runs only as the definition that was trusted: whatever flags
    // an entry carries, its handler must still hash to the trusted digest.
    if (entry.trust_status != HookTrustStatus::Trusted || !entry.trusted_hash ||
        compute_hook_hash(entry.event_name, entry.matcher, entry.handler) != *entry.trusted_hash) {
      continue;
    }
    if (cancel && cancel->is_cancelled()) return outcome;

    HookRunSummary run;
    run.id = "hook-" + base::uuid_v4();
    run.key = entry.key;
    run.event_name = event;
    run.handler_type = entry.handler_type;
    run.source_path = entry.source_path;
    run.source = entry.source;
    run.display_order = entry.display_order;
    run.status = HookRunStatus::Running;
    run.status_message = cmd->status_message;
    run.started_at = machine.clock.unix_ms();
    if (sink) sink(HookRuntimeEvent{HookRuntimeEvent::Kind::Started, run});

    auto result = execute_hook_command(cmd->command, cwd, payload, cmd->timeout, cancel, machine.processes);
    if (cancel && cancel->is_cancelled()) return outcome;

    run.completed_at = machine.clock.unix_ms();
    run.duration_ms = *run.completed_at >= run.started_at ? *run.completed_at - run.started_at : 0;
    if (!result) {
      run.entries.push_back({HookOutputEntryKind::Error, result.error()});
      run.status = HookRunStatus::Failed;
    } else {
      const HookCommandResponse& response = result->response;
      if (response.system_message) run.entries.push_back({HookOutputEntryKind::Feedback, *response.system_message});
      for (auto& e : result->entries) run.entries.push_back(std::move(e));
      run.status = HookRunStatus::Completed;
      if (event != HookEventName::PostToolUse && response.continue_ == false) {
        outcome.blocked = true;
        outcome.block_reason = response.reason.value_or("blocked by hook");
        run.status = HookRunStatus::Blocked;
        run.status_message = outcome.block_reason;
      }
      if (!outcome.updated_input && response.tool_input) outcome.updated_input = response.tool_input;
    }
    if (sink) sink(HookRuntimeEvent{HookRuntimeEvent::Kind::Completed, run});
    if (outcome.blocked) break;
  }
  return outcome;
}

}  // namespace vantorel::hooks
