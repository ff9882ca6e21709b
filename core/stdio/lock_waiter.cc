#include "core/stdio/lock_waiter.h"

#include <algorithm>
#include <cerrno>

namespace vantorel::core::stdio {

namespace {

bool any_in(const std::vector<std::filesystem::path>& paths, const std::set<std::filesystem::path>& set) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::filesystem::path& p) { return set.contains(p); });
}

}  // namespace

bool LockWaiter::must_wait(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    for (const std::filesystem::path& path : paths) {
      if (waiting_.contains(path)) return true;
    }
  }
  return !all_free(paths);
}

void LockWaiter::park(std::vector<std::filesystem::path> paths, std::function<void()> start) {
  std::lock_guard lock(mutex_);
  for (const std::filesystem::path& path : paths) ++waiting_[path];
  parked_.push_back(Parked{std::move(paths), std::move(start)});
  if (!thread_.joinable()) thread_ = std::thread([this] { watch(); });
}

void LockWaiter::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::vector<Parked> rest;
  {
    std::lock_guard lock(mutex_);
    rest.swap(parked_);
    waiting_.clear();
  }
  for (Parked& p : rest) p.start();
}

bool LockWaiter::is_free(const std::filesystem::path& path) {
  auto held = files_.lock(path, base::LockOptions{.wait = false, .create = false});
  // Any other failure is the request's own to meet and report.
  return held || held.error().code != EWOULDBLOCK;
}

bool LockWaiter::all_free(const std::vector<std::filesystem::path>& paths) {
  return std::all_of(paths.begin(), paths.end(), [&](const std::filesystem::path& p) { return is_free(p); });
}

void LockWaiter::forget(const Parked& p) {
  for (const std::filesystem::path& path : p.paths) {
    auto it = waiting_.find(path);
    if (it != waiting_.end() && --it->second == 0) waiting_.erase(it);
  }
}

void LockWaiter::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    changed_.wait_for(lock, kLockPoll, [&] { return stopping_; });
    if (stopping_) return;
    std::vector<Parked> batch;
    batch.swap(parked_);
    lock.unlock();
    std::vector<Parked> still;
    std::vector<Parked> started;
    std::set<std::filesystem::path> busy;
    for (Parked& p : batch) {
      // Once one request waits for a lock, every later one that takes
      // it waits behind it.
      if (!any_in(p.paths, busy) && all_free(p.paths)) {
        p.start();
        started.push_back(std::move(p));
      } else {
        busy.insert(p.paths.begin(), p.paths.end());
        still.push_back(std::move(p));
      }
    }
    lock.lock();
    // Counted as parked until handed on, so that a request that came
    // meanwhile stays behind them.
    for (const Parked& p : started) forget(p);
    // Those parked meanwhile come after the ones still waiting.
    for (Parked& p : parked_) still.push_back(std::move(p));
    parked_.swap(still);
  }
}

}  // namespace vantorel::core::stdio
