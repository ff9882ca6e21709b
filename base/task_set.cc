#include "base/task_set.h"

#include <algorithm>
#include <exception>
#include <iterator>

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
  enqueue(Job{std::move(body), std::move(on_exception), 0, {}}, std::nullopt);
}

void TaskSet::spawn_in_order(std::uint64_t order, std::function<void()> body,
                             std::function<void(const std::string&)> on_exception, std::function<void()> on_given_up) {
  enqueue(Job{std::move(body), std::move(on_exception), order, std::move(on_given_up)}, order);
}

std::vector<TaskSet::Job> TaskSet::beyond_the_threads() {
  std::vector<Job> jobs;
  if (!core_->giving_up || core_->max_threads == 0) return jobs;
  auto& queue = core_->queue;
  // Every thread not running a job takes a queued one: an idle one, one
  // started and not yet at the queue, one the limit still lets start.
  const std::size_t executing = core_->running - queue.size();
  const std::size_t free = core_->max_threads > executing ? core_->max_threads - executing : 0;
  while (queue.size() > free) {
    jobs.push_back(std::move(queue.back()));
    queue.pop_back();
    --core_->running;
  }
  if (!jobs.empty()) core_->done_cv.notify_all();
  return jobs;
}

void TaskSet::give_up(std::vector<Job>& jobs) {
  for (Job& job : jobs) {
    if (!job.on_given_up) continue;
    try {
      job.on_given_up();
    } catch (...) {
    }
  }
  jobs.clear();
}

void TaskSet::give_up_waiting() {
  std::vector<Job> jobs;
  {
    MutexLock lock(core_->mutex);
    core_->giving_up = true;
    jobs = beyond_the_threads();
  }
  give_up(jobs);
}

void TaskSet::enqueue(Job job, std::optional<std::uint64_t> place) {
  MutexLock lock(core_->mutex);
  auto& queue = core_->queue;
  // Behind every job of its number or lower; a job with no number goes last.
  auto at = queue.end();
  if (place) {
    while (at != queue.begin() && std::prev(at)->order > *place) --at;
  } else if (!queue.empty()) {
    job.order = queue.back().order;
  }
  at = queue.insert(at, std::move(job));
  ++core_->running;
  // Without a limit every queued job needs a thread of its own right away:
  // a task may wait for another one, so none may sit behind a busy thread.
  // At the limit the job waits in the queue for the next thread that ends
  // its task (once giving up, it never runs instead).
  if (core_->idle < queue.size() && (core_->max_threads == 0 || core_->threads < core_->max_threads)) {
    try {
      // Detached: a thread ends by itself (retired when idle, or told to at
      // join_all), keeping the shared state alive while it leaves.
      start_thread_with(core_->start, [core = core_, generation = core_->generation] { work(core, generation); });
      ++core_->threads;
    } catch (...) {
      queue.erase(at);
      --core_->running;
      throw;
    }
    return;
  }
  std::vector<Job> given_up = beyond_the_threads();
  lock.unlock();
  // An idle thread not yet woken takes it.
  core_->work_cv.notify_one();
  give_up(given_up);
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
