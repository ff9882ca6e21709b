#include "python/directory_turns.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/task_set.h"

namespace vantorel::python {
namespace {

using namespace std::chrono_literals;

// What the works of one test did, in order, and a way to wait for it.
struct Journal {
  base::Mutex mutex;
  base::CondVar changed;
  std::vector<std::string> entries VANTOREL_GUARDED_BY(mutex);

  void add(std::string entry) {
    base::MutexLock lock(mutex);
    entries.push_back(std::move(entry));
    changed.notify_all();
  }
  std::vector<std::string> once_holding(std::size_t n) {
    base::MutexLock lock(mutex);
    changed.wait(lock, [&] {
      mutex.assert_held();
      return entries.size() >= n;
    });
    return entries;
  }
};

// Works queued behind a held directory wait holding no thread, then run one
// after another in the order asked; a blocking wait takes its place in the
// same line; another directory is never held up.
TEST(DirectoryTurns, OneHolderPerDirectoryInTheOrderAskedAndNoThreadForTheWaiting) {
  base::TaskSet background;
  DirectoryTurns turns(background);
  Journal journal;

  DirectoryTurns::Turn held = turns.wait("/a");
  for (const char* name : {"first", "second"}) {
    turns.when_free("/a", [&journal, name](DirectoryTurns::Turn) { journal.add(name); });
  }
  turns.when_free("/b", [&journal](DirectoryTurns::Turn) { journal.add("other"); });
  EXPECT_EQ(journal.once_holding(1), std::vector<std::string>{"other"});
  ASSERT_TRUE(background.wait_all_for(10s));
  EXPECT_EQ(background.running(), 0u) << "a queued work holds no thread";

  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    DirectoryTurns::Turn mine = turns.wait("/a");
    journal.add("waiter");
    waited = true;
  });
  // Whenever the waiter comes, it is in line behind the two works asked
  // before it.
  held.end();
  waiter.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(journal.once_holding(4), (std::vector<std::string>{"other", "first", "second", "waiter"}));
  ASSERT_TRUE(background.wait_all_for(10s));
  // Free again: taken at once.
  DirectoryTurns::Turn again = turns.wait("/a");
}

}  // namespace
}  // namespace vantorel::python
