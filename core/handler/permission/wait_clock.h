#pragma once
// The clock that a permission request's waiting time is measured with. A
// seam so that tests can run the 60-second wait on a clock they move by hand.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantorel::core::handler::permission {

class WaitClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~WaitClock() = default;
  virtual TimePoint now() const = 0;
  // Waits on `cv` (with `lock` held) until it is notified or `deadline` may
  // have passed on this clock; may return early, callers re-check.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          TimePoint deadline) const = 0;
};

// The monotonic system clock.
class SteadyWaitClock final : public WaitClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) const override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace vantorel::core::handler::permission
