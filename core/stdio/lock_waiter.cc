#include "core/stdio/lock_waiter.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <cerrno>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/memory.h"

namespace vantorel::core::stdio {

namespace fs = std::filesystem;

// One request entered with the watch.
struct LockWaiter::Entry {
  handler::LockWait wait;
  // Its place in the parked list, while parked.
  std::list<std::shared_ptr<Entry>>::iterator place;
  std::optional<base::CancellationToken> cancel;
  LockWaiter::Start start;  // null once started
  bool parked = false;
};

struct LockWaiter::Core : std::enable_shared_from_this<LockWaiter::Core> {
  explicit Core(base::FileSystem& f) : files(f) {}

  base::FileSystem& files;
  mutable base::Mutex mutex;
  mutable base::CondVar changed;
  // Per file, the requests that named it, in arrival order: those running
  // first (they hold their turn), then those parked.
  std::unordered_map<std::string, std::deque<std::shared_ptr<Entry>>> queues VANTOREL_GUARDED_BY(mutex);
  // Every parked request, in arrival order (walked only after a cancel).
  std::list<std::shared_ptr<Entry>> parked_list VANTOREL_GUARDED_BY(mutex);
  std::size_t parked VANTOREL_GUARDED_BY(mutex) = 0;
  // Handed on by the watch, their lane not yet given them.
  std::size_t starting VANTOREL_GUARDED_BY(mutex) = 0;
  // Requests parked since nothing was last parked.
  std::size_t burst VANTOREL_GUARDED_BY(mutex) = 0;
  bool cancelled_seen VANTOREL_GUARDED_BY(mutex) = false;
  bool wake VANTOREL_GUARDED_BY(mutex) = false;
  bool stopping VANTOREL_GUARDED_BY(mutex) = false;

  bool is_free(const fs::path& path) {
    auto held = files.lock(path, base::LockOptions{.wait = false, .create = false});
    // Any other failure is the request's own to meet and report.
    return held || held.error().code != EWOULDBLOCK;
  }

  // Whether `entry` is first in the queue of each of its files.
  bool is_first(const Entry& entry) VANTOREL_REQUIRES(mutex) {
    return std::all_of(entry.wait.order.begin(), entry.wait.order.end(), [&](const fs::path& p) {
      mutex.assert_held();
      auto it = queues.find(p.native());
      return it != queues.end() && !it->second.empty() && it->second.front().get() == &entry;
    });
  }

  // Takes `entry` out of the queues of its files.
  void leave(const std::shared_ptr<Entry>& entry) VANTOREL_REQUIRES(mutex) {
    for (const fs::path& p : entry->wait.order) {
      auto it = queues.find(p.native());
      if (it == queues.end()) continue;
      auto& queue = it->second;
      if (!queue.empty() && queue.front() == entry) {
        queue.pop_front();
      } else {
        queue.erase(std::remove(queue.begin(), queue.end(), entry), queue.end());
      }
      if (queue.empty()) queues.erase(it);
    }
  }

  void release(const std::shared_ptr<Entry>& entry) {
    {
      base::MutexLock lock(mutex);
      leave(entry);
      if (parked == 0) return;
      wake = true;
    }
    changed.notify_all();
  }

  // The parked requests that may start now, taken out of the parked list:
  // first for each of their files with every lock free, or cancelled.
  std::vector<std::shared_ptr<Entry>> take_startable(bool sweep) VANTOREL_EXCLUDES(mutex) {
    std::vector<std::shared_ptr<Entry>> ready;
    std::vector<std::shared_ptr<Entry>> cancelled;
    std::set<fs::path> to_try;
    {
      base::MutexLock lock(mutex);
      // Several files of one request: taken once.
      std::unordered_set<const Entry*> seen;
      for (const auto& [path, queue] : queues) {
        const std::shared_ptr<Entry>& head = queue.front();
        if (!head->parked || !seen.insert(head.get()).second || !is_first(*head)) continue;
        ready.push_back(head);
        to_try.insert(head->wait.locks.begin(), head->wait.locks.end());
      }
      if (sweep) {
        for (const auto& entry : parked_list) {
          if (entry->cancel && entry->cancel->is_cancelled()) cancelled.push_back(entry);
        }
      }
    }
    // Each distinct lock once, without the mutex.
    std::set<fs::path> busy;
    for (const fs::path& path : to_try) {
      if (!is_free(path)) busy.insert(path);
    }
    std::vector<std::shared_ptr<Entry>> started;
    base::MutexLock lock(mutex);
    for (auto& entry : cancelled) {
      if (!entry->parked) continue;
      // Out of turn and holding none: it changes nothing.
      leave(entry);
      entry->parked = false;
      started.push_back(std::move(entry));
    }
    for (auto& entry : ready) {
      if (!entry->parked) continue;
      const bool free = std::none_of(entry->wait.locks.begin(), entry->wait.locks.end(),
                                     [&](const fs::path& p) { return busy.contains(p); });
      if (!free) continue;
      entry->parked = false;
      started.push_back(std::move(entry));
    }
    if (!started.empty()) {
      for (const auto& entry : started) parked_list.erase(entry->place);
      parked -= started.size();
      starting += started.size();
    }
    return started;
  }

