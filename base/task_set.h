#pragma once
// Runs tasks concurrently, each on a thread of its own for as long as it
// runs, with no limit on how many run at once. Threads are kept and reused
// once their task ends (starting a thread per task dominated the cost of short
// requests), so a burst of N concurrent tasks leaves N idle threads behind.
// Exceptions never escape a task: the body is wrapped and an escaping
// exception is handed to `on_exception`.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::base {

class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet();  // waits for every task, then stops the threads

  // Starts `body` at once on an idle thread, or on a new one when none is
  // idle. `on_exception` (optional) is called on that thread with the message
  // of an escaping exception. Throws std::system_error when no thread can be
  // started (nothing is then counted as running).
  void spawn(std::function<void()> body, std::function<void(const std::string&)> on_exception = {});

  // Number of tasks still running.
  std::size_t running() const;
  // Waits until no task runs or the timeout elapses; true when all finished.
  bool wait_all_for(std::chrono::milliseconds timeout);
  // Waits for every task, then stops and joins the threads.
  void join_all();

 private:
  struct Job {
    std::function<void()> body;
    std::function<void(const std::string&)> on_exception;
  };
  void work();

  mutable std::mutex mutex_;
  std::condition_variable done_cv_;  // running_ changed
  std::condition_variable work_cv_;  // a job was queued, or stopping_
  std::deque<Job> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace vantorel::base
