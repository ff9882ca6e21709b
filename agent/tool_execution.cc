#include "agent/tool_execution.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "agent/tool_results.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/text.h"
#include "tools/policy/gate.h"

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

// A call past its before-tool checks: the arguments it runs with and its
// tool. Hands the running tool's progress reports on as "tool_update"
// events until the tool has returned. A tool may keep the callback and call
// it late, or from another thread: a report after the return is dropped, so
// no update ever follows the call's last event.
class ToolRun {
 public:
  ToolRun(ToolCall used, const Tool& tool, const EventSink& on_event)
      : used_(std::move(used)), tool_(&tool), on_event_(&on_event) {}

  const ToolCall& used() const { return used_; }
  const Tool& tool() const { return *tool_; }

  void report(ToolResult partial) {
    base::MutexLock lock(mutex_);
    if (closed_) return;
    (*on_event_)(AgentEvent{AgentEvent::ToolUpdate{used_.id, used_.name, used_.arguments, std::move(partial)}});
  }
  // Waits for a report being emitted, then refuses further ones.
  void close() {
    base::MutexLock lock(mutex_);
    closed_ = true;
  }

 private:
  base::Mutex mutex_;
  bool closed_ VANTOREL_GUARDED_BY(mutex_) = false;
  ToolCall used_;
  const Tool* tool_;
  const EventSink* on_event_;
};

// The call up to its tool's start: its outcome when it ends there (cancelled,
// refused, no such tool), else its run, "tool_start" emitted.
std::variant<ToolCallOutcome, std::shared_ptr<ToolRun>> prepare_call(const ToolCall& call,
                                                                     const ToolRunContext& context) {
  if (context.cancel.is_cancelled()) {
    return ToolCallOutcome{make_tool_result(call.id, call.name, ToolResult::error("Aborted")), true};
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
  // A cancel that came while a check ran (a hook's command ended by it)
  // stops the call before its tool starts.
  if (context.cancel.is_cancelled()) {
    return ToolCallOutcome{make_tool_result(call.id, call.name, ToolResult::error("Aborted")), true};
  }

  // Deferred tools are found too, whether the model discovered them or not.
  auto found = context.tools.find(call.name);
  if (found == context.tools.end() || !found->second) {
    return ToolCallOutcome{make_tool_result(call.id, call.name, ToolResult::error("Unknown tool: " + call.name)), true};
  }

  auto run =
      std::make_shared<ToolRun>(ToolCall{call.id, call.name, replacement ? std::move(*replacement) : call.arguments},
                                *found->second, context.on_event);
  context.on_event(AgentEvent{AgentEvent::ToolStart{run->used().id, run->used().name, run->used().arguments}});
  return run;
}

// The call from its tool's result to its end: the after-tool checks, then
// "tool_end" or, for an explicit human denial, "tool_blocked".
ToolCallOutcome complete_call(ToolRun& run, ToolResult result, const ToolRunContext& context) {
  run.close();
  const ToolCall& used = run.used();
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
    return blocked_outcome(used, std::string(kBlockedByHumanDeny), ToolBlockSource::explicit_human_deny, used.arguments,
                           context.on_event);
  }
  context.on_event(AgentEvent{AgentEvent::ToolEnd{used.id, used.name, used.arguments, result}});
  return {make_tool_result(used.id, run.tool().name(), std::move(result)), true};
}

ToolCallOutcome run_call(const ToolCall& call, const ToolRunContext& context) {
  auto prepared = prepare_call(call, context);
  if (auto* outcome = std::get_if<ToolCallOutcome>(&prepared)) return std::move(*outcome);
  auto run = std::get<std::shared_ptr<ToolRun>>(std::move(prepared));
  Tool::Progress progress = [run](ToolResult partial) { run->report(std::move(partial)); };
  ToolResult result = run->tool().execute(run->used().arguments, context.cancel, std::move(progress));
  return complete_call(*run, std::move(result), context);
}

// A step of a call that failed before the call could finish (a check or the
// sink threw): the call becomes an error result and the run goes on.
ToolCallOutcome failed_call(const ToolCall& call) {
  return {make_tool_result(call.id, call.name, ToolResult::error(exception_text(std::current_exception()))), true};
}

