#pragma once
// Cooperative cancellation shared by requests, agent runs, provider streams,
// retry sleeps and tool runs. A token is a cheap shared handle; copies refer
// to the same state. Thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vantorel::base {

class CancellationToken {
 public:
  // Unregisters its callback when destroyed (or when reset()).
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();
    void reset();

   private:
    friend class CancellationToken;
    Registration(std::weak_ptr<void> state, std::uint64_t id);
    std::weak_ptr<void> state_;
    std::uint64_t id_ = 0;
  };

  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;

  // A token cancelled together with this one; cancelling the child leaves
  // this one untouched.
  CancellationToken child_token() const;

  // Runs `callback` once when the token is cancelled (at once, on this
  // thread, if it already is). The callback must not block for long; it runs
  // on the cancelling thread.
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

  // Blocks until cancelled or the timeout elapses; true when cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Blocks until cancelled.
  void wait() const;

 private:
  struct State;
  explicit CancellationToken(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace vantorel::base
