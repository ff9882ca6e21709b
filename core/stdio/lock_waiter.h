#pragma once
// Requests that would wait for a lock another process holds (a session
// file's, the tombstones', the one beside the configuration file), parked
// without a thread: one watch tries the locks every kLockPoll and starts
// each request (hands it to its lane) once all its locks are free (a
// request for a lock whose earlier requests still wait stays behind them).
// A parked request that is cancelled is answered at once, as one waiting
// for a thread of its lane is, and runs nothing when handed on.
// Thread-safe; the watch is a thread of its own, started with the first
// parked request and joined by stop() (or the destructor).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"

namespace vantorel::core::stdio {

class LockWaiter {
 public:
  static constexpr std::chrono::milliseconds kLockPoll{20};

  explicit LockWaiter(base::FileSystem& files) : files_(files) {}
  LockWaiter(const LockWaiter&) = delete;
  LockWaiter& operator=(const LockWaiter&) = delete;
  ~LockWaiter() { stop(); }

  // Whether a request that takes the locks of `paths` must be parked:
  // another holder has one of them, or earlier requests for one are parked.
  bool must_wait(const std::vector<std::filesystem::path>& paths);

  // Parks a request until the locks of `paths` are free, then calls `start`
  // (on the watch's thread: it only hands the request to its lane, and
  // answers it itself when that fails).
  void park(std::vector<std::filesystem::path> paths, std::function<void()> start);

  // Starts every parked request now (where it waits for its lock as any
  // other would) and ends the watch.
  void stop();

 private:
  struct Parked {
    std::vector<std::filesystem::path> paths;
    std::function<void()> start;
  };

  bool is_free(const std::filesystem::path& path);
  bool all_free(const std::vector<std::filesystem::path>& paths);
  // Under mutex_: `p` is no longer parked.
  void forget(const Parked& p);
  void watch();

  base::FileSystem& files_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Parked> parked_;
  // How many parked requests take each lock.
  std::map<std::filesystem::path, std::size_t> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vantorel::core::stdio
