#include "testing/manual_clock.h"

namespace vantorel::testing {

using namespace std::chrono_literals;

ManualClock::ManualClock()
    : system_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}), steady_(SteadyTime{} + 1000h) {}

ManualClock::SystemTime ManualClock::system_now() const {
  base::MutexLock lock(mutex_);
  return system_;
}

ManualClock::SteadyTime ManualClock::steady_now() const {
  base::MutexLock lock(mutex_);
  return steady_;
}

bool ManualClock::sleep_for(std::chrono::nanoseconds duration, const base::CancellationToken* token) const {
  if (duration <= 0ns) return token == nullptr || !token->is_cancelled();
  base::CancellationToken::Registration reg;
  if (token != nullptr) {
    reg = token->on_cancel([this] {
      base::MutexLock lock(mutex_);
      changed_.notify_all();
    });
  }
  base::MutexLock lock(mutex_);
  const SteadyTime deadline = steady_ + duration;
  ++waiters_;
  changed_.notify_all();
  while (steady_ < deadline && (token == nullptr || !token->is_cancelled())) changed_.wait(lock);
  --waiters_;
  return steady_ >= deadline;
}

bool ManualClock::wait_until(base::MutexLock& lock, base::CondVar& cv, SteadyTime deadline,
                             const std::function<bool()>& pred) const {
  {
    base::MutexLock g(mutex_);
    ++waiters_;
    changed_.notify_all();
  }
  // The caller's condition variable is not ours to wake on advance(), so poll
  // it briefly in real time: a missed wake-up costs a millisecond, never a hang.
  bool ok = false;
  while (true) {
    if (pred()) {
      ok = true;
      break;
    }
    if (steady_now() >= deadline) break;
    cv.wait_for(lock, 1ms);
  }
  base::MutexLock g(mutex_);
  --waiters_;
  return ok;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  {
    base::MutexLock lock(mutex_);
    steady_ += by;
    system_ += std::chrono::duration_cast<SystemTime::duration>(by);
  }
  changed_.notify_all();
}

void ManualClock::set_system_now(SystemTime now) {
  {
    base::MutexLock lock(mutex_);
    system_ = now;
  }
  changed_.notify_all();
}

std::size_t ManualClock::waiters() const {
  base::MutexLock lock(mutex_);
  return waiters_;
}

bool ManualClock::wait_for_waiters(std::size_t count, std::chrono::milliseconds real_timeout) const {
  base::MutexLock lock(mutex_);
  return changed_.wait_for(lock, real_timeout, [&]() VANTOREL_REQUIRES(mutex_) { return waiters_ >= count; });
}

}  // namespace vantorel::testing
