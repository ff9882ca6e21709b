#pragma once
// The tool calls of one turn. Every call starts at once in call order, and
// the caller waits until every one has finished; results come back in call
// order whatever the order of completion. Calls of tools that run here take
// a thread each, at most kMaxConcurrentToolCalls at a time (the next starts
// as soon as one ends); calls of tools that run elsewhere (the host's) take
// a thread of their own pool only for their short steps (the checks, sending
// the call, taking its result) and none while the host works, so every one
// of them reaches the host at once whatever their number, and none waits
// behind a long local tool. One call goes:
//   cancelled run            -> error "Aborted", no event
//   before-tool checks       -> a refusal: "tool_blocked", blocked result, stop the run after the turn
//   find the tool            -> none: error "Unknown tool: {name}", no event
//   "tool_start", run the tool ("tool_update" per progress report)
//   after-tool checks        -> an explicit human denial: "tool_blocked", blocked result, stop the run
//   "tool_end"
// Nothing a tool, a check or the sink does makes the call fail: an exception
// escaping any of them becomes the call's error result.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/types.h"
#include "ai/types.h"
#include "base/cancellation.h"
#include "base/task_set.h"
#include "tools/types.h"

namespace vantorel::agent {

// Every tool of a run by name, deferred ones included.
using ToolMap = std::map<std::string, std::shared_ptr<const tools::types::Tool>, std::less<>>;

// What the calls of one turn share. Everything referred to must outlive the
// calls (execute_tools_concurrently returns only after all of them).
struct ToolRunContext {
  const ToolMap& tools;
  // The run's token; each tool gets a copy.
  const base::CancellationToken& cancel;
  const std::vector<BeforeToolCheck>& before_tool_checks;
  const std::vector<AfterToolCheck>& after_tool_checks;
  const EventSink& on_event;
};

// The outcome of one call: its tool-result block (see make_tool_result) and
// whether the run may go on after the turn (false for a refused call and
// for an explicit human denial).
struct ToolCallOutcome {
  ai::types::UserContentBlock result;
  bool go_on = true;

  friend bool operator==(const ToolCallOutcome&, const ToolCallOutcome&) = default;
};

// The call of a reply's tool-use block: its id, tool name and input.
tools::types::ToolCall tool_call_from_block(const ai::types::ContentBlock::ToolUse& block);

// The compact JSON text {"kind":"tool_blocked","reason":…,"source":…}, reason
// and source null when absent / none.
std::string build_blocked_tool_result_content(const std::optional<std::string>& reason, ToolBlockSource source);

// True when the result is an error whose text blocks, joined with "\n" and
// trimmed, begin with "Permission denied:".
bool is_explicit_human_deny_result(const tools::types::ToolResult& result);

// Runs one call on the calling thread, blocking until the tool and the
// checks are done. Never throws.
ToolCallOutcome execute_single_tool(tools::types::ToolCall call, const ToolRunContext& context) noexcept;

// The most calls of tools that run here, of one turn, that run at the same
// time; also the most short steps of calls that run elsewhere at once.
inline constexpr std::size_t kMaxConcurrentToolCalls = 16;

// The threads of a run's tool calls, shared by its turns. Destroying it
// waits for whatever still runs there.
struct ToolThreads {
  // Calls of tools that run here, each from its checks to its end.
  base::TaskSet local{base::TaskSet::kDefaultIdleTime, kMaxConcurrentToolCalls};
  // The short steps of calls of tools that run elsewhere; never a wait for
  // the answer.
  base::TaskSet remote{base::TaskSet::kDefaultIdleTime, kMaxConcurrentToolCalls};
};

// Runs the calls concurrently on `threads` and waits for all of them; the
// outcomes are in call order. A step for which no thread can be started
// runs on the calling thread.
std::vector<ToolCallOutcome> execute_tools_concurrently(std::vector<tools::types::ToolCall> calls,
                                                        const ToolRunContext& context, ToolThreads& threads);

}  // namespace vantorel::agent
