#pragma once
// The configuration of one agent run, built by the request handling and
// moved whole into the run, which owns it until the run ends.

#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/types.h"
#include "ai/provider.h"
#include "ai/retry.h"
#include "ai/types.h"
#include "base/cancellation.h"
#include "base/clock.h"
#include "base/environment.h"
#include "compaction/types.h"
#include "tools/types.h"

namespace vantorel::agent {

// The compaction settings of a run; a run without them never compacts.
struct AgentCompactionConfig {
  // The summary already stored for the conversation and the number of
  // leading messages it covers.
  std::optional<compaction::PreviousSummary> existing;
  // Start value of the run's covered-message counter.
  std::uint64_t covered_base = 0;
  // Passed unchanged into every compaction and threshold test of the run
  // (its summarizer included); `settings.enabled` false: the threshold test
  // never answers yes, while an overflow still compacts.
  // An overflow answer that names a smaller window (llama.cpp's "n_ctx")
  // sets it, and the budgets are made to fit the window.
  compaction::CompactionConfig settings;
};

// How a run ends when its store of a finished turn says it may not go on.
struct TurnStop {
  AgentEndReason reason = AgentEndReason::error;
  std::optional<std::string> error;  // set for AgentEndReason::error only
};

// What keeping a turn did: whether the turn is stored, and a stop that
// ends the run there, with its reason and error (none lets it go on).
struct TurnKept {
  bool stored = true;
  std::optional<TurnStop> stop;
};

// Keeps a finished turn: its messages as they joined the conversation (the
// reply, then the message of its tool results when it called any). Called
// on the run's thread before the turn's "turn_end" (which says whether the
// turn was stored) and before any later model call, never with a turn in
// flight.
using TurnKeeper = std::function<TurnKept(std::span<const ai::types::Message> turn)>;

// One agent run.
struct AgentLoopConfig {
  // The model client of every model call of the run.
  std::unique_ptr<ai::provider::Provider> provider;
  std::string model;          // put into every model request
  std::string system_prompt;  // the base the run derives its prompt from
  // The conversation so far; the run appends to it and returns it.
  std::vector<ai::types::Message> messages;
  // Every tool of the run, deferred ones included.
  std::vector<std::shared_ptr<const tools::types::Tool>> tools;
  // Run in list order before, and after, each tool call.
  std::vector<BeforeToolCheck> before_tool_hooks;
  std::vector<AfterToolCheck> after_tool_hooks;
  std::optional<AgentCompactionConfig> compaction;
  std::optional<std::uint32_t> thinking_budget;  // passed unchanged into every model request
  std::uint32_t max_turns = 64;                  // what the request handling uses unless told otherwise
  bool enable_auto_extend_max_turns = false;     // whether the turn limit may grow
  // Cancelling it stops the run cooperatively; every tool gets a copy.
  base::CancellationToken cancel_token;
  // Receives every event of the run (see EventSink).
  EventSink on_event;
  // Each finished turn, as it finishes; unset: turns are kept only in the
  // run's result.
  TurnKeeper keep_turn;

  // The clock of the run's timing: the no-progress watch of every model
  // call, the back-off between attempts and its jitter. Never null (the
  // services' clock; tests step a manual one).
  const base::Clock* clock = nullptr;
  // The environment whose temporary directory takes the over-long tool
  // results (see tool_results.h). Never null (the services').
  const base::Environment* env = nullptr;

  // Test seams, not reachable from the protocol: a fixed retry policy in
  // place of the one resolved per call (time-outs and back-off scaled down),
  // and the log sink of the retries (standard error unless replaced).
  std::optional<ai::retry::RetryPolicy> retry_policy;
  ai::retry::RetryLogSink retry_log = ai::retry::write_stderr_line;
};

}  // namespace vantorel::agent
