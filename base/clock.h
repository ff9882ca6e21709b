#pragma once
// The one seam for time. Everything that reads the wall clock, measures a
// wait, sleeps or waits on a condition with a deadline does it through a
// Clock, so tests can run minutes of retries, caches and clean-up schedules on
// a clock they step by hand (testing/manual_clock.h) instead of sleeping.
//
// Implementations are thread-safe; every method may be called from any thread.

#include <chrono>
#include <functional>

#include "base/cancellation.h"
#include "base/mutex.h"

namespace vantorel::base {

class Clock {
 public:
  using SystemTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // Wall-clock time (may jump).
  virtual SystemTime system_now() const = 0;
  // Monotonic time, for measuring waits and ages.
  virtual SteadyTime steady_now() const = 0;

  // Blocks for `duration` measured on this clock, or until `token` (when
  // given) is cancelled. True when the whole duration passed, false when
  // cancelled first. A non-positive duration returns at once.
  virtual bool sleep_for(std::chrono::nanoseconds duration, const CancellationToken* token = nullptr) const = 0;

  // Blocks until `pred()` holds or this clock reaches `deadline`. `lock` must
  // hold the mutex guarding what `pred` reads, and `cv` must be notified when
  // that changes. Returns the last value of `pred()`.
  virtual bool wait_until(MutexLock& lock, CondVar& cv, SteadyTime deadline,
                          const std::function<bool()>& pred) const = 0;

  // Milliseconds since the Unix epoch by the wall clock (0 before it).
  std::uint64_t unix_ms() const;
};

// The real clocks of the machine. Stateless.
class SystemClock final : public Clock {
 public:
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::nanoseconds duration, const CancellationToken* token = nullptr) const override;
  bool wait_until(MutexLock& lock, CondVar& cv, SteadyTime deadline, const std::function<bool()>& pred) const override;
};

// The shared real clock, for production defaults.
const Clock& system_clock();

// `from + by`, held at the latest (or earliest) representable instant
// instead of overflowing, so a deadline "now + a huge time-out" stays in the
// future.
Clock::SteadyTime saturating_add(Clock::SteadyTime from, std::chrono::milliseconds by);

}  // namespace vantorel::base
