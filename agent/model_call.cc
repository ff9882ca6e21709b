#include "agent/model_call.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "agent/text_tool_calls.h"
#include "ai/error.h"
#include "ai/tool_ids.h"
#include "base/clock.h"
#include "base/mutex.h"

namespace vantorel::agent {

using ai::error::LlmError;
using ai::types::AssistantMessage;
using ai::types::StreamEvent;

namespace {

std::uint64_t ms_between(base::Clock::SteadyTime from, base::Clock::SteadyTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The no-progress watch of one attempt. A thread of its own sleeps on the
// clock until the deadline and then cancels the attempt, which ends the
// pending read of the stream at once; the first item settles the watch
// first. Settling and firing exclude each other, so an item that raced the
// deadline either counts as progress or is dropped with the cancelled
// attempt, never both.
class NoProgressWatch {
 public:
  NoProgressWatch(const base::Clock& clock, std::chrono::milliseconds timeout, base::CancellationToken attempt)
      : thread_([this, &clock, timeout, attempt = std::move(attempt)] {
          if (!clock.sleep_for(timeout, &stop_)) return;
          base::MutexLock lock(mutex_);
          if (settled_) return;
          fired_ = true;
          attempt.cancel();
        }) {}
  NoProgressWatch(const NoProgressWatch&) = delete;
  NoProgressWatch& operator=(const NoProgressWatch&) = delete;
  ~NoProgressWatch() {
    stop_.cancel();
    thread_.join();
  }

  // Progress came: false when the deadline was reached first.
  bool settle() {
    base::MutexLock lock(mutex_);
    if (fired_) return false;
    settled_ = true;
    stop_.cancel();
    return true;
  }
  bool fired() const {
    base::MutexLock lock(mutex_);
    return fired_;
  }

 private:
  base::CancellationToken stop_;
  mutable base::Mutex mutex_;
  bool settled_ VANTOREL_GUARDED_BY(mutex_) = false;
  bool fired_ VANTOREL_GUARDED_BY(mutex_) = false;
  // Last: started once the members it uses exist.
  std::thread thread_;
};

// A fragment of the reply becomes the event of the same type.
void forward(StreamEvent item, const EventSink& on_event) {
  std::visit(
      [&](auto&& fragment) {
        using T = std::decay_t<decltype(fragment)>;
        if constexpr (!std::is_same_v<T, StreamEvent::Done> && !std::is_same_v<T, StreamEvent::Error>) {
          on_event(AgentEvent{std::move(fragment)});
        }
      },
      std::move(item.value));
}

}  // namespace

std::expected<AssistantMessage, std::string> stream_llm_response(const ModelCall& call) {
  constexpr std::string_view kAborted = "Request aborted";
  std::vector<ai::types::ToolSchema> schemas;
  schemas.reserve(call.tools.size());
  for (const auto& declaration : call.tools) {
    auto schema = ai::types::tool_schema_from_json(declaration);
    if (!schema) return std::unexpected("tool schema should be valid ToolSchema: " + schema.error());
    schemas.push_back(std::move(*schema));
  }

  const ai::retry::RetryPolicy policy =
      call.policy_override ? *call.policy_override
                           : ai::retry::resolve_retry_policy(call.system_prompt, call.messages, schemas);
  const std::string mode(ai::provider::key(call.provider.provider_type()));
  std::uint32_t retries = 0;
  // Sessions stored before tool-call ids were unique may hold one twice:
  // such a history is sent as a renamed copy, and the stored history stays
  // as it is. Any other is lent to the request, never copied.
  std::optional<std::vector<ai::types::Message>> renamed;
  if (ai::tool_ids::has_repeated_ids(call.messages)) {
    renamed = call.messages;
    ai::tool_ids::make_unique(*renamed);
  }

  for (;;) {
    // Nothing is asked of the provider for a run already cancelled (a
    // cancel during the back-off lands here).
    if (call.cancel.is_cancelled()) return std::unexpected(std::string(kAborted));

    // The attempt's own token: its no-progress deadline cancels this one
    // request, never the run.
    base::CancellationToken attempt_token = call.cancel.child_token();
    ai::types::StreamOptions options;
    options.model = call.model;
    options.lent_messages = renamed ? &*renamed : &call.messages;
    options.system = call.system_prompt;
    if (!schemas.empty()) options.tools = schemas;
    options.thinking_budget = call.thinking_budget;
    options.cancel_token = attempt_token;
    ai::provider::EventStream stream = call.provider.stream(std::move(options));

    const base::Clock& clock = call.clock;
    base::Clock::SteadyTime last_item = clock.steady_now();
    bool progress = false;
    std::optional<AssistantMessage> kept;
    std::optional<LlmError> failure;
    {
      NoProgressWatch watch(clock, std::chrono::milliseconds(policy.no_progress_timeout_ms), attempt_token);
      // Each event is taken on this thread as the transfer parses it (the
      // stream runs its transfer here): it reaches the sink with no thread
      // between. The run's cancel is looked at before each wait for the next
      // event, as a pull would; a cancel during the wait ends the transfer,
      // whose "Request aborted" arrives as an event.
      if (call.cancel.is_cancelled()) return std::unexpected(std::string(kAborted));
      bool run_cancelled = false;
      stream.drain([&](StreamEvent item) {
        if (!progress && watch.fired()) {
          failure = ai::retry::no_progress_error(policy.no_progress_timeout_ms);
          return false;
        }
        if (const auto* error = item.get<StreamEvent::Error>()) {
          failure = error->error;
          return false;
        }
        if (!progress && !watch.settle()) {
          failure = ai::retry::no_progress_error(policy.no_progress_timeout_ms);
          return false;
        }
        progress = true;
        last_item = clock.steady_now();
        if (auto* done = std::get_if<StreamEvent::Done>(&item.value)) {
          kept = std::move(done->message);
        } else {
          forward(std::move(item), call.on_event);
        }
        run_cancelled = call.cancel.is_cancelled();
        return !run_cancelled;
      });
      if (run_cancelled) return std::unexpected(std::string(kAborted));
      if (!failure) {
        // The stream ended without an error: as at the end of a pull.
        if (!progress && watch.fired()) {
          failure = ai::retry::no_progress_error(policy.no_progress_timeout_ms);
        } else if (kept) {
          return normalize_assistant_tool_calls(std::move(*kept));
        } else {
          failure = LlmError::stream_error("No response received from LLM");
        }
      }
    }

    ai::retry::RetryLifecycle record;
    record.mode = mode;
    record.max_attempts = policy.max_attempts + 1;
    record.reason = ai::retry::get_retry_reason(*failure);
    record.semantic_started = progress;
    record.last_progress_ms = ms_between(last_item, clock.steady_now());
    if (progress || retries >= policy.max_attempts || !ai::retry::is_retryable_llm_error(*failure) ||
        call.cancel.is_cancelled()) {
      record.attempt = retries + 1;
      record.backoff_ms = 0;
      record.outcome = "failed";
      ai::retry::emit_retry_lifecycle(record, call.retry_log);
      return std::unexpected(failure->to_string());
    }
    ++retries;
    const std::uint64_t delay = ai::retry::compute_retry_delay_ms(retries, *failure, policy, clock);
    record.attempt = retries;
    record.backoff_ms = delay;
    record.outcome = "retrying";
    ai::retry::emit_retry_lifecycle(record, call.retry_log);
    // The old stream is dropped (its request stopped) before the wait.
    stream = ai::provider::EventStream();
    ai::retry::sleep_with_cancel(delay, call.cancel, clock);
  }
}

}  // namespace vantorel::agent
