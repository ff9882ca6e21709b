#pragma once
// Retry policy of model calls: whether one failed call is worth repeating,
// how long to wait first, what to log, and how long a call may stay silent
// before it counts as failed. Stateless; the loop that applies these
// functions belongs to the agent's model call.
//
// Every decision is made from the display text of the LlmError
// ("HTTP 429", "retry-after-ms=2000", fixed phrases), so errors that crossed
// a process or a log keep their meaning.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/error.h"
#include "ai/types.h"
#include "base/cancellation.h"
#include "base/clock.h"

namespace vantorel::ai::retry {

// The fixed policy of one model call.
struct RetryPolicy {
  std::uint64_t base_delay_ms = 500;
  std::uint64_t max_delay_ms = 8000;
  std::uint64_t no_progress_timeout_ms = 90000;
  // Retries after the first call: a call is made at most max_attempts + 1 times.
  std::uint32_t max_attempts = 3;

  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

// One line of the retry log.
struct RetryLifecycle {
  std::string mode;                   // provider kind key, e.g. "openai"
  std::uint32_t attempt = 0;          // the call that just failed, from 1
  std::uint32_t max_attempts = 0;     // policy max_attempts + 1
  std::uint64_t backoff_ms = 0;       // wait before the next call; 0 when none
  std::string reason;                 // from get_retry_reason
  bool semantic_started = false;      // the failed call had produced output
  std::uint64_t last_progress_ms = 0; // ms since the call's last output or start
  std::string outcome;                // "retrying" or "failed"; "success" is never written
};

// Writes one line to standard error in one write, so that the lines of
// concurrent requests stay whole.
void write_stderr_line(std::string_view line);

// Receives one retry log line, line break included (write_stderr_line
// unless the caller collects them).
using RetryLogSink = std::function<void(std::string_view line)>;

// Byte length of the compact JSON text {"messages":[...],"system":...,"tools":[...]}.
std::size_t request_json_length(const std::optional<std::string>& system,
                                const std::vector<types::Message>& messages,
                                const std::vector<types::ToolSchema>& tools);

// 90000 up to 200003 bytes of request text, 180000 up to 400003, else 300000.
std::uint64_t resolve_no_progress_timeout_ms(const std::optional<std::string>& system,
                                             const std::vector<types::Message>& messages,
                                             const std::vector<types::ToolSchema>& tools);
// Same, from an already measured length.
std::uint64_t no_progress_timeout_for_length(std::size_t json_length);

RetryPolicy resolve_retry_policy(const std::optional<std::string>& system,
                                 const std::vector<types::Message>& messages,
                                 const std::vector<types::ToolSchema>& tools);

// Decided from the display text: an abort is never retried; else the first
// "HTTP ddd" status decides (408, 409, 429, >= 500 retry); else fatal
// phrases refuse and transient phrases (connection errors, time-outs) retry.
bool is_retryable_llm_error(const error::LlmError& error);

// "no-progress-timeout" or "retryable-error".
std::string get_retry_reason(const error::LlmError& error);

// The server's delay ("retry-after-ms=N", N <= 60000) as given; else
// base * 2^(attempt-1) capped at max_delay_ms plus up to a quarter of jitter
// taken from the sub-second part of `clock`'s wall time (the caller's; tests
// set a manual one).
std::uint64_t compute_retry_delay_ms(std::uint32_t attempt, const error::LlmError& error, const RetryPolicy& policy,
                                     const base::Clock& clock);

// StreamError "LLM stream made no semantic progress within {timeout_ms}ms".
error::LlmError no_progress_error(std::uint64_t timeout_ms);

// The log line, line break included:
// "[vantorel-ai:llm-retry] mode=.. attempt=.. ... outcome=..\n".
std::string format_retry_lifecycle(const RetryLifecycle& record);

// Hands the line to `sink`; nothing for outcome "success".
void emit_retry_lifecycle(const RetryLifecycle& record, const RetryLogSink& sink);

// Waits `ms` milliseconds on `clock` or until `token` is cancelled. 0
// returns at once without looking at the token. Blocks the calling thread.
// The wait itself is Clock::sleep_for.
void sleep_with_cancel(std::uint64_t ms, const base::CancellationToken& token, const base::Clock& clock);

}  // namespace vantorel::ai::retry
