// The lock watch in process, on a file system that counts its tries: it
// sleeps while nothing is parked, a tick tries each distinct lock once
// however many requests wait for it, and the requests of one file start in
// the order they arrived, each after the one before it has ended.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/thread.h"
#include "core/stdio/lock_waiter.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"

namespace vantorel::core::stdio {
namespace {

using namespace std::chrono_literals;

// Counts the locks tried without waiting: the watch's tries.
class CountingFileSystem final : public base::PosixFileSystem {
 public:
  base::FsResult<std::unique_ptr<base::FileLock>> lock(const std::filesystem::path& path,
                                                       const base::LockOptions& options) override {
    if (!options.wait) ++tries;
    return base::PosixFileSystem::lock(path, options);
  }
  std::atomic<std::size_t> tries{0};
};

// An exclusive flock through an open file of its own, as another process
// holds it.
class Held {
 public:
  explicit Held(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~Held() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

handler::LockWait on(const std::filesystem::path& path) { return {{path}, {path}}; }

template <typename Pred>
bool eventually(Pred done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(LockWaiter, SleepsWhileNothingIsParked) {
  testing::TempDir dir;
  CountingFileSystem files;
  LockWaiter watch(files);
  const auto path = dir.path() / "a.lock";
  Held held(path);
  std::atomic<int> started{0};
  ASSERT_FALSE(watch.enter(on(path), std::nullopt, [&](LockTurn) { ++started; }));
  held.release();
  ASSERT_TRUE(eventually([&] { return started == 1; }));
  ASSERT_TRUE(eventually([&] { return watch.parked() == 0; }));
  const std::size_t after = files.tries;
  // Fifteen of its ticks long: not one try.
  std::this_thread::sleep_for(LockWaiter::kLockPoll * 15);
  EXPECT_EQ(files.tries, after);
}

TEST(LockWaiter, ATickTriesEachDistinctLockOnceHoweverManyWait) {
  testing::TempDir dir;
  CountingFileSystem files;
  LockWaiter watch(files);
  const auto path = dir.path() / "a.lock";
  Held held(path);
  constexpr int kParked = 20000;
  std::atomic<int> started{0};
  for (int i = 0; i < kParked; ++i) {
    ASSERT_FALSE(watch.enter(on(path), std::nullopt, [&](LockTurn) { ++started; }));
  }
  const std::size_t before = files.tries;
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(LockWaiter::kLockPoll * 10);
  const auto ticks = (std::chrono::steady_clock::now() - from) / LockWaiter::kLockPoll;
  // One try a tick at most, whatever the number parked.
  EXPECT_LE(files.tries - before, static_cast<std::size_t>(ticks) + 2);
  EXPECT_EQ(started, 0);
  held.release();
  ASSERT_TRUE(eventually([&] { return started == kParked; }));
}

TEST(LockWaiter, RequestsOfOneFileStartInArrivalOrderEachAfterTheOneBefore) {
  testing::TempDir dir;
  CountingFileSystem files;
  LockWaiter watch(files);
  const auto path = dir.path() / "a.lock";
  const auto other = dir.path() / "b.lock";
  Held held(path);
  std::mutex mutex;
  std::vector<std::string> order;
  std::vector<LockTurn> turns;
  auto start = [&](std::string name) {
    return [&, name](LockTurn turn) {
      std::lock_guard lock(mutex);
      order.push_back(name);
      turns.push_back(std::move(turn));
    };
  };
  // A deletion waits for the tombstones' lock; a later write of its
  // session, whose lock is free, stays behind it.
  ASSERT_FALSE(watch.enter({{path}, {path, other}}, std::nullopt, start("delete")));
  ASSERT_FALSE(watch.enter(on(other), std::nullopt, start("append")));
  ASSERT_FALSE(watch.enter(on(other), std::nullopt, start("append again")));
  std::this_thread::sleep_for(LockWaiter::kLockPoll * 3);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  held.release();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return order.size() == 1;
  }));
  // The next starts only once the one before has let go of its turn.
  std::this_thread::sleep_for(LockWaiter::kLockPoll * 3);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(order.size(), 1u);
  }
  for (const char* next : {"append", "append again"}) {
    LockTurn turn;
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(order.size(), turns.size());
      turn = turns.back();
    }
    turn.release();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return order.back() == next;
    }));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"delete", "append", "append again"}));
}

