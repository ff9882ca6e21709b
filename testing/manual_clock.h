#pragma once
// A clock that only moves when a test moves it. Sleepers and deadline waits
// wake when advance() carries the clock past their deadline, so a test can run
// a 60-second permission wait, a retry schedule or a 12-hour clean-up period
// in microseconds. Thread-safe.

#include <chrono>
#include <cstddef>

#include "base/clock.h"
#include "base/mutex.h"

namespace vantorel::testing {

class ManualClock final : public base::Clock {
 public:
  // Starts at 2026-01-01T00:00:00Z on the wall clock and an arbitrary
  // monotonic instant.
  ManualClock();

  SystemTime system_now() const override;
  SteadyTime steady_now() const override;
  bool sleep_for(std::chrono::nanoseconds duration, const base::CancellationToken* token = nullptr) const override;
  bool wait_until(base::MutexLock& lock, base::CondVar& cv, SteadyTime deadline,
                  const std::function<bool()>& pred) const override;

  // Moves both clocks forward and wakes every waiter whose deadline passed.
  void advance(std::chrono::nanoseconds by);
  // Sets the wall clock alone (the monotonic clock never goes back).
  void set_system_now(SystemTime now);

  // Threads currently blocked in sleep_for or wait_until on this clock.
  std::size_t waiters() const;
  // Blocks (in real time, at most `real_timeout`) until at least `count`
  // threads wait on this clock; true when they do. Lets a test advance the
  // clock only once the code under test is asleep.
  bool wait_for_waiters(std::size_t count, std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;

 private:
  mutable base::Mutex mutex_;
  mutable base::CondVar changed_;
  SystemTime system_ VANTOREL_GUARDED_BY(mutex_);
  SteadyTime steady_ VANTOREL_GUARDED_BY(mutex_);
  mutable std::size_t waiters_ VANTOREL_GUARDED_BY(mutex_) = 0;
};

}  // namespace vantorel::testing
