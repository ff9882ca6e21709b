#include "core/stdio/lock_waiter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "base/memory.h"

namespace vantorel::core::stdio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "core::stdio";

using SteadyClock = std::chrono::steady_clock;

}  // namespace

// One request entered with the watch.
struct LockWaiter::Entry {
  handler::LockWait wait;
  // Its place in the parked list, while parked.
  std::list<std::shared_ptr<Entry>>::iterator place;
  std::optional<base::CancellationToken> cancel;
  LockWaiter::Start start;  // null once started
  LockWaiter::GiveUp give_up;
  bool parked = false;
  // Its task has begun (LockTurn::began).
  bool began = false;
  // Parked behind a request given up at the end of the input, or one whose
  // task never began: it is given up in turn, never started.
  bool behind_given_up = false;
  std::uint64_t arrival = 0;  // the order it entered in
};

struct LockWaiter::Core : std::enable_shared_from_this<LockWaiter::Core> {
  Core(base::FileSystem& f, base::ThreadStarter s) : files(f), start_thread(std::move(s)) {}

  base::FileSystem& files;
  const base::ThreadStarter start_thread;
  mutable base::Mutex mutex;
  mutable base::CondVar changed;
  // Per file, the requests that named it, in arrival order: those running
  // first (they hold their turn), then those parked.
  std::unordered_map<std::string, std::deque<std::shared_ptr<Entry>>> queues VANTOREL_GUARDED_BY(mutex);
  // Every parked request, in arrival order (walked only after a cancel).
  std::list<std::shared_ptr<Entry>> parked_list VANTOREL_GUARDED_BY(mutex);
  std::size_t parked VANTOREL_GUARDED_BY(mutex) = 0;
  std::uint64_t entered VANTOREL_GUARDED_BY(mutex) = 0;
  // Handed on by the watch, their lane not yet given them.
  std::size_t starting VANTOREL_GUARDED_BY(mutex) = 0;
  // Requests parked since nothing was last parked and running.
  std::size_t burst VANTOREL_GUARDED_BY(mutex) = 0;
  // Turns given out and not yet destroyed: a request's task keeps its turn
  // until what it held is freed (core/stdio/server.cc), so none left means
  // the memory of every request handed on is free.
  std::size_t turns VANTOREL_GUARDED_BY(mutex) = 0;
  // Parked requests that entered first for each of their files, whose locks
  // the watch has not tried yet: it tries them as soon as it wakes.
  std::vector<std::shared_ptr<Entry>> fresh VANTOREL_GUARDED_BY(mutex);
  bool cancelled_seen VANTOREL_GUARDED_BY(mutex) = false;
  bool giving_up VANTOREL_GUARDED_BY(mutex) = false;  // give_up_waiting was called
  // Ticks begun, and the last one ended (with what it handed on).
  std::uint64_t ticks_begun VANTOREL_GUARDED_BY(mutex) = 0;
  std::uint64_t ticks_ended VANTOREL_GUARDED_BY(mutex) = 0;
  bool wake VANTOREL_GUARDED_BY(mutex) = false;
  bool stopping VANTOREL_GUARDED_BY(mutex) = false;
  // The watch's thread runs.
  bool watching VANTOREL_GUARDED_BY(mutex) = false;

  bool is_free(const fs::path& path) {
    try {
      auto held = files.lock(path, base::LockOptions{.wait = false, .create = false});
      // Any other failure is the request's own to meet and report.
      return held || held.error().code != EWOULDBLOCK;
    } catch (...) {
      // So is a file system that throws.
      return true;
    }
  }

  // Whether `entry` is first in the queue of each of its files.
  bool is_first(const Entry& entry) VANTOREL_REQUIRES(mutex) {
    return std::all_of(entry.wait.order.begin(), entry.wait.order.end(), [&](const fs::path& p) {
      mutex.assert_held();
      auto it = queues.find(p.native());
      return it != queues.end() && !it->second.empty() && it->second.front().get() == &entry;
    });
  }

  // Takes `entry` out of the queues of its files (of those it is in).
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

