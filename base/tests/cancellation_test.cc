#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancellation.h"
#include "base/clock.h"

namespace vantorel::base {
namespace {

TEST(CancellationToken, ChildFollowsParentButNotTheOtherWay) {
  CancellationToken parent;
  auto child = parent.child_token();
  auto grandchild = child.child_token();
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());

  auto other = parent.child_token();
  parent.cancel();
  EXPECT_TRUE(other.is_cancelled());
  // A child made after cancellation starts cancelled.
  EXPECT_TRUE(parent.child_token().is_cancelled());
}

TEST(CancellationToken, CallbacksRunOnceAndUnregisterOnDestruction) {
  CancellationToken token;
  std::atomic<int> calls{0};
  auto kept = token.on_cancel([&] { ++calls; });
  {
    auto dropped = token.on_cancel([&] { calls += 100; });
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { token.cancel(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  // Registering on a cancelled token runs the callback at once.
  auto late = token.on_cancel([&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(CancellationToken, WaitWakesOnCancelFromAnotherThread) {
  CancellationToken token;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    token.cancel();
  });
  EXPECT_TRUE(token.wait_for(std::chrono::seconds(10)));
  EXPECT_FALSE(system_clock().sleep_for(std::chrono::seconds(10), &token));
  t.join();
}

}  // namespace
}  // namespace vantorel::base
