#include "base/task_set.h"

#include <exception>
#include <string>
#include <vector>

namespace vantorel::base {

TaskSet::~TaskSet() { join_all(); }

void TaskSet::spawn(std::function<void()> body, std::function<void(const std::string&)> on_exception) {
  auto task = std::make_shared<Task>();
  std::lock_guard lock(mutex_);
  ++running_;
  // The list entry and the thread handle are set under the lock, so reap()
  // never sees a finished task whose handle is still being assigned.
  tasks_.push_back(task);
  // A thread that cannot be started must not stay counted as running, or
  // shut-down would wait for it in vain.
  struct Undo {
    TaskSet* self;
    bool armed = true;
    ~Undo() {
      if (armed) {
        --self->running_;
        self->tasks_.pop_back();
      }
    }
  } undo{this};
  task->thread = std::thread([this, raw = task, body = std::move(body), on_exception = std::move(on_exception)] {
    std::string failure;
    bool failed = false;
    try {
      body();
    } catch (const std::exception& ex) {
      failed = true;
      failure = ex.what();
    } catch (...) {
      failed = true;
      failure = "unknown exception";
    }
    if (failed && on_exception) {
      try {
        on_exception(failure);
      } catch (...) {
      }
    }
    {
      std::lock_guard done_lock(mutex_);
      raw->finished = true;
      --running_;
    }
    cv_.notify_all();
  });
  undo.armed = false;
}

void TaskSet::reap() {
  std::vector<std::shared_ptr<Task>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if ((*it)->finished) {
        done.push_back(*it);
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : done) {
    if (t->thread.joinable()) t->thread.join();
  }
}

std::size_t TaskSet::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool TaskSet::wait_all_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

void TaskSet::join_all() {
  std::list<std::shared_ptr<Task>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(tasks_);
  }
  for (auto& t : all) {
    if (t->thread.joinable()) t->thread.join();
  }
}

}  // namespace vantorel::base
