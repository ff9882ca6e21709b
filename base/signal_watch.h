#pragma once
// Termination signals taken by a thread of our own instead of their default
// action, so that an owner can end what the process started before it
// leaves. The signals are blocked in the thread that makes the watch, and so
// in every thread it starts afterwards (children get an empty mask); the
// watch's thread waits for them with sigwait and hands each to the handler,
// in order, on that thread. A handler that wants to see a second signal
// while it ends the process hands the slow part to another thread.

#include <signal.h>

#include <functional>
#include <initializer_list>
#include <thread>

#include "base/mutex.h"

namespace vantorel::base {

class SignalWatch {
 public:
  using Handler = std::function<void(int signal)>;

  // Make it before any other thread of the process (one started before it
  // may take the signals with their default action).
  SignalWatch(std::initializer_list<int> signals, Handler handler);
  // Stops the thread and restores the signal mask.
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  void run();

  Handler handler_;
  sigset_t signals_;
  sigset_t old_mask_;
  int wake_signal_ = 0;
  Mutex mutex_;
  bool stopping_ VANTOREL_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace vantorel::base
