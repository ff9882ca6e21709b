#include "base/clock.h"

#include <thread>

namespace vantorel::base {

std::uint64_t Clock::unix_ms() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system_now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool SystemClock::sleep_for(std::chrono::nanoseconds duration, const CancellationToken* token) const {
  if (duration <= std::chrono::nanoseconds::zero()) return token == nullptr || !token->is_cancelled();
  if (token == nullptr) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  // Round up so that a sleep never ends before the duration has passed.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
  return !token->wait_for(ms);
}

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, SteadyTime deadline,
                             const std::function<bool()>& pred) const {
  return cv.wait_until(lock, deadline, pred);
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace vantorel::base