  void watch() {
    base::MutexLock lock(mutex);
    while (!stopping) {
      // Asleep while nothing is parked; a tick every kLockPoll otherwise,
      // or at once when a turn is released or a token cancelled.
      if (parked == 0) {
        if (burst >= kTrimAfter) {
          burst = 0;
          lock.unlock();
          base::memory::give_back_freed_memory();
          lock.lock();
          continue;
        }
        burst = 0;
        changed.wait(lock);
        continue;
      }
      if (!wake) changed.wait_for(lock, kLockPoll);
      if (stopping) return;
      wake = false;
      const bool sweep = std::exchange(cancelled_seen, false);
      lock.unlock();
      std::vector<std::shared_ptr<Entry>> started = take_startable(sweep);
      for (const auto& entry : started) hand_on(entry);
      lock.lock();
      starting -= started.size();
      if (!started.empty()) changed.notify_all();
    }
  }

  // Calls the start of `entry` with its turn (none when it started out of
  // turn, cancelled).
  void hand_on(const std::shared_ptr<Entry>& entry);

  static LockTurn turn_of(const std::shared_ptr<Core>& core, const std::shared_ptr<Entry>& entry);
};

struct LockTurn::Held {
  std::shared_ptr<LockWaiter::Core> core;
  std::shared_ptr<LockWaiter::Entry> entry;
  std::atomic<bool> released{false};

  void release() {
    if (released.exchange(true)) return;
    core->release(entry);
  }
  ~Held() { release(); }
};

void LockTurn::release() {
  if (held_) held_->release();
}

LockTurn LockWaiter::Core::turn_of(const std::shared_ptr<Core>& core, const std::shared_ptr<Entry>& entry) {
  auto held = std::make_shared<LockTurn::Held>();
  held->core = core;
  held->entry = entry;
  return LockTurn(std::move(held));
}

void LockWaiter::Core::hand_on(const std::shared_ptr<Entry>& entry) {
  Start start = std::move(entry->start);
  entry->start = nullptr;
  // A cancelled request started out of turn left its queues already;
  // releasing its turn again does nothing.
  start(turn_of(shared_from_this(), entry));
}

LockWaiter::LockWaiter(base::FileSystem& files) : core_(std::make_shared<Core>(files)) {}

LockWaiter::~LockWaiter() { stop(); }

std::optional<LockTurn> LockWaiter::enter(handler::LockWait wait, std::optional<base::CancellationToken> cancel,
                                          Start start) {
  if (wait.order.empty()) return LockTurn();
  auto entry = std::make_shared<Entry>();
  entry->wait = std::move(wait);
  entry->cancel = std::move(cancel);
  Core& core = *core_;
  {
    base::MutexLock lock(core.mutex);
    if (!core.stopping) {
      const bool behind = std::any_of(entry->wait.order.begin(), entry->wait.order.end(), [&](const fs::path& p) {
        core.mutex.assert_held();
        return core.queues.contains(p.native());
      });
      const bool free = !behind && std::all_of(entry->wait.locks.begin(), entry->wait.locks.end(),
                                               [&](const fs::path& p) { return core.is_free(p); });
      for (const fs::path& p : entry->wait.order) core.queues[p.native()].push_back(entry);
      if (free) return Core::turn_of(core_, entry);
      entry->parked = true;
      entry->start = std::move(start);
      entry->place = core.parked_list.insert(core.parked_list.end(), entry);
      ++core.burst;
      // The watch sleeps while nothing is parked: the first one wakes it.
      if (++core.parked > 1) return std::nullopt;
      if (!thread_.joinable()) {
        thread_ = std::thread([core = core_] { core->watch(); });
      }
    } else {
      // Stopping: nobody parks any more; the request waits on its own.
      return LockTurn();
    }
  }
  core.changed.notify_all();
  return std::nullopt;
}

void LockWaiter::wake_cancelled() {
  {
    base::MutexLock lock(core_->mutex);
    if (core_->parked == 0) return;
    core_->cancelled_seen = true;
    core_->wake = true;
  }
  core_->changed.notify_all();
}

std::size_t LockWaiter::parked() const {
  base::MutexLock lock(core_->mutex);
  return core_->parked + core_->starting;
}

bool LockWaiter::wait_unparked_for(std::chrono::milliseconds timeout) const {
  Core& core = *core_;
  base::MutexLock lock(core.mutex);
  return core.changed.wait_for(lock, timeout, [&] {
    core.mutex.assert_held();
    return core.parked + core.starting == 0;
  });
}

void LockWaiter::stop() {
  {
    base::MutexLock lock(core_->mutex);
    core_->stopping = true;
  }
  core_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
  std::vector<std::shared_ptr<Entry>> rest;
  {
    base::MutexLock lock(core_->mutex);
    rest.assign(core_->parked_list.begin(), core_->parked_list.end());
    core_->parked_list.clear();
    for (const auto& entry : rest) {
      core_->leave(entry);
      entry->parked = false;
    }
    core_->parked = 0;
  }
  core_->changed.notify_all();
  for (const auto& entry : rest) core_->hand_on(entry);
}

}  // namespace vantorel::core::stdio
