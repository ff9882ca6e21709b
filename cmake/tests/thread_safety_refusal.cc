// Compiled twice by thread_safety_refusal.cmake: as it is, it must compile;
// with VANTOREL_READ_WITHOUT_LOCK, clang's thread-safety analysis must
// refuse it.
#include "base/mutex.h"

namespace {

class Counter {
 public:
  void add() {
    vantorel::base::MutexLock lock(mutex_);
    ++count_;
  }
  int read() {
#if defined(VANTOREL_READ_WITHOUT_LOCK)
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

}  // namespace

int main() {
  Counter counter;
  counter.add();
  return counter.read() == 1 ? 0 : 1;
}
