#pragma once
// The records that cross the boundary of one agent run: the events it
// reports, why it ended, why a tool call was refused, and the two kinds of
// tool checks the request handling plugs into it.
//
// Events own their data (strings, JSON values and results are copies), so
// an event can be queued and handed to another thread freely. The event sink
// and the checks are called from several threads at once (the tool calls of
// one turn run concurrently): whoever builds them makes them thread-safe.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai/provider.h"
#include "ai/types.h"
#include "base/json.h"
#include "compaction/types.h"
#include "tools/types.h"

namespace vantorel::agent {

using compaction::CompactionReason;

// How a run ended. Written "completed", "max_turns", "aborted", "error".
enum class AgentEndReason : std::uint8_t { completed = 0, max_turns = 1, aborted = 2, error = 3 };
std::string_view to_string(AgentEndReason reason);

// Why a tool call was refused: a person said no, a rule said no, or the
// refusing check named no source.
enum class ToolBlockSource : std::uint8_t { explicit_human_deny = 0, policy_deny = 1, none = 2 };
// "explicit_human_deny", "policy_deny"; nullopt for none (null on the wire).
std::optional<std::string_view> to_string(ToolBlockSource source);

// The answer of a before-tool check.
struct PreToolUseResult {
  bool blocked = false;
  std::optional<std::string> reason;  // the refusal text; read only when blocked
  ToolBlockSource source = ToolBlockSource::none;
  std::optional<base::Json> updated_input;  // replaces the call's arguments

  friend bool operator==(const PreToolUseResult&, const PreToolUseResult&) = default;
};

// Runs before a tool call with a copy of the call as the model made it;
// may refuse it or replace its arguments. Blocks the calling thread for as
// long as it works (a hook check runs processes). Callable from any thread.
using BeforeToolCheck = std::function<PreToolUseResult(tools::types::ToolCall call)>;

// Runs after a tool call with a copy of the call (with the arguments used)
// and the current result; its return value replaces the result. Blocking,
// callable from any thread.
using AfterToolCheck =
    std::function<tools::types::ToolResult(tools::types::ToolCall call, tools::types::ToolResult result)>;

// One event of a run. The alternatives are in their fixed order (index 0 to
// 15), which is also the order of the wire names name() gives.
struct AgentEvent {
  struct AgentStart {
    friend bool operator==(const AgentStart&, const AgentStart&) = default;
  };
  struct AgentEnd {
    AgentEndReason reason = AgentEndReason::completed;
    std::optional<std::string> error;
    friend bool operator==(const AgentEnd&, const AgentEnd&) = default;
  };
  struct TurnStart {
    std::uint32_t turn = 0;  // 1 for the first turn
    friend bool operator==(const TurnStart&, const TurnStart&) = default;
  };
  struct TurnEnd {
    std::uint32_t turn = 0;
    // False for a turn of a run that stores its turns when the turn was
    // not stored: its store failed or was stopped (the run then ends with
    // the reason), the host deleted the session meanwhile, or its reply was
    // empty and is asked for again (what it held is stored with the next
    // reply). Written "stored": false; a "turn_end" without it ends a
    // stored turn, or one of a run that stores nothing.
    bool stored = true;
    friend bool operator==(const TurnEnd&, const TurnEnd&) = default;
  };
  // The reply's fragments as the model client streams them: the very
  // types of ai::types::StreamEvent, passed on without a copy of their own.
  using TextDelta = ai::types::StreamEvent::TextDelta;
  using ThinkingDelta = ai::types::StreamEvent::ThinkingDelta;
  using ToolCallStart = ai::types::StreamEvent::ToolCallStart;
  using ToolUseStart = ai::types::StreamEvent::ToolUseStart;
  using ToolInputDelta = ai::types::StreamEvent::ToolInputDelta;
  struct MessageComplete {
    ai::types::AssistantMessage message;
    friend bool operator==(const MessageComplete&, const MessageComplete&) = default;
  };
  // The tool events carry the call as the run sees it at that moment: the
  // input is the arguments the tool receives (a check may have replaced the
  // model's), except in a refusal by a before-tool check, which reports the
  // model's own input.
  struct ToolStart {
    std::string id;
    std::string name;
    base::Json input;
    friend bool operator==(const ToolStart&, const ToolStart&) = default;
  };
  struct ToolEnd {
    std::string id;
    std::string name;
    base::Json input;
    tools::types::ToolResult result;
    friend bool operator==(const ToolEnd&, const ToolEnd&) = default;
  };
  struct ToolUpdate {
    std::string id;
    std::string name;
    base::Json input;
    tools::types::ToolResult result;  // the partial result the tool reported
    friend bool operator==(const ToolUpdate&, const ToolUpdate&) = default;
  };
  struct ToolBlocked {
    std::string id;
    std::string name;
    base::Json input;
    std::optional<std::string> reason;
    ToolBlockSource source = ToolBlockSource::none;
    friend bool operator==(const ToolBlocked&, const ToolBlocked&) = default;
  };
  struct Usage {
    ai::types::TokenUsage usage;
    friend bool operator==(const Usage&, const Usage&) = default;
  };
  struct Compaction {
    CompactionReason reason = CompactionReason::Threshold;
    std::size_t compacted = 0;  // messages the summary replaced
    std::size_t recent = 0;     // messages kept
    friend bool operator==(const Compaction&, const Compaction&) = default;
  };

  std::variant<AgentStart, AgentEnd, TurnStart, TurnEnd, TextDelta, ThinkingDelta, ToolCallStart, ToolUseStart,
               ToolInputDelta, MessageComplete, ToolStart, ToolEnd, ToolUpdate, ToolBlocked, Usage, Compaction>
      value;

  // The wire name: "agent_start", "agent_end", "turn_start", "turn_end",
  // "text_delta", "thinking_delta", "tool_call_start", "tool_use_start",
  // "tool_input_delta", "message_complete", "tool_start", "tool_end",
  // "tool_update", "tool_blocked", "usage", "compaction".
  std::string_view name() const;

  template <typename T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

// Receives every event of a run, in emission order per thread. Called from
// the run's thread and from the threads of running tools, possibly at once:
// it must be thread-safe, must not block for long, and must not throw. The
// event is lent for the call (a sink that keeps it keeps a copy), so a long
// reply goes out without one.
using EventSink = std::function<void(const AgentEvent& event)>;

}  // namespace vantorel::agent
