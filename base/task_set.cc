#include "base/task_set.h"

#include <exception>

namespace vantorel::base {

TaskSet::~TaskSet() { join_all(); }

void TaskSet::spawn(std::function<void()> body, std::function<void(const std::string&)> on_exception) {
  std::unique_lock lock(mutex_);
  ++running_;
  queue_.push_back(Job{std::move(body), std::move(on_exception)});
  // Every queued job needs a thread of its own right away: a task may wait
  // for another one, so none may sit behind a busy thread.
  if (idle_ >= queue_.size()) {
    lock.unlock();
    work_cv_.notify_one();
    return;
  }
  try {
    workers_.emplace_back([this] { work(); });
  } catch (...) {
    queue_.pop_back();
    --running_;
    throw;
  }
}

void TaskSet::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping and nothing left to run
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();

    std::string failure;
    bool failed = false;
    try {
      job.body();
    } catch (const std::exception& ex) {
      failed = true;
      failure = ex.what();
    } catch (...) {
      failed = true;
      failure = "unknown exception";
    }
    if (failed && job.on_exception) {
      try {
        job.on_exception(failure);
      } catch (...) {
      }
    }
    job = Job{};  // release what the task held before it counts as finished

    lock.lock();
    --running_;
    done_cv_.notify_all();
  }
}

std::size_t TaskSet::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool TaskSet::wait_all_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return done_cv_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

void TaskSet::join_all() {
  std::vector<std::thread> workers;
  {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return running_ == 0; });
    stopping_ = true;
    workers.swap(workers_);
  }
  work_cv_.notify_all();
  for (auto& t : workers) {
    if (t.joinable()) t.join();
  }
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

}  // namespace vantorel::base
