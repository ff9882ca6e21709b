#include "base/clock.h"

#include <algorithm>
#include <thread>

namespace vantorel::base {

std::uint64_t Clock::unix_ms() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system_now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool SystemClock::sleep_for(std::chrono::nanoseconds duration, const CancellationToken* token) const {
  if (duration <= std::chrono::nanoseconds::zero()) return token == nullptr || !token->is_cancelled();
  // A day at a time: the wait's deadline is "now + slice", which a duration
  // of centuries would overflow.
  constexpr std::chrono::nanoseconds kSlice = std::chrono::hours(24);
  while (duration > std::chrono::nanoseconds::zero()) {
    const auto slice = std::min(duration, kSlice);
    if (token == nullptr) {
      std::this_thread::sleep_for(slice);
    } else if (token->wait_for(std::chrono::ceil<std::chrono::milliseconds>(slice))) {
      // Rounded up so that a sleep never ends before the duration has passed.
      return false;
    }
    duration -= slice;
  }
  return true;
}

bool SystemClock::wait_until(MutexLock& lock, CondVar& cv, SteadyTime deadline,
                             const std::function<bool()>& pred) const {
  return cv.wait_until(lock, deadline, pred);
}

Clock::SteadyTime saturating_add(Clock::SteadyTime from, std::chrono::milliseconds by) {
  using Ticks = Clock::SteadyTime::duration;
  const auto limit = by.count() < 0 ? Clock::SteadyTime::min() : Clock::SteadyTime::max();
  if (by > std::chrono::duration_cast<std::chrono::milliseconds>(Ticks::max()) ||
      by < std::chrono::duration_cast<std::chrono::milliseconds>(Ticks::min())) {
    return limit;
  }
  Ticks::rep sum = 0;
  if (__builtin_add_overflow(from.time_since_epoch().count(), std::chrono::duration_cast<Ticks>(by).count(), &sum)) {
    return limit;
  }
  return Clock::SteadyTime(Ticks(sum));
}

const Clock& system_clock() {
  // Never destroyed, for the same reason as the default file system: threads
  // that outlive main may still ask it the time.
  static const SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace vantorel::base