// At the end of the input a request parked behind an earlier one of its
// files goes in turn when that one ran, and is given up, never started,
// when that one never began (it was given up waiting for a thread): so is
// every one behind it.
TEST(LockWaiter, AtTheEndOfTheInputOneBehindARequestThatNeverBeganIsGivenUp) {
  for (const bool first_began : {true, false}) {
    SCOPED_TRACE(first_began ? "the first began" : "the first never began");
    testing::TempDir dir;
    CountingFileSystem files;
    const auto path = dir.path() / "a.lock";
    std::mutex mutex;
    std::vector<std::string> started, given_up;
    std::vector<LockTurn> turns;
    // Ended before what its requests write to.
    LockWaiter watch(files);
    auto enter = [&](std::string name) {
      return watch.enter(
          on(path), std::nullopt,
          [&, name](LockTurn turn) {
            std::lock_guard lock(mutex);
            started.push_back(name);
            turns.push_back(std::move(turn));
          },
          [&, name] {
            std::lock_guard lock(mutex);
            given_up.push_back(name);
          });
    };
    ASSERT_FALSE(enter("first"));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return started.size() == 1;
    }));
    ASSERT_FALSE(enter("second"));
    ASSERT_FALSE(enter("third"));
    watch.give_up_waiting();
    LockTurn first;
    {
      std::lock_guard lock(mutex);
      first = std::move(turns.front());
      turns.clear();
    }
    if (first_began) first.began();
    first = LockTurn();  // its last copy: the turn is let go of
    const std::vector<std::string> want_started =
        first_began ? std::vector<std::string>{"first", "second"} : std::vector<std::string>{"first"};
    const std::vector<std::string> want_given_up =
        first_began ? std::vector<std::string>{} : std::vector<std::string>{"second", "third"};
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return started == want_started && given_up == want_given_up;
    }));
    // Nothing more moves: the one that ran keeps its turn.
    std::this_thread::sleep_for(LockWaiter::kLockPoll * 5);
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, want_started);
    EXPECT_EQ(given_up, want_given_up);
  }
}

// A parked request whose token is cancelled starts at once, out of turn,
// once the watch is told; the rest keep waiting.
TEST(LockWaiter, ACancelledRequestStartsAtOnceOutOfTurn) {
  testing::TempDir dir;
  CountingFileSystem files;
  LockWaiter watch(files);
  const auto path = dir.path() / "a.lock";
  Held held(path);
  base::CancellationToken first;
  base::CancellationToken second;
  std::atomic<int> started_first{0};
  std::atomic<int> started_second{0};
  ASSERT_FALSE(watch.enter(on(path), first, [&](LockTurn) { ++started_first; }));
  ASSERT_FALSE(watch.enter(on(path), second, [&](LockTurn) { ++started_second; }));
  second.cancel();
  watch.wake_cancelled();
  ASSERT_TRUE(eventually([&] { return started_second == 1; }));
  EXPECT_EQ(started_first, 0);
  // The second counts as starting until its start has returned.
  EXPECT_TRUE(eventually([&] { return watch.parked() == 1u; })) << watch.parked();
  watch.stop();
  EXPECT_EQ(started_first, 1);
}

// Blocks every try of the lock of `slow` until released, and records the
// threads that tried a lock.
class SlowFileSystem final : public base::PosixFileSystem {
 public:
  explicit SlowFileSystem(std::filesystem::path slow) : slow_(std::move(slow)) {}
  base::FsResult<std::unique_ptr<base::FileLock>> lock(const std::filesystem::path& path,
                                                       const base::LockOptions& options) override {
    {
      std::unique_lock lock(mutex_);
      tried_on_.insert(std::this_thread::get_id());
      if (path == slow_) {
        blocked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
    }
    return base::PosixFileSystem::lock(path, options);
  }
  bool wait_blocked() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return blocked_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool tried_on(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    return tried_on_.contains(thread);
  }

 private:
  const std::filesystem::path slow_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::thread::id> tried_on_;
  bool blocked_ = false;
  bool released_ = false;
};

// The watch alone tries locks, outside its mutex: while a file system holds
// one try for good, requests still enter at once, the watch still answers,
// and no lock is ever tried on the thread that enters them (the reader).
TEST(LockWaiter, LocksAreTriedOnlyByTheWatchAndASlowOneHoldsUpNoEntry) {
  testing::TempDir dir;
  SlowFileSystem files(dir.path() / "slow.lock");
  LockWaiter watch(files);
  std::atomic<int> started{0};
  auto count = [&](LockTurn) { ++started; };
  ASSERT_FALSE(watch.enter(on(dir.path() / "slow.lock"), std::nullopt, count));
  ASSERT_TRUE(files.wait_blocked());
  const auto from = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    ASSERT_FALSE(watch.enter(on(dir.path() / ("f" + std::to_string(i) + ".lock")), std::nullopt, count));
  }
  base::CancellationToken cancelled;
  cancelled.cancel();
  ASSERT_FALSE(watch.enter(on(dir.path() / "c.lock"), cancelled, count));
  watch.wake_cancelled();
  EXPECT_EQ(watch.parked(), 102u);
  EXPECT_LT(std::chrono::steady_clock::now() - from, 1s);
  EXPECT_FALSE(files.tried_on(std::this_thread::get_id()));
  files.release();
  ASSERT_TRUE(eventually([&] { return started == 102; }));
  EXPECT_FALSE(files.tried_on(std::this_thread::get_id()));
}

