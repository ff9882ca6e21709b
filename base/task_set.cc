#include "base/task_set.h"

#include <exception>

#include "base/thread.h"

namespace vantorel::base {

TaskSet::TaskSet(std::chrono::milliseconds idle_time, std::size_t max_threads, std::size_t kept_idle,
                 ThreadStarter start)
    : core_(std::make_shared<Core>()) {
  core_->idle_time = idle_time;
  core_->max_threads = max_threads;
  core_->kept_idle = kept_idle;
  core_->start = std::move(start);
}

TaskSet::~TaskSet() { join_all(); }

void TaskSet::spawn(std::function<void()> body, std::function<void(const std::string&)> on_exception) {
  MutexLock lock(core_->mutex);
  ++core_->running;
  core_->queue.push_back(Job{std::move(body), std::move(on_exception)});
  // Without a limit every queued job needs a thread of its own right away:
  // a task may wait for another one, so none may sit behind a busy thread.
  // At the limit the job waits in the queue for the next thread that ends
  // its task.
  if (core_->idle >= core_->queue.size()) {
    lock.unlock();
    core_->work_cv.notify_one();
    return;
  }
  if (core_->max_threads != 0 && core_->threads >= core_->max_threads) {
    lock.unlock();
    core_->work_cv.notify_one();  // an idle thread not yet woken takes it
    return;
  }
  try {
    // Detached: a thread ends by itself (retired when idle, or told to at
    // join_all), keeping the shared state alive while it leaves.
    start_thread_with(core_->start, [core = core_, generation = core_->generation] { work(core, generation); });
    ++core_->threads;
  } catch (...) {
    core_->queue.pop_back();
    --core_->running;
    throw;
  }
}

void TaskSet::work(const std::shared_ptr<Core>& core, std::size_t generation) {
  MutexLock lock(core->mutex);
  auto woken_for_work = [&]() VANTOREL_REQUIRES(core->mutex) {
    return core->generation != generation || !core->queue.empty();
  };
  while (true) {
    // One of the kept threads waits without a timer; one beyond them waits
    // idle_time, then retires (or, fewer kept by then, becomes one).
    const bool kept = core->idle < core->kept_idle;
    ++core->idle;
    bool woken = true;
    if (kept) {
      core->work_cv.wait(lock, woken_for_work);
    } else {
      woken = core->work_cv.wait_for(lock, core->idle_time, woken_for_work);
    }
    --core->idle;
    if (core->queue.empty()) {
      // Told to end, or idle for a while with enough other idle threads.
      if (woken || core->idle >= core->kept_idle) {
        --core->threads;
        core->done_cv.notify_all();
        return;
      }
      continue;
    }
    Job job = std::move(core->queue.front());
    core->queue.pop_front();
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
    --core->running;
    core->done_cv.notify_all();
  }
}

std::size_t TaskSet::running() const {
  MutexLock lock(core_->mutex);
  return core_->running;
}

std::size_t TaskSet::threads() const {
  MutexLock lock(core_->mutex);
  return core_->threads;
}

bool TaskSet::wait_all_for(std::chrono::milliseconds timeout) {
  MutexLock lock(core_->mutex);
  return core_->done_cv.wait_for(lock, timeout, [&]() VANTOREL_REQUIRES(core_->mutex) { return core_->running == 0; });
}

void TaskSet::join_all() {
  {
    MutexLock lock(core_->mutex);
    core_->done_cv.wait(lock, [&]() VANTOREL_REQUIRES(core_->mutex) { return core_->running == 0; });
    ++core_->generation;
  }
  core_->work_cv.notify_all();
}

}  // namespace vantorel::base
