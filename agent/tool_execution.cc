#include "agent/tool_execution.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <latch>
#include <mutex>
#include <utility>

#include "agent/tool_results.h"
#include "base/json.h"
#include "base/text.h"

namespace vantorel::agent {

using tools::types::Tool;
using tools::types::ToolCall;
using tools::types::ToolContent;
using tools::types::ToolResult;

namespace {

constexpr std::string_view kBlockedByHook = "blocked by hook";
constexpr std::string_view kBlockedByHumanDeny = "blocked by explicit human deny";

std::string exception_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return std::string("Error: ") + base::exception_text(e);
  } catch (...) {
  }
  return "Error: unknown exception";
}

ToolCallOutcome blocked_outcome(const ToolCall& call, std::string reason, ToolBlockSource source,
                                const base::Json& input, const EventSink& on_event) {
  std::string text = build_blocked_tool_result_content(reason, source);
  on_event(AgentEvent{AgentEvent::ToolBlocked{call.id, call.name, input, std::move(reason), source}});
  return {make_tool_result(call.id, call.name, ToolResult::error(std::move(text))), false};
}

// Hands a running tool's progress reports on as "tool_update" events until
// the tool has returned. A tool may keep the callback and call it late, or
// from another thread: a report after the return is dropped, so no update
// ever follows the call's last event, and the call's locals are never
// touched once it is over.
class UpdateRelay {
 public:
  UpdateRelay(const ToolCall& call, const base::Json& arguments, const EventSink& on_event)
      : call_(&call), arguments_(&arguments), on_event_(&on_event) {}

  void report(ToolResult partial) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    (*on_event_)(AgentEvent{AgentEvent::ToolUpdate{call_->id, call_->name, *arguments_, std::move(partial)}});
  }
  // Waits for a report being emitted, then refuses further ones.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  const ToolCall* call_;
  const base::Json* arguments_;
  const EventSink* on_event_;
};

ToolCallOutcome run_call(const ToolCall& call, const ToolRunContext& context) {
  if (context.cancel.is_cancelled()) {
    return {make_tool_result(call.id, call.name, ToolResult::error("Aborted")), true};
  }

  // Each check sees the call as the model made it; the last replacement
  // input wins, and a refusal drops them all.
  std::optional<base::Json> replacement;
  for (const auto& check : context.before_tool_checks) {
    if (!check) continue;
    PreToolUseResult answer = check(call);
    if (answer.blocked) {
      std::string reason = answer.reason ? std::move(*answer.reason) : std::string(kBlockedByHook);
      return blocked_outcome(call, std::move(reason), answer.source, call.arguments, context.on_event);
    }
    if (answer.updated_input) replacement = std::move(*answer.updated_input);
  }

  // Deferred tools are found too, whether the model discovered them or not.
  auto found = context.tools.find(call.name);
  if (found == context.tools.end() || !found->second) {
    return {make_tool_result(call.id, call.name, ToolResult::error("Unknown tool: " + call.name)), true};
  }
  const Tool& tool = *found->second;

  ToolCall used{call.id, call.name, replacement ? std::move(*replacement) : call.arguments};
  context.on_event(AgentEvent{AgentEvent::ToolStart{used.id, used.name, used.arguments}});

  auto relay = std::make_shared<UpdateRelay>(used, used.arguments, context.on_event);
  Tool::Progress progress = [relay](ToolResult partial) { relay->report(std::move(partial)); };
  ToolResult result = tool.execute(used.arguments, context.cancel, std::move(progress));
  relay->close();

  for (const auto& check : context.after_tool_checks) {
    if (!check) continue;
    try {
      result = check(used, std::move(result));
    } catch (...) {
      // The tool has run and "tool_start" is out: the call still ends with
      // its closing event, carrying the check's failure.
      result = ToolResult::error(exception_text(std::current_exception()));
    }
  }

  if (is_explicit_human_deny_result(result)) {
    return blocked_outcome(used, std::string(kBlockedByHumanDeny), ToolBlockSource::explicit_human_deny,
                           used.arguments, context.on_event);
  }
  context.on_event(AgentEvent{AgentEvent::ToolEnd{used.id, used.name, used.arguments, result}});
  return {make_tool_result(used.id, tool.name(), std::move(result)), true};
}

}  // namespace

ToolCall tool_call_from_block(const ai::types::ContentBlock::ToolUse& block) {
  return ToolCall{block.id, block.name, block.input};
}

std::string build_blocked_tool_result_content(const std::optional<std::string>& reason, ToolBlockSource source) {
  base::Json object{{"kind", "tool_blocked"}, {"reason", nullptr}, {"source", nullptr}};
  if (reason) object["reason"] = *reason;
  if (auto text = to_string(source)) object["source"] = *text;
  return base::dump(object);
}

bool is_explicit_human_deny_result(const ToolResult& result) {
  if (!result.is_error) return false;
  std::string joined;
  bool first = true;
  for (const auto& block : result.content) {
    const ToolContent::Text* text = block.as_text();
    if (text == nullptr) continue;
    if (!first) joined += '\n';
    joined += text->text;
    first = false;
  }
  return base::trim(joined).starts_with("Permission denied:");
}

ToolCallOutcome execute_single_tool(ToolCall call, const ToolRunContext& context) noexcept {
  try {
    return run_call(call, context);
  } catch (...) {
    // A check or the sink failed before the tool could finish: the call
    // becomes an error result and the run goes on.
    return {make_tool_result(call.id, call.name, ToolResult::error(exception_text(std::current_exception()))), true};
  }
}

std::vector<ToolCallOutcome> execute_tools_concurrently(std::vector<ToolCall> calls, const ToolRunContext& context,
                                                        base::TaskSet& tasks) {
  std::vector<ToolCallOutcome> outcomes(calls.size());
  if (calls.empty()) return outcomes;
  // Workers take the next call in order until none is left, so a reply with
  // thousands of calls holds at most kMaxConcurrentToolCalls threads.
  std::atomic<std::size_t> next{0};
  auto drain = [&outcomes, &calls, &context, &next] {
    for (std::size_t i = next.fetch_add(1); i < calls.size(); i = next.fetch_add(1)) {
      // Each call writes only its own slot; the latch publishes the slots
      // to this thread.
      outcomes[i] = execute_single_tool(std::move(calls[i]), context);
    }
  };
  // This thread is one of the workers.
  const std::size_t helpers = std::min(calls.size(), kMaxConcurrentToolCalls) - 1;
  std::latch finished(static_cast<std::ptrdiff_t>(helpers));
  std::size_t started = 0;
  for (; started < helpers; ++started) {
    try {
      tasks.spawn([&drain, &finished] {
        drain();
        finished.count_down();
      });
    } catch (...) {
      // No more threads to be had: the calls still run, on the helpers
      // started so far and on this thread.
      break;
    }
  }
  if (started < helpers) finished.count_down(static_cast<std::ptrdiff_t>(helpers - started));
  drain();
  finished.wait();
  return outcomes;
}

}  // namespace vantorel::agent
