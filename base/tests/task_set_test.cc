#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancellation.h"
#include "base/mutex.h"
#include "base/task_set.h"
#include "base/thread.h"
#include "testing/proc.h"

namespace vantorel::base {
namespace {

TEST(TaskSet, EveryTaskRunsAtOnceEvenWhenEarlierOnesWait) {
  TaskSet tasks;
  for (int round = 0; round < 3; ++round) {  // later rounds reuse the idle threads
    CancellationToken release;
    std::atomic<int> started{0};
    for (int i = 0; i < 8; ++i) {
      tasks.spawn([&] {
        ++started;
        release.wait();
      });
    }
    // The ninth task releases the eight before it: it must not queue behind them.
    tasks.spawn([&] { release.cancel(); });
    ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
    EXPECT_EQ(started.load(), 8);
  }
}

// After a burst the threads beyond the kept pool retire by themselves, and
// ending the set does not wait for the idle ones one by one.
TEST(TaskSet, ABurstsThreadsRetireAndJoiningIsQuick) {
  TaskSet tasks(std::chrono::milliseconds(100));
  CancellationToken release;
  for (int i = 0; i < 200; ++i) tasks.spawn([&] { release.wait(); });
  EXPECT_EQ(tasks.threads(), 200u);
  release.cancel();
  ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tasks.threads() > TaskSet::kKeptIdle && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_LE(tasks.threads(), TaskSet::kKeptIdle);
  EXPECT_GE(tasks.threads(), 1u);

  // The kept threads still serve, and a later burst grows the set again.
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) tasks.spawn([&] { ++ran; });
  ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  EXPECT_EQ(ran.load(), 20);

  auto started = std::chrono::steady_clock::now();
  tasks.join_all();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  // Usable again after joining.
  tasks.spawn([&] { ++ran; });
  ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  EXPECT_EQ(ran.load(), 21);
}

// With a limit, tasks beyond it wait and start as threads come free; no
// more threads than the limit are ever started.
TEST(TaskSet, ALimitedSetRunsAtMostItsLimit) {
  constexpr std::size_t kLimit = 4;
  TaskSet tasks(TaskSet::kDefaultIdleTime, kLimit);
  CancellationToken release;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 200; ++i) {
    tasks.spawn([&, i] {
      int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      if (i < static_cast<int>(kLimit)) release.wait();
      --running;
      ++finished;
    });
  }
  EXPECT_LE(tasks.threads(), kLimit);
  EXPECT_EQ(tasks.running(), 200u);
  EXPECT_FALSE(tasks.wait_all_for(std::chrono::milliseconds(50)));
  EXPECT_EQ(finished.load(), 0);  // every thread is held by the first four
  release.cancel();
  ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  EXPECT_EQ(finished.load(), 200);
  EXPECT_LE(peak.load(), static_cast<int>(kLimit));
  EXPECT_LE(tasks.threads(), kLimit);
}

TEST(TaskSet, TasksWaitingForALimitedSetStartInArrivalOrder) {
  TaskSet tasks(TaskSet::kDefaultIdleTime, 1);
  CancellationToken release;
  std::vector<int> order;  // written by the one thread only
  tasks.spawn([&] { release.wait(); });
  for (int i = 0; i < 100; ++i) tasks.spawn([&order, i] { order.push_back(i); });
  release.cancel();
  ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// Tasks numbered by their arrival start in that order, whatever the order
// they were handed in: one that waited elsewhere first (for a lock) and is
// spawned late still goes before every later one that waits with it.
TEST(TaskSet, NumberedTasksWaitingForALimitedSetStartInTheirOrder) {
  TaskSet tasks(TaskSet::kDefaultIdleTime, 1);
  CancellationToken release;
  std::vector<int> order;  // written by the one thread only
  tasks.spawn_in_order(0, [&] { release.wait(); });
  // 1..100, the odd ones handed in after every even one.
  for (int i = 2; i <= 100; i += 2) tasks.spawn_in_order(i, [&order, i] { order.push_back(i); });
  for (int i = 99; i >= 1; i -= 2) tasks.spawn_in_order(i, [&order, i] { order.push_back(i); });
  release.cancel();
  ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i + 1);
}

