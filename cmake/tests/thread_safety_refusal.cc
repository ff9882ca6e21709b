// Compiled by thread_safety_refusal.cmake: as it is, it must compile; with
// any one of the VANTOREL_REFUSED_* macros, clang's thread-safety analysis
// must refuse it.
#include "base/mutex.h"
#include "config/store.h"

namespace {

class Counter {
 public:
  void add() {
    vantorel::base::MutexLock lock(mutex_);
    ++count_;
  }
  int read() {
#if defined(VANTOREL_REFUSED_READ_WITHOUT_LOCK)
    return count_;
#else
    vantorel::base::MutexLock lock(mutex_);
    return count_;
#endif
  }

 private:
  vantorel::base::Mutex mutex_;
  int count_ VANTOREL_GUARDED_BY(mutex_) = 0;
};

// A member a TimedMutex guards, as a session file's lock does.
class Timed {
 public:
  int read() {
#if defined(VANTOREL_REFUSED_TIMED_READ_WITHOUT_LOCK)
    return count_;
#else
    if (!mutex_.try_lock()) return -1;
    const int count = count_;
    mutex_.unlock();
    return count;
#endif
  }

 private:
  vantorel::base::TimedMutex mutex_;
  int count_ VANTOREL_GUARDED_BY(mutex_) = 0;
};

// The configuration's modify lock, taken once per change.
[[maybe_unused]] void change(const vantorel::config::store::ConfigStore& store) {
  vantorel::config::store::ModifyGuard guard(store);
#if defined(VANTOREL_REFUSED_MODIFY_GUARD_TWICE)
  vantorel::config::store::ModifyGuard again(store);
#endif
}

}  // namespace

int main() {
  Counter counter;
  counter.add();
  Timed timed;
  return counter.read() == 1 && timed.read() == 0 ? 0 : 1;
}
