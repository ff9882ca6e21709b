/*
 * Judges whether a failed model call is worth repeating, how long to wait before the next one, and
 * how long a stream may stay silent. Nothing is kept between calls: the caller passes in the
 * error, the policy and the clock. The verdict, the server's delay and the logged reason are found
 * by searching the error's display text, so the wording of errors is part of the contract. The
 * silence limit comes from the size of the request as JSON. Delay arithmetic saturates instead of
 * wrapping, so extreme values give a long wait and not a short one.
 */
#include "ai/retry.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_size.h"
#include "base/unicode_case.h"

namespace vantorel::ai::retry {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxServerDelayMs = 60000;

// Phrases that make an error final, checked before the transient ones.
constexpr std::array<std::string_view, 9> kFatalPhrases = {
    "invalid api key", "unauthorized",  "forbidden",       "authentication",   "permission denied",
    "invalid request", "bad request",   "model not found", "request_too_large"};

// Phrases of failures that a new attempt may well not meet again.
constexpr std::array<std::string_view, 17> kTransientPhrases = {
    "fetch failed",
    "connection error",
    "connection reset",
    "connection refused",
    "connection was closed",
    "err_stream_premature_close",
    "network connection lost",
    "net::err_",
    "server disconnected",
    "socket connection was closed",
    "socket hang up",
    "unexpected eof",
    "incomplete chunked read",
    "no semantic progress",
    "timeout",
    "timed out",
    "connection closed before message completed"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  for (auto phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first "HTTP " followed by three bytes that read as a number (three
// digits, or '+' and two digits).
std::optional<int> find_status(std::string_view text) {
  constexpr std::string_view kMarker = "HTTP ";
  std::size_t pos = 0;
  while ((pos = text.find(kMarker, pos)) != std::string_view::npos) {
    std::size_t start = pos + kMarker.size();
    // A marker this close to the end has no room for three bytes, and a later one would have even
    // less, so the search stops.
    if (start + 3 > text.size()) return std::nullopt;
    // Just three bytes are read: "HTTP 429:" gives 429 and "HTTP +42" gives 42. If they are no
    // number, the search goes on one byte further.
    std::string_view code = text.substr(start, 3);
    if (code[0] == '+') code.remove_prefix(1);
    bool numeric = true;
    for (char c : code) numeric = numeric && is_digit(c);
    if (numeric) {
      int status = 0;
      for (char c : code) status = status * 10 + (c - '0');
      return status;
    }
    pos += 1;
  }
  return std::nullopt;
}

// The server delay written by map_http_error, when usable.
std::optional<std::uint64_t> server_delay_ms(std::string_view text) {
  constexpr std::string_view kMarker = "retry-after-ms=";
  std::size_t pos = text.find(kMarker);
  if (pos == std::string_view::npos) return std::nullopt;
  std::size_t start = pos + kMarker.size();
  std::size_t end = start;
  while (end < text.size() && is_digit(text[end])) ++end;
  if (end == start) return std::nullopt;
  std::uint64_t value = 0;
  // Digits that do not fit in 64 bits make from_chars report an error. Such a delay counts as
  // absent, and the computed backoff applies.
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, value);
  if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
  return value;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing first finds the overflow without causing it; the test for zero keeps the division
  // defined.
  if (a != 0 && b > kU64Max / a) return kU64Max;
  return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kU64Max - a ? kU64Max : a + b; }

}  // namespace

void write_stderr_line(std::string_view line) {
  // One write per line so the lines of concurrent requests stay whole.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    // A short write is followed by another for the rest of the line, and an interrupted one is
    // repeated. After any other error the remainder is dropped, as the caller gets no result to
    // act on.
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::size_t request_json_length(const std::optional<std::string>& system,
                                const std::vector<types::Message>& messages,
                                const std::vector<types::ToolSchema>& tools) {
  // The length of {"messages": [...], "system": ..., "tools": [...]} as
  // dump writes it, counted a message at a time: the conversation is never
  // made a tree or a text whole for it.
  std::size_t length = std::string_view(R"({"messages":[],"system":,"tools":})").size();
  // Messages after the first add one byte for their comma. With no messages, no system text and no
  // tools the result is 34 for the skeleton, 4 for null and 2 for [], so 40.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    length += base::dumped_size(base::Json(messages[i])) + (i > 0 ? 1 : 0);
  }
  length += base::dumped_size(system ? base::Json(*system) : base::Json(nullptr));
  length += base::dumped_size(tools.empty() ? base::Json::array() : base::Json(tools));
  return length;
}

std::uint64_t no_progress_timeout_for_length(std::size_t json_length) {
  // The division rounds down: 200003 bytes give 50000 and still 90000 ms, while 200004 bytes give
  // 50001 and 180000 ms.
  const std::size_t quarter = json_length / 4;
  if (quarter <= 50000) return 90000;
  if (quarter <= 100000) return 180000;
  return 300000;
}

std::uint64_t resolve_no_progress_timeout_ms(const std::optional<std::string>& system,
                                             const std::vector<types::Message>& messages,
                                             const std::vector<types::ToolSchema>& tools) {
  return no_progress_timeout_for_length(request_json_length(system, messages, tools));
}

RetryPolicy resolve_retry_policy(const std::optional<std::string>& system,
                                 const std::vector<types::Message>& messages,
                                 const std::vector<types::ToolSchema>& tools) {
  RetryPolicy policy;
  // The other fields keep the defaults of RetryPolicy; the request's size affects the silence
  // limit alone.
  policy.no_progress_timeout_ms = resolve_no_progress_timeout_ms(system, messages, tools);
  return policy;
}

bool is_retryable_llm_error(const error::LlmError& error) {
  const std::string text = error.to_string();
  const std::string lower = base::unicode_lower(text);
  // Comes before the status check, so that an aborted call stays final even if its text also holds
  // a retryable status.
  if (lower.find("request aborted") != std::string::npos ||
      lower.find("the operation was aborted") != std::string::npos) {
    return false;
  }
  // A request too long for the model's context fails again as it is
  // (llama.cpp answers it with a 500): the caller compacts instead.
  if (error::is_context_overflow_text(text)) return false;
  // A status outranks the phrases: "HTTP 401" with "timeout" in its body is not retried. The
  // search needs the text in its own case, because the marker is in capitals.
  if (auto status = find_status(text)) {
    return *status == 408 || *status == 409 || *status == 429 || *status >= 500;
  }
  if (contains_any(lower, kFatalPhrases)) return false;
  return contains_any(lower, kTransientPhrases);
}

std::string get_retry_reason(const error::LlmError& error) {
  const std::string lower = base::unicode_lower(error.to_string());
  return lower.find("no semantic progress") != std::string::npos ? "no-progress-timeout" : "retryable-error";
}

std::uint64_t compute_retry_delay_ms(std::uint32_t attempt, const error::LlmError& error, const RetryPolicy& policy,
                                     const base::Clock& clock) {
  // A usable server delay is returned without jitter and may exceed max_delay_ms; 0 counts too.
  // From 60001 up it is ignored in favour of the backoff.
  if (auto server = server_delay_ms(error.to_string()); server && *server <= kMaxServerDelayMs) {
    return *server;
  }
  // Attempt 0 is treated as 1. With the defaults, attempts 1 to 5 give 500, 1000, 2000, 4000 and
  // 8000, and the 16000 of attempt 6 is capped at 8000. Shifting by 64 or more would be undefined,
  // hence the saturated factor.
  const std::uint32_t exponent = (attempt == 0 ? 1 : attempt) - 1;
  const std::uint64_t factor = exponent >= 64 ? kU64Max : (std::uint64_t{1} << exponent);
  std::uint64_t delay = std::min(saturating_mul(policy.base_delay_ms, factor), policy.max_delay_ms);

  // Jitter of up to a quarter of the delay, from the clock's sub-second part.
  double fraction = 0.0;
  const auto since_epoch = clock.system_now().time_since_epoch();
  // A time before the epoch would give a negative remainder, so it gets no jitter.
  if (since_epoch.count() >= 0) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // The fraction is the position inside the current millisecond: half a millisecond past gives
    // 0.5. Jitter is added after the cap, so a delay of 8000 can grow to 9999.
    fraction = static_cast<double>((nanos % 1'000'000'000) % 1'000'000) / 1'000'000.0;
  }
  const double jitter = static_cast<double>(delay) / 4.0 * fraction;
  const auto jitter_ms = jitter >= 18446744073709551615.0 ? kU64Max : static_cast<std::uint64_t>(jitter);
  return saturating_add(delay, jitter_ms);
}

error::LlmError no_progress_error(std::uint64_t timeout_ms) {
  return error::LlmError::stream_error(fmt::format("LLM stream made no semantic progress within {}ms", timeout_ms));
}

std::string format_retry_lifecycle(const RetryLifecycle& r) {
  return fmt::format(
      "[vantorel-ai:llm-retry] mode={} attempt={} max_attempts={} backoff_ms={} reason={} semantic_started={} "
      "last_progress_ms={} outcome={}\n",
      r.mode, r.attempt, r.max_attempts, r.backoff_ms, r.reason, r.semantic_started ? "true" : "false",
      r.last_progress_ms, r.outcome);
}

void emit_retry_lifecycle(const RetryLifecycle& record, const RetryLogSink& sink) {
  if (record.outcome == "success") return;
  sink(format_retry_lifecycle(record));
}

void sleep_with_cancel(std::uint64_t ms, const base::CancellationToken& token, const base::Clock& clock) {
  if (ms == 0) return;
  // Counts beyond what nanoseconds can hold (about 292 years) wait that long.
  constexpr std::uint64_t kMaxMs = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);
  // The clamp also keeps the value within the signed type it is cast to.
  clock.sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMaxMs))), &token);
}

}  // namespace vantorel::ai::retry
