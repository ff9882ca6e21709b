#include "ai/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/manual_clock.h"

namespace vantorel::ai::retry {
namespace {

using error::LlmError;
using std::chrono::system_clock;

// A manual clock whose wall time reads `sub_ms_nanos` into a millisecond
// (the jitter source), and a log sink that collects the lines.
struct FakeEnv {
  explicit FakeEnv(std::int64_t sub_ms_nanos = 0) {
    clock.set_system_now(system_clock::time_point(std::chrono::seconds(1'700'000'000)) +
                         std::chrono::milliseconds(123) +
                         std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(sub_ms_nanos)));
    sink = [this](std::string_view line) { lines.emplace_back(line); };
  }
  FakeEnv(const FakeEnv&) = delete;
  FakeEnv& operator=(const FakeEnv&) = delete;
  vantorel::testing::ManualClock clock;
  RetryLogSink sink;
  std::vector<std::string> lines;
};

TEST(RetryTest, RetryableDecisions) {
  struct Case {
    LlmError error;
    bool retryable;
  };
  const Case cases[] = {
      {LlmError::rate_limited("HTTP 429 retry-after-ms=2000: x"), true},
      {LlmError::request_failed("Connection refused"), true},
      // Phrases match the full lower-case form (here with a KELVIN SIGN).
      {LlmError::request_failed("SOC\xE2\x84\xAA" "ET HANG UP"), true},
      {LlmError::unauthorized("HTTP 401: x"), false},
      {LlmError::request_failed("HTTP 404: not here"), false},
      {LlmError::request_failed("HTTP 408: x"), true},
      {LlmError::request_failed("HTTP 409: x"), true},
      {LlmError::request_failed("HTTP 500: x"), true},
      {LlmError::request_failed("HTTP 501: x"), true},
      {LlmError::request_failed("HTTP 529: x"), true},
      {LlmError::request_failed("HTTP +50: x"), false},  // '+' and two digits read as 50
      // The status decides before any phrase.
      {LlmError::request_failed("HTTP 503: invalid api key"), true},
      {LlmError::request_failed("HTTP 400: connection reset"), false},
      // Fatal phrases come before transient ones.
      {LlmError::stream_error("timed out, forbidden"), false},
      // Aborts are never retried, not even with a retryable status.
      {LlmError::stream_error("Request aborted"), false},
      {LlmError::request_failed("HTTP 503: The operation was aborted"), false},
      // A text ending in "HTTP " and two bytes has no status; phrases decide.
      {LlmError::stream_error("socket hang up HTTP 50"), true},
      {LlmError::stream_error("HTTP ab HTTP 502"), true},
      {LlmError::parse_error("unexpected token"), false},
      {LlmError::stream_error("No response received from LLM"), false},
      {LlmError::stream_error("unexpected EOF while reading"), true},
      {no_progress_error(90000), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_retryable_llm_error(c.error), c.retryable) << c.error.to_string();
  }
}

TEST(RetryTest, ReasonNamesTheNoProgressTimeout) {
  EXPECT_EQ(get_retry_reason(no_progress_error(180000)), "no-progress-timeout");
  EXPECT_EQ(no_progress_error(180000).to_string(), "Stream error: LLM stream made no semantic progress within 180000ms");
  EXPECT_EQ(get_retry_reason(LlmError::stream_error("Request aborted")), "retryable-error");
  EXPECT_EQ(get_retry_reason(LlmError::unauthorized("HTTP 401: x")), "retryable-error");
}

TEST(RetryTest, ServerDelayIsUsedAsGivenUpToOneMinute) {
  const RetryPolicy policy;
  FakeEnv fake(999'999);
  const LlmError limited = LlmError::rate_limited("HTTP 429 retry-after-ms=2000: x");
  for (std::uint32_t attempt : {0u, 1u, 2u, 3u, 10u}) {
    EXPECT_EQ(compute_retry_delay_ms(attempt, limited, policy, fake.clock), 2000u);
  }
  EXPECT_EQ(compute_retry_delay_ms(1, LlmError::rate_limited("HTTP 429 retry-after-ms=60000: x"), policy, fake.clock),
            60000u);
  // Above a minute, or unreadable: the exponential delay.
  FakeEnv no_jitter(0);
  EXPECT_EQ(
      compute_retry_delay_ms(2, LlmError::rate_limited("HTTP 429 retry-after-ms=60001: x"), policy, no_jitter.clock),
      1000u);
  EXPECT_EQ(compute_retry_delay_ms(1, LlmError::rate_limited("HTTP 429 retry-after-ms=99999999999999999999999: x"),
                                   policy, no_jitter.clock),
            500u);
  EXPECT_EQ(compute_retry_delay_ms(1, LlmError::rate_limited("retry-after-ms=x"), policy, no_jitter.clock), 500u);
}

TEST(RetryTest, ExponentialDelayWithJitterBounds) {
  const RetryPolicy policy;
  const LlmError e = LlmError::request_failed("Connection refused");
  struct Case {
    std::uint32_t attempt;
    std::uint64_t low, high;
  };
  const Case cases[] = {{0, 500, 624},   {1, 500, 624},    {2, 1000, 1249},  {3, 2000, 2499},
                        {4, 4000, 4999}, {5, 8000, 9999},  {6, 8000, 9999},  {64, 8000, 9999},
                        {65, 8000, 9999}, {4294967295u, 8000, 9999}};
  for (const auto& c : cases) {
    FakeEnv low(0), high(999'999);
    EXPECT_EQ(compute_retry_delay_ms(c.attempt, e, policy, low.clock), c.low) << c.attempt;
    EXPECT_EQ(compute_retry_delay_ms(c.attempt, e, policy, high.clock), c.high) << c.attempt;
  }
  FakeEnv half(500'000);
  EXPECT_EQ(compute_retry_delay_ms(3, e, policy, half.clock), 2250u);
  // A clock before the epoch gives no jitter.
  FakeEnv before_epoch;
  before_epoch.clock.set_system_now(system_clock::time_point(std::chrono::seconds(-5)));
  EXPECT_EQ(compute_retry_delay_ms(2, e, policy, before_epoch.clock), 1000u);
  // The real clock stays within the bounds.
  const std::uint64_t real = compute_retry_delay_ms(2, e, policy, base::system_clock());
  EXPECT_GE(real, 1000u);
  EXPECT_LE(real, 1249u);
}

TEST(RetryTest, NoProgressTimeoutGrowsWithRequestSize) {
  // {"messages":[{"content":"<text>","role":"user"}],"system":null,"tools":[]}
  const std::size_t overhead = request_json_length(std::nullopt, {types::Message::user("")}, {});
  ASSERT_EQ(overhead, std::string(R"({"messages":[{"content":"","role":"user"}],"system":null,"tools":[]})").size());
  auto timeout_for = [&](std::size_t total) {
    std::vector<types::Message> messages{types::Message::user(std::string(total - overhead, 'a'))};
    EXPECT_EQ(request_json_length(std::nullopt, messages, {}), total);
    return resolve_no_progress_timeout_ms(std::nullopt, messages, {});
  };
  EXPECT_EQ(timeout_for(200003), 90000u);
  EXPECT_EQ(timeout_for(200004), 180000u);
  EXPECT_EQ(timeout_for(400003), 180000u);
  EXPECT_EQ(timeout_for(400004), 300000u);

  // System text and tools count too, in their written form.
  const std::vector<types::ToolSchema> tools{{"read", "Reads", types::Json{{"type", "object"}}}};
  EXPECT_EQ(request_json_length("sys", {}, tools),
            std::string(R"({"messages":[],"system":"sys","tools":[{"description":"Reads","input_schema":{"type":"object"},"name":"read"}]})")
                .size());
  // Non-ASCII text counts in UTF-8 bytes, unescaped.
  EXPECT_EQ(request_json_length("\xC3\xA9", {}, {}), std::string(R"({"messages":[],"system":"é","tools":[]})").size());

  const RetryPolicy policy = resolve_retry_policy(std::nullopt, {}, {});
  EXPECT_EQ(policy, (RetryPolicy{500, 8000, 90000, 3}));
}

TEST(RetryTest, LifecycleLineAndSilentSuccess) {
  FakeEnv fake;
  RetryLifecycle record{"openai", 1, 4, 500, "retryable-error", false, 12, "retrying"};
  emit_retry_lifecycle(record, fake.sink);
  record.outcome = "success";
  emit_retry_lifecycle(record, fake.sink);
  record = {"anthropic", 4, 4, 0, "no-progress-timeout", true, 90001, "failed"};
  emit_retry_lifecycle(record, fake.sink);
  ASSERT_EQ(fake.lines.size(), 2u);
  EXPECT_EQ(fake.lines[0],
            "[vantorel-ai:llm-retry] mode=openai attempt=1 max_attempts=4 backoff_ms=500 reason=retryable-error "
            "semantic_started=false last_progress_ms=12 outcome=retrying\n");
  EXPECT_EQ(fake.lines[1],
            "[vantorel-ai:llm-retry] mode=anthropic attempt=4 max_attempts=4 backoff_ms=0 reason=no-progress-timeout "
            "semantic_started=true last_progress_ms=90001 outcome=failed\n");
}

TEST(RetryTest, DefaultSinkWritesToStandardError) {
  const RetryLogSink env = write_stderr_line;
  ::testing::internal::CaptureStderr();
  emit_retry_lifecycle({"google", 2, 4, 1000, "retryable-error", false, 3, "retrying"}, env);
  emit_retry_lifecycle({"google", 2, 4, 1000, "retryable-error", false, 3, "success"}, env);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vantorel-ai:llm-retry] mode=google attempt=2 max_attempts=4 backoff_ms=1000 reason=retryable-error "
            "semantic_started=false last_progress_ms=3 outcome=retrying\n");
}

TEST(RetryTest, BackOffWaitsOnTheClockAndEndsOnCancel) {
  // The back-off of a second failed call: the delay comes from the clock's
  // wall time, the wait from its sleep; nothing here sleeps in real time.
  FakeEnv fake(500'000);
  const std::uint64_t delay =
      compute_retry_delay_ms(2, LlmError::request_failed("Connection refused"), RetryPolicy{}, fake.clock);
  ASSERT_EQ(delay, 1125u);
  base::CancellationToken token;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    sleep_with_cancel(delay, token, fake.clock);
    done = true;
  });
  ASSERT_TRUE(fake.clock.wait_for_waiters(1));
  fake.clock.advance(std::chrono::milliseconds(delay - 1));
  // Still asleep one millisecond short of the delay.
  EXPECT_TRUE(fake.clock.wait_for_waiters(1));
  EXPECT_FALSE(done.load());
  fake.clock.advance(std::chrono::milliseconds(1));
  waiter.join();
  EXPECT_TRUE(done.load());

  // A cancel ends a long back-off at once; 0 does not wait at all.
  std::thread cancelled([&] { sleep_with_cancel(3'600'000, token, fake.clock); });
  ASSERT_TRUE(fake.clock.wait_for_waiters(1));
  token.cancel();
  cancelled.join();
  sleep_with_cancel(0, token, fake.clock);
  EXPECT_EQ(fake.clock.waiters(), 0u);

  // The real clock: a cancelled token ends even an endless wait at once.
  const auto start = std::chrono::steady_clock::now();
  const base::Clock& real = base::system_clock();
  sleep_with_cancel(0, token, real);
  sleep_with_cancel(~std::uint64_t{0}, token, real);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace vantorel::ai::retry
