#pragma once
// Runs tasks concurrently, each on a thread of its own for as long as it
// runs. Without a limit every task starts at once; with one, at most that
// many run at once and the rest wait in arrival order for a thread to come
// free (a caller whose tasks may wait for one another must keep those out of
// a limited set, or they can wait for each other for good). Threads are kept and reused
// once their task ends (starting a thread per task dominated the cost of short
// requests); after a burst, idle threads beyond a small pool retire on their
// own after a short idle time, so the burst's threads do not stay until exit
// (a set for rare work may keep none: its threads end once idle that long).
// The kept ones wait for work without a timer: an idle process whose set once
// ran a burst wakes no more than one whose set never ran one.
// Exceptions never escape a task: the body is wrapped and an escaping
// exception is handed to `on_exception`.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "base/thread.h"

namespace vantorel::base {

class TaskSet {
 public:
  // Idle threads kept for reuse; more than this retire after `idle_time`.
  static constexpr std::size_t kKeptIdle = 8;
  static constexpr std::chrono::milliseconds kDefaultIdleTime{1000};

  // `max_threads` 0 means no limit; `kept_idle` idle threads are kept for
  // reuse, any more retire after `idle_time`. Threads are started through
  // `start` (empty: base::start_detached_thread).
  explicit TaskSet(std::chrono::milliseconds idle_time = kDefaultIdleTime, std::size_t max_threads = 0,
                   std::size_t kept_idle = kKeptIdle, ThreadStarter start = {});
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet();  // waits for every task, then lets the threads go

  // Starts `body` at once on an idle thread, or on a new one when none is
  // idle; at the limit it waits for a thread instead. `on_exception`
  // (optional) is called on that thread with the message of an escaping
  // exception. Throws std::system_error when no thread can be started
  // (nothing is then counted as running).
  void spawn(std::function<void()> body, std::function<void(const std::string&)> on_exception = {});

  // Number of tasks still running or waiting for a thread.
  std::size_t running() const;
  // Number of threads alive (running a task or idle).
  std::size_t threads() const;
  // Waits until no task runs or the timeout elapses; true when all finished.
  bool wait_all_for(std::chrono::milliseconds timeout);
  // Waits for every task, then tells the idle threads to end. They are not
  // joined one by one (after a burst that took seconds): each holds the
  // shared state it uses, so it may finish after this returns.
  void join_all();

 private:
  struct Job {
    std::function<void()> body;
    std::function<void(const std::string&)> on_exception;
  };
  // Shared with every worker thread, which may outlive the TaskSet by the
  // moment it takes to leave.
  struct Core {
    Mutex mutex;
    CondVar done_cv;  // running changed
    CondVar work_cv;  // a job was queued, or stopping
    std::deque<Job> queue VANTOREL_GUARDED_BY(mutex);
    std::size_t idle VANTOREL_GUARDED_BY(mutex) = 0;
    std::size_t running VANTOREL_GUARDED_BY(mutex) = 0;
    std::size_t threads VANTOREL_GUARDED_BY(mutex) = 0;
    std::size_t generation VANTOREL_GUARDED_BY(mutex) = 0;  // bumped by join_all: workers of older ones end
    // Set before the first task, read-only after.
    std::chrono::milliseconds idle_time;
    std::size_t max_threads = 0;  // 0: no limit
    std::size_t kept_idle = kKeptIdle;
    ThreadStarter start;
  };
  static void work(const std::shared_ptr<Core>& core, std::size_t generation);

  std::shared_ptr<Core> core_;
};

}  // namespace vantorel::base
