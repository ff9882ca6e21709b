#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "base/cancellation.h"
#include "base/task_set.h"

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

TEST(TaskSet, ExceptionsAreCaughtAndReported) {
  TaskSet tasks;
  std::atomic<int> reported{0};
  tasks.spawn([] { throw std::runtime_error("boom"); }, [&](const std::string& m) {
    if (m == "boom") ++reported;
  });
  tasks.spawn([] {});
  EXPECT_TRUE(tasks.wait_all_for(std::chrono::seconds(10)));
  EXPECT_EQ(tasks.running(), 0u);
  EXPECT_EQ(reported.load(), 1);
}

}  // namespace
}  // namespace vantorel::base
