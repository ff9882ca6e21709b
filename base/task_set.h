#pragma once
// Runs tasks concurrently, each on a thread of its own for as long as it
// runs. Without a limit every task starts at once; with one, at most that
// many run at once and the rest wait in arrival order for a thread to come
// free, or in the order their caller numbered them (spawn_in_order: a task
// that waited elsewhere first, for a lock, still starts before every later
// one that waits with it) (a caller whose tasks may wait for one another must keep those out of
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
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // As spawn, for a caller that numbers its tasks in their order of arrival:
  // one waiting for a thread is taken before every waiting task of a higher
  // number (equal numbers in the order they were spawned), wherever it was
  // spawned among them.
  void spawn_in_order(std::uint64_t order, std::function<void()> body,
                      std::function<void(const std::string&)> on_exception = {},
                      std::function<void()> on_given_up = {});
  // From now on no task of a limited set waits for a running one to end:
  // those queued beyond the threads free now (the latest first), and each
  // later one that would be, leave the queue and never run; their
  // `on_given_up` is called instead, on the thread that calls this or
  // spawns them.
  void give_up_waiting();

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
    std::uint64_t order = 0;
    std::function<void()> on_given_up;
  };
  // Shared with every worker thread, which may outlive the TaskSet by the
  // moment it takes to leave.
  struct Core {
    Mutex mutex;
    CondVar done_cv;                                   // running changed
    CondVar work_cv;                                   // a job was queued, or stopping
    std::deque<Job> queue VANTOREL_GUARDED_BY(mutex);  // by order, lowest first
    std::size_t idle VANTOREL_GUARDED_BY(mutex) = 0;
    std::size_t running VANTOREL_GUARDED_BY(mutex) = 0;
    std::size_t threads VANTOREL_GUARDED_BY(mutex) = 0;
    std::size_t generation VANTOREL_GUARDED_BY(mutex) = 0;  // bumped by join_all: workers of older ones end
    bool giving_up VANTOREL_GUARDED_BY(mutex) = false;      // give_up_waiting was called
    // Set before the first task, read-only after.
    std::chrono::milliseconds idle_time;
    std::size_t max_threads = 0;  // 0: no limit
    std::size_t kept_idle = kKeptIdle;
    ThreadStarter start;
  };
  static void work(const std::shared_ptr<Core>& core, std::size_t generation);
  // Queues `job` (at `place`, or at the back) and gives it a thread.
  void enqueue(Job job, std::optional<std::uint64_t> place);
  // Under the mutex, once giving up: takes the jobs queued beyond the
  // threads that can take them now out of the queue, the latest first.
  std::vector<Job> beyond_the_threads() VANTOREL_REQUIRES(core_->mutex);
  // Tells the jobs taken so that they never run; without the mutex.
  static void give_up(std::vector<Job>& jobs);

  std::shared_ptr<Core> core_;
};

}  // namespace vantorel::base
