/*
 * Builds the checks that run before and after a tool call, as closures over fixed data. One
 * refuses tools by name; the other two turn a call into a JSON payload, hand it to the hook runner
 * and translate, or discard, its answer. The calls go through these checks in tool_execution.cc,
 * which acts on the refusal or the replacement input.
 */
#include "agent/tool_checks.h"

#include <memory>
#include <utility>

#include "base/text.h"

namespace vantorel::agent {

using base::Json;
using tools::types::ToolCall;
using tools::types::ToolResult;

BeforeToolCheck build_capability_block_hook(std::set<std::string, std::less<>> blocked_tool_names,
                                            std::string profile_name) {
  // Copies of the returned check share this one set, and because it is const, concurrent calls can
  // search it without a lock.
  auto blocked = std::make_shared<const std::set<std::string, std::less<>>>(std::move(blocked_tool_names));
  auto profile = std::make_shared<const std::string>(std::move(profile_name));
  return [blocked, profile](ToolCall call) {
    PreToolUseResult answer;
    if (!blocked->contains(call.name)) return answer;
    answer.blocked = true;
    answer.source = ToolBlockSource::policy_deny;
    answer.reason = "Tool \"" + call.name + "\" is disabled by the " + *profile + " session capability profile.";
    return answer;
  };
}

std::string_view to_string(ToolHookEvent event) {
  return event == ToolHookEvent::PreToolUse ? "PreToolUse" : "PostToolUse";
}

Json build_tool_hook_payload(ToolHookEvent event, const ToolHookContext& context, const ToolCall& call,
                             const ToolResult* response) {
  Json payload{{"cwd", base::lossy_utf8(context.cwd.native())},
               {"hook_event_name", std::string(to_string(event))},
               {"model", context.model},
               {"session_id", context.session_id},
               {"tool_input", call.arguments},
               {"tool_name", call.name}};
  if (event == ToolHookEvent::PostToolUse) {
    // A PostToolUse payload built without a result still has the key, holding null.
    payload["tool_response"] = response ? tools::types::to_json(*response) : Json(nullptr);
  }
  return payload;
}

BeforeToolCheck build_runtime_pre_tool_hook(ToolHookRunner run_hooks, ToolHookContext context) {
  auto shared = std::make_shared<const std::pair<ToolHookRunner, ToolHookContext>>(std::move(run_hooks),
                                                                                  std::move(context));
  return [shared](ToolCall call) {
    const auto& [run, ctx] = *shared;
    ToolHookOutcome outcome =
        run(ToolHookEvent::PreToolUse, call.name, build_tool_hook_payload(ToolHookEvent::PreToolUse, ctx, call));
    PreToolUseResult answer;
    if (outcome.blocked) {
      answer.blocked = true;
      answer.source = ToolBlockSource::policy_deny;
      answer.reason = outcome.block_reason.value_or("blocked by hook");
    }
    // An outcome may carry both a refusal and an input; prepare_call tests the refusal first and
    // then ignores the input.
    answer.updated_input = std::move(outcome.updated_input);
    return answer;
  };
}

AfterToolCheck build_runtime_post_tool_hook(ToolHookRunner run_hooks, ToolHookContext context) {
  auto shared = std::make_shared<const std::pair<ToolHookRunner, ToolHookContext>>(std::move(run_hooks),
                                                                                  std::move(context));
  return [shared](ToolCall call, ToolResult result) {
    const auto& [run, ctx] = *shared;
    // The outcome is dropped, so a block or new input reported here has no effect. An exception is
    // not caught here; complete_call turns it into an error result.
    run(ToolHookEvent::PostToolUse, call.name,
        build_tool_hook_payload(ToolHookEvent::PostToolUse, ctx, call, &result));
    return result;
  };
}

}  // namespace vantorel::agent
