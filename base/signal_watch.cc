#include "base/signal_watch.h"

#include <pthread.h>

#include <utility>

namespace vantorel::base {

SignalWatch::SignalWatch(std::initializer_list<int> signals, Handler handler) : handler_(std::move(handler)) {
  sigemptyset(&signals_);
  for (int signal : signals) {
    sigaddset(&signals_, signal);
    if (wake_signal_ == 0) wake_signal_ = signal;
  }
  pthread_sigmask(SIG_BLOCK, &signals_, &old_mask_);
  thread_ = std::thread([this] { run(); });
}

SignalWatch::~SignalWatch() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  // Directed at the watching thread, which has it blocked: its sigwait
  // returns and it sees that it is to stop.
  pthread_kill(thread_.native_handle(), wake_signal_);
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void SignalWatch::run() {
  for (;;) {
    int signal = 0;
    if (sigwait(&signals_, &signal) != 0) continue;
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
    }
    handler_(signal);
  }
}

}  // namespace vantorel::base