  // Whether a drained burst waits only for the watch to give its memory back:
  // every request of it has ended and freed what it held.
  bool trim_due() const VANTOREL_REQUIRES(mutex) {
    return parked == 0 && burst >= kTrimAfter && queues.empty() && turns == 0;
  }

  // A turn's last copy is gone.
  void turn_ended() {
    {
      base::MutexLock lock(mutex);
      --turns;
      if (!trim_due()) return;
    }
    changed.notify_all();
  }

  // At the end of the input, the requests now first for the files `entry`
  // was first for are behind one that never started: marks them, before
  // `entry` leaves its queues.
  void give_up_behind(const Entry& entry) VANTOREL_REQUIRES(mutex) {
    for (const fs::path& p : entry.wait.order) {
      auto it = queues.find(p.native());
      if (it == queues.end() || it->second.empty() || it->second.front().get() != &entry) continue;
      if (it->second.size() > 1 && it->second[1]->parked) it->second[1]->behind_given_up = true;
    }
  }

  void began(const std::shared_ptr<Entry>& entry) {
    base::MutexLock lock(mutex);
    entry->began = true;
  }

  void release(const std::shared_ptr<Entry>& entry) {
    {
      base::MutexLock lock(mutex);
      if (giving_up && !entry->began) give_up_behind(*entry);
      leave(entry);
      if (parked > 0) {
        wake = true;
      } else if (!trim_due()) {
        return;
      }
    }
    changed.notify_all();
  }

