#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/mutex.h"
#include "testing/manual_clock.h"

namespace vantorel::base {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepersWakeOnlyWhenAdvancedPastTheirDeadline) {
  testing::ManualClock clock;
  std::atomic<int> woke{0};
  std::thread t([&] {
    EXPECT_TRUE(clock.sleep_for(60s));
    woke = 1;
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(59s);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(woke.load(), 0);
  clock.advance(1s);
  t.join();
  EXPECT_EQ(woke.load(), 1);
}

TEST(ManualClock, CancelEndsASleepAndWaitUntilSeesTheDeadline) {
  testing::ManualClock clock;
  CancellationToken token;
  std::thread t([&] { EXPECT_FALSE(clock.sleep_for(1h, &token)); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  token.cancel();
  t.join();

  Mutex m;
  CondVar cv;
  bool flag = false;
  std::thread w([&] {
    MutexLock lock(m);
    EXPECT_FALSE(clock.wait_until(lock, cv, clock.steady_now() + 10s, [&] { return flag; }));
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(10s);
  w.join();
}

TEST(SystemClock, SleepIsCancellable) {
  CancellationToken token;
  token.cancel();
  EXPECT_FALSE(system_clock().sleep_for(10s, &token));
  EXPECT_TRUE(system_clock().sleep_for(1ms));
  EXPECT_GT(system_clock().unix_ms(), 1'700'000'000'000u);
}

TEST(SystemClock, DeadlineSumsSaturate) {
  const auto now = system_clock().steady_now();
  EXPECT_EQ(saturating_add(now, 5ms), now + 5ms);
  EXPECT_EQ(saturating_add(now, -5ms), now - 5ms);
  EXPECT_EQ(saturating_add(now, std::chrono::milliseconds::max()), Clock::SteadyTime::max());
  EXPECT_EQ(saturating_add(Clock::SteadyTime::max() - 1ms, 2ms), Clock::SteadyTime::max());
  EXPECT_EQ(saturating_add(now, std::chrono::milliseconds::min()), Clock::SteadyTime::min());
  EXPECT_EQ(saturating_add(Clock::SteadyTime::min() + 1ms, -2ms), Clock::SteadyTime::min());
}

}  // namespace
}  // namespace vantorel::base
