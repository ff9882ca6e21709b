#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"

namespace vantorel::base {
namespace {

using namespace std::chrono_literals;

// The lock taken and let go across statements the analysis cannot follow
// (a loop of tries); these take no part in it.
void take(TimedMutex& mutex, int how) VANTOREL_NO_THREAD_SAFETY_ANALYSIS {
  switch (how % 3) {
    case 0: mutex.lock(); break;
    case 1:
      while (!mutex.try_lock()) std::this_thread::yield();
      break;
    default:
      while (!mutex.try_lock_for(1ms)) {
      }
      break;
  }
}
bool take_within(TimedMutex& mutex, std::chrono::milliseconds wait) VANTOREL_NO_THREAD_SAFETY_ANALYSIS {
  return mutex.try_lock_for(wait);
}
bool take_now(TimedMutex& mutex) VANTOREL_NO_THREAD_SAFETY_ANALYSIS { return mutex.try_lock(); }
void let_go(TimedMutex& mutex) VANTOREL_NO_THREAD_SAFETY_ANALYSIS { mutex.unlock(); }

// A timed wait gives up at its time while another thread holds the lock,
// and takes it as soon as that thread lets go.
TEST(TimedMutex, ATimedWaitEndsAtItsTimeOrWhenTheHolderLetsGo) {
  TimedMutex mutex;
  take(mutex, 0);
  std::atomic<bool> gave_up{false};
  std::thread waiter([&] {
    if (!take_within(mutex, 20ms)) gave_up = true;
  });
  waiter.join();
  EXPECT_TRUE(gave_up.load());
  EXPECT_FALSE(take_now(mutex));

  std::atomic<bool> got{false};
  std::thread taker([&] {
    // Waits in turns, as a cancellable wait does, until the lock is free.
    take(mutex, 2);
    got = true;
    let_go(mutex);
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got.load());
  let_go(mutex);
  taker.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(take_now(mutex));
  let_go(mutex);
}

// What the lock guards is changed by one holder at a time, whichever of its
// waits took it (under ThreadSanitizer a holder's change is seen by the
// next, a timed wait's included, without a report).
TEST(TimedMutex, HoldersTakeTurnsWhicheverWaitTookIt) {
  TimedMutex mutex;
  long counter = 0;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        take(mutex, t + i);
        ++counter;
        let_go(mutex);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
}  // namespace vantorel::base