  // The parked requests that may start now, taken out of the parked list:
  // first for each of their files with every lock free, or cancelled. Tries
  // the locks of every such request, or (`every` false) only of `newcomers`.
  // An exception leaves everything as it was.
  // Once giving up, those first for their files whose locks are held are
  // taken too, into `given_up`.
  std::vector<std::shared_ptr<Entry>> take_startable(bool every, const std::vector<std::shared_ptr<Entry>>& newcomers,
                                                     bool sweep, std::vector<std::shared_ptr<Entry>>& given_up)
      VANTOREL_EXCLUDES(mutex) {
    std::vector<std::shared_ptr<Entry>> ready;
    std::vector<std::shared_ptr<Entry>> cancelled;
    std::set<fs::path> to_try;
    {
      base::MutexLock lock(mutex);
      auto consider = [&](const std::shared_ptr<Entry>& entry, std::unordered_set<const Entry*>& seen) {
        mutex.assert_held();
        if (!entry->parked || !seen.insert(entry.get()).second || !is_first(*entry)) return;
        ready.push_back(entry);
        to_try.insert(entry->wait.locks.begin(), entry->wait.locks.end());
      };
      // Several files of one request: taken once.
      std::unordered_set<const Entry*> seen;
      if (every) {
        for (const auto& [path, queue] : queues) consider(queue.front(), seen);
      } else {
        for (const auto& entry : newcomers) consider(entry, seen);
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
    started.reserve(cancelled.size() + ready.size());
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
      if (!free || (giving_up && entry->behind_given_up)) {
        if (!giving_up) continue;
        // It would wait for another holder, or it waited behind a request
        // that never started: it never starts, nor does the one behind it,
        // and the next request of its files is first now.
        give_up_behind(*entry);
        leave(entry);
        entry->parked = false;
        parked_list.erase(entry->place);
        --parked;
        given_up.push_back(std::move(entry));
        wake = true;
        continue;
      }
      entry->parked = false;
      started.push_back(std::move(entry));
    }
    if (!started.empty()) {
      for (const auto& entry : started) parked_list.erase(entry->place);
      parked -= started.size();
      starting += started.size();
    }
    // Handed on in the order they came: a thread of the lane that comes free
    // meanwhile goes to the earliest.
    std::sort(started.begin(), started.end(),
              [](const std::shared_ptr<Entry>& a, const std::shared_ptr<Entry>& b) { return a->arrival < b->arrival; });
    return started;
  }

  void watch() {
    base::MutexLock lock(mutex);
    auto next_tick = SteadyClock::now() + kLockPoll;
    while (!stopping) {
      // Asleep while nothing is parked, but for giving a drained burst's
      // memory back once every request of it has ended.
      if (parked == 0) {
        if (trim_due()) {
          // The lane threads the burst started beyond those kept retire
          // once idle, and only then is what each of them still caches
          // free: the memory goes back after they have, unless another
          // burst begins meanwhile.
          const auto after = SteadyClock::now() + kTrimDelay;
          changed.wait_until(lock, after, [&] {
            mutex.assert_held();
            return stopping || !trim_due();
          });
          if (stopping || !trim_due()) continue;
          burst = 0;
          lock.unlock();
          base::memory::give_back_freed_memory();
          lock.lock();
          continue;
        }
        if (burst < kTrimAfter) burst = 0;
        changed.wait(lock);
        next_tick = SteadyClock::now() + kLockPoll;
        continue;
      }
      // Every waiting request's locks on a tick (every kLockPoll), when a
      // turn is released or a token cancelled; a newcomer's at once.
      const bool due = SteadyClock::now() >= next_tick;
      if (!due && !wake && fresh.empty()) {
        changed.wait_until(lock, next_tick);
        continue;
      }
      const bool every = due || wake;
      if (every) next_tick = SteadyClock::now() + kLockPoll;
      wake = false;
      std::vector<std::shared_ptr<Entry>> newcomers;
      newcomers.swap(fresh);
      const bool sweep = std::exchange(cancelled_seen, false);
      const std::uint64_t tick = ++ticks_begun;
      lock.unlock();
      std::vector<std::shared_ptr<Entry>> started;
      std::vector<std::shared_ptr<Entry>> given_up;
      try {
        started = take_startable(every, newcomers, sweep, given_up);
      } catch (...) {
        // Nothing was taken: the next tick tries again.
        base::log::error(kTarget, "lock watch tick failed", {{"error", base::current_exception_text()}});
      }
      for (const auto& entry : given_up) give_up(entry);
      for (const auto& entry : started) hand_on(entry);
      lock.lock();
      starting -= started.size();
      ticks_ended = tick;
      if (!started.empty() || !given_up.empty() || giving_up) changed.notify_all();
    }
  }

  // Runs the watch until stopped; the owner's stop() waits for its end.
  void run_watch() {
    watch();
    base::MutexLock lock(mutex);
    watching = false;
    changed.notify_all();
  }

  // Calls the start of `entry` with its turn (none when it started out of
  // turn, cancelled).
  void hand_on(const std::shared_ptr<Entry>& entry);
  // Calls the give-up of `entry`, which never starts.
  static void give_up(const std::shared_ptr<Entry>& entry) {
    GiveUp answer = std::move(entry->give_up);
    entry->start = nullptr;
    if (!answer) return;
    try {
      answer();
    } catch (...) {
      base::log::error(kTarget, "parked request not answered", {{"error", base::current_exception_text()}});
    }
  }

  // The turn of `entry`, counted among the turns given out.
  static LockTurn turn_of(Core& core, const std::shared_ptr<Entry>& entry) VANTOREL_REQUIRES(core.mutex);
};

struct LockTurn::Held {
  std::shared_ptr<LockWaiter::Core> core;
  std::shared_ptr<LockWaiter::Entry> entry;
  std::atomic<bool> released{false};