// The calls of one turn while they run, shared by their steps. The turn's
// thread waits until every call has its outcome, so `context` and the
// calls outlive every step that uses them.
struct TurnCalls {
  TurnCalls(std::vector<ToolCall> c, const ToolRunContext& ctx, ToolThreads& t)
      : calls(std::move(c)), outcomes(calls.size()), context(ctx), threads(t), unfinished(calls.size()) {}

  std::vector<ToolCall> calls;
  std::vector<ToolCallOutcome> outcomes VANTOREL_GUARDED_BY(mutex);
  const ToolRunContext& context;
  ToolThreads& threads;

  base::Mutex mutex;
  base::CondVar changed;
  std::size_t unfinished VANTOREL_GUARDED_BY(mutex);
  // Steps for which no thread could be started: the turn's thread runs them.
  std::deque<std::function<void()>> stranded VANTOREL_GUARDED_BY(mutex);

  void finish(std::size_t i, ToolCallOutcome outcome) {
    {
      base::MutexLock lock(mutex);
      outcomes[i] = std::move(outcome);
      --unfinished;
    }
    changed.notify_all();
  }

  void schedule(base::TaskSet& set, std::function<void()> step) {
    try {
      set.spawn(step);
      return;
    } catch (...) {
    }
    {
      base::MutexLock lock(mutex);
      stranded.push_back(std::move(step));
    }
    changed.notify_all();
  }
};

// A call of a tool that runs here: one step, from its checks to its end.
void run_local_call(const std::shared_ptr<TurnCalls>& turn, std::size_t i) {
  turn->finish(i, execute_single_tool(std::move(turn->calls[i]), turn->context));
}

// A call of a tool that runs elsewhere: the checks and the start in one
// step; the answer, whenever it comes, schedules the last step.
void start_remote_call(const std::shared_ptr<TurnCalls>& turn, std::size_t i) {
  const ToolCall& call = turn->calls[i];
  try {
    auto prepared = prepare_call(call, turn->context);
    if (auto* outcome = std::get_if<ToolCallOutcome>(&prepared)) return turn->finish(i, std::move(*outcome));
    auto run = std::get<std::shared_ptr<ToolRun>>(std::move(prepared));
    Tool::Progress progress = [run](ToolResult partial) { run->report(std::move(partial)); };
    Tool::Done done = [turn, i, run](ToolResult result) {
      turn->schedule(turn->threads.remote, [turn, i, run, result = std::move(result)]() mutable {
        try {
          turn->finish(i, complete_call(*run, std::move(result), turn->context));
        } catch (...) {
          turn->finish(i, failed_call(turn->calls[i]));
        }
      });
    };
    run->tool().start(run->used().arguments, turn->context.cancel, std::move(progress), std::move(done));
  } catch (...) {
    turn->finish(i, failed_call(call));
  }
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
  return base::trim(joined).starts_with(tools::policy::kPermissionDenied);
}

ToolCallOutcome execute_single_tool(ToolCall call, const ToolRunContext& context) noexcept {
  try {
    return run_call(call, context);
  } catch (...) {
    // A check or the sink failed before the tool could finish: the call
    // becomes an error result and the run goes on.
    return failed_call(call);
  }
}

std::vector<ToolCallOutcome> execute_tools_concurrently(std::vector<ToolCall> calls, const ToolRunContext& context,
                                                        ToolThreads& threads) {
  if (calls.empty()) return {};
  auto turn = std::make_shared<TurnCalls>(std::move(calls), context, threads);
  for (std::size_t i = 0; i < turn->calls.size(); ++i) {
    // The lane is the tool's, found by name as the call will find it; a
    // call of no tool ends in its first step, which any lane can run.
    auto found = context.tools.find(turn->calls[i].name);
    const bool elsewhere = found != context.tools.end() && found->second && found->second->runs_elsewhere();
    if (elsewhere) {
      turn->schedule(threads.remote, [turn, i] { start_remote_call(turn, i); });
    } else {
      turn->schedule(threads.local, [turn, i] { run_local_call(turn, i); });
    }
  }
  base::MutexLock lock(turn->mutex);
  while (true) {
    turn->changed.wait(
        lock, [&]() VANTOREL_REQUIRES(turn->mutex) { return turn->unfinished == 0 || !turn->stranded.empty(); });
    if (turn->stranded.empty()) break;
    std::function<void()> step = std::move(turn->stranded.front());
    turn->stranded.pop_front();
    lock.unlock();
    step();
    lock.lock();
  }
  return std::move(turn->outcomes);
}

}  // namespace vantorel::agent