// A watch that cannot start (no thread for it) parks nothing: the request
// is handed back to start at once, holding its turn, and waits for its lock
// on its own thread; the next request of its file waits behind it once the
// watch can start.
TEST(LockWaiter, AWatchThatCannotStartParksNothingAndTheRequestKeepsItsTurn) {
  testing::TempDir dir;
  CountingFileSystem files;
  std::atomic<bool> refuse{true};
  LockWaiter watch(files, [&](std::function<void()> body) {
    if (refuse) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
    base::start_detached_thread(std::move(body));
  });
  const auto path = dir.path() / "a.lock";
  Held held(path);
  auto first = watch.enter(on(path), std::nullopt, [](LockTurn) { ADD_FAILURE() << "handed on"; });
  ASSERT_TRUE(first);
  EXPECT_EQ(watch.parked(), 0u);
  EXPECT_EQ(files.tries, 0u);
  refuse = false;
  held.release();
  std::atomic<int> started{0};
  ASSERT_FALSE(watch.enter(on(path), std::nullopt, [&](LockTurn) { ++started; }));
  std::this_thread::sleep_for(LockWaiter::kLockPoll * 3);
  EXPECT_EQ(started, 0);
  first->release();
  ASSERT_TRUE(eventually([&] { return started == 1; }));
}

// More than kTrimAfter requests parked on as many locks, each holding memory
// until it ends: the watch gives the freed memory back once every one of
// them has ended (released its turn), not when the last one started while
// they all still ran.
TEST(LockWaiter, ADrainedBurstGivesItsMemoryBackOnceEveryRequestOfItHasEnded) {
  if (!testing::kMemoryIsNative) GTEST_SKIP() << "the sanitizers keep freed memory themselves";
  constexpr std::size_t kRequests = LockWaiter::kTrimAfter + 76;
  constexpr std::size_t kHeldBytes = 64 * 1024;
  testing::TempDir dir;
  base::PosixFileSystem files;
  LockWaiter watch(files);
  std::vector<std::unique_ptr<Held>> held;
  // What each request holds, and a small block after each that outlives it:
  // the freed blocks cannot join the heap's top, which gives itself back.
  std::vector<std::unique_ptr<char[]>> memory;
  std::vector<std::unique_ptr<char[]>> pins;
  std::mutex mutex;
  std::vector<LockTurn> running;
  for (std::size_t i = 0; i < kRequests; ++i) {
    const auto path = dir.path() / ("l" + std::to_string(i) + ".lock");
    held.push_back(std::make_unique<Held>(path));
    memory.push_back(std::make_unique<char[]>(kHeldBytes));
    std::memset(memory.back().get(), 1, kHeldBytes);
    pins.push_back(std::make_unique<char[]>(64));
    ASSERT_FALSE(watch.enter(on(path), std::nullopt, [&](LockTurn turn) {
      std::lock_guard lock(mutex);
      running.push_back(std::move(turn));
    }));
  }
  held.clear();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return running.size() == kRequests;
  }));
  ASSERT_TRUE(eventually([&] { return watch.parked() == 0; }));
  // Long enough for a watch that gave back as the last one started.
  std::this_thread::sleep_for(LockWaiter::kLockPoll * 5);
  const std::size_t before = testing::resident_kib(::getpid());
  memory.clear();
  {
    std::lock_guard lock(mutex);
    running.clear();
  }
  const std::size_t held_kib = kRequests * kHeldBytes / 1024;
  EXPECT_TRUE(eventually([&] { return testing::resident_kib(::getpid()) + held_kib / 2 < before; }))
      << "resident " << testing::resident_kib(::getpid()) << " KiB, " << before << " KiB before";
}

}  // namespace
}  // namespace vantorel::core::stdio