  void release() {
    if (released.exchange(true)) return;
    core->release(entry);
  }
  ~Held() {
    release();
    core->turn_ended();
  }
};

void LockTurn::release() {
  if (held_) held_->release();
}

void LockTurn::began() {
  if (held_) held_->core->began(held_->entry);
}

LockTurn LockWaiter::Core::turn_of(Core& core, const std::shared_ptr<Entry>& entry) {
  auto held = std::make_shared<LockTurn::Held>();
  held->core = core.shared_from_this();
  held->entry = entry;
  ++core.turns;
  return LockTurn(std::move(held));
}

void LockWaiter::Core::hand_on(const std::shared_ptr<Entry>& entry) {
  Start start = std::move(entry->start);
  entry->start = nullptr;
  // A cancelled request started out of turn left its queues already;
  // releasing its turn again does nothing.
  try {
    LockTurn turn;
    {
      base::MutexLock lock(mutex);
      turn = turn_of(*this, entry);
    }
    start(std::move(turn));
  } catch (...) {
    // The start answers a request it cannot hand on; this is what is left
    // when even that failed (memory). Its turn went with the exception.
    base::log::error(kTarget, "parked request not started", {{"error", base::current_exception_text()}});
  }
}

LockWaiter::LockWaiter(base::FileSystem& files, base::ThreadStarter start)
    : core_(std::make_shared<Core>(files, std::move(start))) {}

LockWaiter::~LockWaiter() { stop(); }

std::optional<LockTurn> LockWaiter::enter(handler::LockWait wait, std::optional<base::CancellationToken> cancel,
                                          Start start, GiveUp give_up) {
  if (wait.order.empty()) return LockTurn();
  auto entry = std::make_shared<Entry>();
  entry->wait = std::move(wait);
  entry->cancel = std::move(cancel);
  entry->start = std::move(start);
  entry->give_up = std::move(give_up);
  Core& core = *core_;
  {
    base::MutexLock lock(core.mutex);
    // Stopping: nobody parks any more; the request waits on its own.
    if (core.stopping) return LockTurn();
    const bool behind = std::any_of(entry->wait.order.begin(), entry->wait.order.end(), [&](const fs::path& p) {
      core.mutex.assert_held();
      return core.queues.contains(p.native());
    });
    // What may fail (memory) comes first, and is undone: the request is
    // entered whole or not at all.
    core.fresh.reserve(core.fresh.size() + 1);
    entry->place = core.parked_list.insert(core.parked_list.end(), entry);
    try {
      for (const fs::path& p : entry->wait.order) core.queues[p.native()].push_back(entry);
    } catch (...) {
      core.leave(entry);
      core.parked_list.erase(entry->place);
      throw;
    }
    entry->parked = true;
    entry->arrival = ++core.entered;
    ++core.parked;
    ++core.burst;
    // Behind another request of its files, it is tried once that one has
    // released its turn.
    if (!behind) core.fresh.push_back(entry);
    if (!core.watching) {
      try {
        base::start_thread_with(core.start_thread, [core = core_] { core->run_watch(); });
        core.watching = true;
      } catch (...) {
        base::log::warn(kTarget, "lock watch not started; the request waits for its lock on its own thread",
                        {{"error", base::current_exception_text()}});
        // Out of the parked list, in its files' queues: it holds its turn
        // as a running request does.
        core.parked_list.erase(entry->place);
        entry->parked = false;
        entry->start = nullptr;
        --core.parked;
        --core.burst;
        if (!behind) core.fresh.pop_back();
        return Core::turn_of(core, entry);
      }
    }
  }
  core.changed.notify_all();
  return std::nullopt;
}

void LockWaiter::give_up_waiting() {
  Core& core = *core_;
  base::MutexLock lock(core.mutex);
  core.giving_up = true;
  if ((core.parked == 0 && core.starting == 0) || !core.watching) return;
  // The tick that begins next looks at every parked request (or, with none
  // parked, the one handing some on ends).
  std::uint64_t until = core.ticks_begun;
  if (core.parked > 0) {
    core.wake = true;
    ++until;
    core.changed.notify_all();
  }
  // Done once that tick has ended, or once nothing is parked any more (a
  // tick under way handed the last one on, and the watch sleeps).
  core.changed.wait_for(lock, kGiveUpTick, [&] {
    core.mutex.assert_held();
    return core.ticks_ended >= until || (core.parked == 0 && core.starting == 0) || !core.watching;
  });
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
  Core& core = *core_;
  std::vector<std::shared_ptr<Entry>> rest;
  {
    base::MutexLock lock(core.mutex);
    core.stopping = true;
    core.changed.notify_all();
    core.changed.wait(lock, [&] {
      core.mutex.assert_held();
      return !core.watching;
    });
    rest.assign(core.parked_list.begin(), core.parked_list.end());
    core.parked_list.clear();
    core.fresh.clear();
    for (const auto& entry : rest) {
      core.leave(entry);
      entry->parked = false;
    }
    core.parked = 0;
  }
  core.changed.notify_all();
  for (const auto& entry : rest) core.hand_on(entry);
}

}  // namespace vantorel::core::stdio