// Once a limited set gives up waiting, no task waits for a running one: the
// tasks queued beyond the threads free, and each one spawned later beyond
// them, never run and are told so, the latest first; while threads are
// free, tasks still run.
TEST(TaskSet, GivingUpLeavesNoTaskWaitingForARunningOne) {
  constexpr std::size_t kLimit = 4;
  TaskSet tasks(TaskSet::kDefaultIdleTime, kLimit);
  CancellationToken release;
  std::atomic<int> running{0};
  for (std::size_t i = 0; i < kLimit - 1; ++i) {
    tasks.spawn_in_order(i, [&] {
      ++running;
      release.wait();
    });
  }
  while (running < static_cast<int>(kLimit - 1)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Mutex mutex;
  std::vector<int> ran;
  std::vector<int> given_up;
  auto spawn = [&](int n) {
    tasks.spawn_in_order(
        n,
        [&, n] {
          MutexLock lock(mutex);
          ran.push_back(n);
          // Holds its thread: the set stays full.
          lock.unlock();
          release.wait();
        },
        {},
        [&, n] {
          MutexLock lock(mutex);
          given_up.push_back(n);
        });
  };
  // One thread is free for 10; 11 and 12 wait for a running task.
  for (int n : {10, 11, 12}) spawn(n);
  tasks.give_up_waiting();
  {
    MutexLock lock(mutex);
    EXPECT_EQ(given_up, (std::vector<int>{12, 11}));
  }
  // Later ones, with every thread taken, never wait either.
  spawn(13);
  {
    MutexLock lock(mutex);
    EXPECT_EQ(given_up, (std::vector<int>{12, 11, 13}));
  }
  release.cancel();
  ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  MutexLock lock(mutex);
  EXPECT_EQ(ran, std::vector<int>{10});
}

TEST(TaskSet, ExceptionsAreCaughtAndReported) {
  TaskSet tasks;
  std::atomic<int> reported{0};
  tasks.spawn([] { throw std::runtime_error("boom"); },
              [&](const std::string& m) {
                if (m == "boom") ++reported;
              });
  tasks.spawn([] {});
  EXPECT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  EXPECT_EQ(tasks.running(), 0u);
  EXPECT_EQ(reported.load(), 1);
}

// A thread that cannot be started (a process at its limit) fails the spawn;
// nothing is counted as running, and the set serves once threads come.
TEST(TaskSet, AThreadThatCannotBeStartedFailsTheSpawnAndCountsNothing) {
  std::atomic<bool> refuse{true};
  TaskSet tasks(TaskSet::kDefaultIdleTime, 0, TaskSet::kKeptIdle, [&](std::function<void()> body) {
    if (refuse) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
    start_detached_thread(std::move(body));
  });
  std::atomic<int> ran{0};
  EXPECT_THROW(tasks.spawn([&] { ++ran; }), std::system_error);
  EXPECT_EQ(tasks.running(), 0u);
  EXPECT_EQ(tasks.threads(), 0u);
  refuse = false;
  tasks.spawn([&] { ++ran; });
  ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  EXPECT_EQ(ran.load(), 1);
}

#if defined(__linux__)
// After a burst the threads a set keeps wait for work without a timer: over
// thirty of its idle times not one of them wakes, while the threads beyond
// them have retired.
TEST(TaskSet, KeptThreadsWaitForWorkWithoutWaking) {
  constexpr std::chrono::milliseconds kIdle{10};
  constexpr std::size_t kKept = 2;
  // The threads the set starts, by id: only theirs are counted (a sanitizer
  // or the test program may run threads of their own that wake on a timer).
  base::Mutex ids_mutex;
  std::set<int> ids;
  ThreadStarter record = [&](std::function<void()> body) {
    start_detached_thread([&ids_mutex, &ids, body = std::move(body)] {
      {
        base::MutexLock lock(ids_mutex);
        ids.insert(static_cast<int>(::gettid()));
      }
      body();
    });
  };
  TaskSet tasks(kIdle, 0, kKept, record);
  CancellationToken release;
  std::atomic<int> started{0};
  for (int i = 0; i < 6; ++i) {
    tasks.spawn([&] {
      ++started;
      release.wait();
    });
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (started < 6 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  release.cancel();
  ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  while (tasks.threads() > kKept && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kIdle);
  ASSERT_EQ(tasks.threads(), kKept);

  auto of_the_set = [&] {
    auto switches = testing::context_switches(::getpid());
    base::MutexLock lock(ids_mutex);
    std::erase_if(switches, [&](const auto& entry) { return !ids.contains(entry.first); });
    return switches;
  };
  const auto before = of_the_set();
  EXPECT_GE(before.size(), kKept);
  std::this_thread::sleep_for(kIdle * 30);
  // At most one switch each, a thread that had not yet fallen asleep when
  // counted; one waking on a timer would add thirty.
  EXPECT_LE(testing::wake_ups_between(before, of_the_set()), kKept);

  // They still serve.
  std::atomic<int> ran{0};
  tasks.spawn([&] { ++ran; });
  ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  EXPECT_EQ(ran.load(), 1);
}

// Handlers recurse over JSON as deep as the reader allows; their threads must
// not take a platform default that differs between systems.
TEST(TaskSet, TasksRunOnTheFixedStackSize) {
  std::atomic<std::size_t> size{0};
  base::TaskSet tasks;
  tasks.spawn([&] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    std::size_t bytes = 0;
    pthread_attr_getstacksize(&attr, &bytes);
    pthread_attr_destroy(&attr);
    size = bytes;
  });
  ASSERT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  EXPECT_GE(size.load(), base::kTaskStackBytes);
}

// The joinable form too, and it ends when joined or destroyed.
TEST(TaskSet, ASizedThreadRunsOnItsStackAndIsJoined) {
  std::size_t size = 0;
  bool ran_second = false;
  {
    SizedThread first([&] {
      pthread_attr_t attr;
      if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(first.joinable());
    first.join();
    EXPECT_FALSE(first.joinable());
    EXPECT_GE(size, base::kTaskStackBytes);

    SizedThread second([&] { ran_second = true; });
    SizedThread moved = std::move(second);
    EXPECT_FALSE(second.joinable());
    EXPECT_TRUE(moved.joinable());
  }  // joined here
  EXPECT_TRUE(ran_second);
}
#endif

}  // namespace
}  // namespace vantorel::base
