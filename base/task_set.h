#pragma once
// Tracks one thread per task so finished threads can be joined cheaply and
// the rest waited for at shut-down. Exceptions never escape a task: the body
// is wrapped and an escaping exception is handed to `on_exception`.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vantorel::base {

class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet();  // joins every task

  // Starts `body` on its own thread. `on_exception` (optional) is called on
  // that thread with the message of an escaping exception.
  void spawn(std::function<void()> body, std::function<void(const std::string&)> on_exception = {});

  // Joins the threads that have finished; never blocks on running ones.
  void reap();
  // Number of tasks still running.
  std::size_t running() const;
  // Waits until no task runs or the timeout elapses; true when all finished.
  bool wait_all_for(std::chrono::milliseconds timeout);
  // Joins every thread (blocks until all finish).
  void join_all();

 private:
  struct Task {
    std::thread thread;
    bool finished = false;
  };
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Task>> tasks_;
  std::size_t running_ = 0;
};

}  // namespace vantorel::base
