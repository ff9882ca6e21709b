/*
 * Plays prepared scripts in place of a model service and keeps what each call asked for. Under the
 * shared mutex, stream() records the request and takes the front script; a ScriptSource then owns
 * those steps and plays them without that mutex. The reader pulls them through next(), where an
 * empty result means a time-out or the end, and ended() tells which. A script must be pushed
 * before the call it answers, since stream() does not wait for one.
 */
#include "testing/scripted_provider.h"

#include <thread>
#include <utility>

namespace vantorel::testing {

using ai::types::StreamEvent;

namespace {

class ScriptSource final : public ai::provider::EventSource {
 public:
  ScriptSource(ScriptedProvider::Script script, std::optional<base::CancellationToken> cancel)
      : steps_(script.begin(), script.end()), cancel_(std::move(cancel)) {}

  std::optional<StreamEvent> next(std::optional<std::chrono::milliseconds> timeout) override {
    if (ended_) return std::nullopt;
    // Checked ahead of the steps, so a cancelled call yields the abort error even when scripted
    // items remain.
    if (aborted()) return abort();
    if (steps_.empty()) {
      ended_ = true;
      return std::nullopt;
    }
    if (std::holds_alternative<ScriptedProvider::EndStream>(steps_.front())) {
      ended_ = true;
      return std::nullopt;
    }
    // The stall is never popped: after a time-out the next call meets it again, and steps behind
    // it are not reached.
    if (std::holds_alternative<ScriptedProvider::Stall>(steps_.front())) {
      // Only a cancellation ends a stall; a time-out leaves the stream open.
      const auto limit = timeout.value_or(std::chrono::hours(24));
      if (cancel_ && cancel_->wait_for(limit)) return abort();
      // Without a token nothing can cut the wait short, so a call with no timeout sleeps the full
      // 24 hours.
      if (!cancel_) std::this_thread::sleep_for(limit);
      return std::nullopt;
    }
    StreamEvent item = std::get<StreamEvent>(std::move(steps_.front()));
    steps_.pop_front();
    // An error is the last item, whatever steps follow it, which is why failure() adds no
    // EndStream.
    if (item.get<StreamEvent::Error>()) ended_ = true;
    return item;
  }
  bool ended() const override { return ended_; }

 private:
  bool aborted() const { return cancel_ && cancel_->is_cancelled(); }
  std::optional<StreamEvent> abort() {
    ended_ = true;
    return StreamEvent::failure(ai::error::LlmError::stream_error("Request aborted"));
  }

  std::deque<ScriptedProvider::Step> steps_;
  std::optional<base::CancellationToken> cancel_;
  bool ended_ = false;
};

}  // namespace

ScriptedProvider::ScriptedProvider(ai::provider::ProviderKind kind)
    : kind_(kind), state_(std::make_shared<State>()) {}

void ScriptedProvider::push(Script script) const {
  base::MutexLock lock(state_->mutex);
  state_->scripts.push_back(std::move(script));
}

ScriptedProvider::Script ScriptedProvider::reply(ai::types::AssistantMessage message) {
  return {StreamEvent::done(std::move(message)), EndStream{}};
}

ScriptedProvider::Script ScriptedProvider::failure(ai::error::LlmError error) {
  return {StreamEvent::failure(std::move(error))};
}

std::vector<ScriptedProvider::Request> ScriptedProvider::requests() const {
  base::MutexLock lock(state_->mutex);
  return state_->requests;
}

std::size_t ScriptedProvider::request_count() const {
  base::MutexLock lock(state_->mutex);
  return state_->requests.size();
}

bool ScriptedProvider::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  base::MutexLock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [&]() VANTOREL_REQUIRES(state_->mutex) { return state_->requests.size() >= count; });
}

ai::provider::EventStream ScriptedProvider::stream(ai::types::StreamOptions options) const {
  Script script;
  {
    base::MutexLock lock(state_->mutex);
    // Recorded before a script is looked for, so calls that fail for lack of one count in
    // request_count() too.
    state_->requests.push_back(
        Request{options.model, options.conversation(), options.system, options.tools, options.thinking_budget});
    if (state_->scripts.empty()) {
      script = failure(ai::error::LlmError::stream_error("no scripted response"));
    } else {
      script = std::move(state_->scripts.front());
      state_->scripts.pop_front();
    }
  }
  state_->changed.notify_all();
  return ai::provider::EventStream(std::make_unique<ScriptSource>(std::move(script), options.cancel_token));
}

}  // namespace vantorel::testing
