#pragma once
// The before- and after-tool checks the request handling gives a run: the
// capability check refusing the tools a request blocked, and the checks that
// run the user's "PreToolUse" / "PostToolUse" hooks. The hooks engine itself
// belongs to the request handling; the checks reach it through a
// ToolHookRunner, so this side only builds the payloads and turns the
// engine's answer into a refusal or a replacement input.
//
// Every check holds only immutable captured values and may run for several
// calls at once.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "agent/types.h"
#include "base/json.h"
#include "tools/types.h"

namespace vantorel::agent {

// The capability refusal: blocked, source policy_deny, reason
// `Tool "{name}" is disabled by the {profile} session capability profile.`
// for an exactly (case-sensitively) matching name; else not blocked.
BeforeToolCheck build_capability_block_hook(std::set<std::string, std::less<>> blocked_tool_names,
                                            std::string profile_name);

enum class ToolHookEvent { PreToolUse, PostToolUse };
// "PreToolUse", "PostToolUse".
std::string_view to_string(ToolHookEvent event);

// The combined answer of one event's hooks.
struct ToolHookOutcome {
  bool blocked = false;
  std::optional<std::string> block_reason;
  std::optional<base::Json> updated_input;
};

// Runs the enabled, trusted hooks of `event` whose matcher fits `tool_name`,
// with `payload` on their standard input, reporting their runs to the host
// itself. Blocking; called by several tool calls at once.
using ToolHookRunner =
    std::function<ToolHookOutcome(ToolHookEvent event, std::string_view tool_name, const base::Json& payload)>;

// What every hook payload of a run carries.
struct ToolHookContext {
  std::filesystem::path cwd;
  std::string session_id;
  std::string model;
};

// The payload of one call: "cwd" (lossy UTF-8), "hook_event_name", "model",
// "session_id", "tool_input", "tool_name", and for PostToolUse
// "tool_response" (the result's JSON).
base::Json build_tool_hook_payload(ToolHookEvent event, const ToolHookContext& context,
                                   const tools::types::ToolCall& call,
                                   const tools::types::ToolResult* response = nullptr);

// Refuses (source policy_deny, the outcome's reason or "blocked by hook")
// when the hooks block; passes on a hook's replacement input either way.
BeforeToolCheck build_runtime_pre_tool_hook(ToolHookRunner run_hooks, ToolHookContext context);

// Runs the hooks with the call's result and returns the result unchanged:
// these hooks observe, they cannot block or alter.
AfterToolCheck build_runtime_post_tool_hook(ToolHookRunner run_hooks, ToolHookContext context);

}  // namespace vantorel::agent
