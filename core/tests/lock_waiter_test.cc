// The lock watch in process, on a file system that counts its tries: it
// sleeps while nothing is parked, a tick tries each distinct lock once
// however many requests wait for it, and the requests of one file start in
// the order they arrived, each after the one before it has ended.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "core/stdio/lock_waiter.h"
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
  EXPECT_EQ(watch.parked(), 1u);
  watch.stop();
  EXPECT_EQ(started_first, 1);
}

}  // namespace
}  // namespace vantorel::core::stdio
