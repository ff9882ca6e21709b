// The runner that ends what it started: every group of its children at
// once, with a grace for SIGTERM, and with nothing started after that.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/live_groups.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"

namespace vantorel::base {
namespace {

using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts `command` through `runner` and drives it until it has written a
// line to `ready` (the shell's own id): its group is then whole.
std::unique_ptr<ChildProcess> start_ready(LiveGroupRunner& runner, const std::string& command,
                                          const std::filesystem::path& ready) {
  auto child = runner.spawn(ProcessSpec::shell(command), ChildOptions{});
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
  if (!child) return nullptr;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (read_text(ready).find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    (*child)->pump_for(10ms);
  }
  return std::move(*child);
}

std::size_t members(int pgid) { return static_cast<std::size_t>(testing::live_group_members(pgid)); }

// Ending the groups: a child that leaves on SIGTERM ends within the grace;
// one whose group ignores SIGTERM is killed when the grace runs out, its
// members that would outlive the leader included. Later spawns are refused.
TEST(LiveGroupRunner, EndsEveryLiveGroupWithAGraceThenRefusesSpawns) {
  testing::TempDir dir;
  LiveGroupRunner runner;
  const auto polite_ready = dir.path() / "polite";
  const auto stubborn_ready = dir.path() / "stubborn";
  auto polite = start_ready(runner, "sleep 60 & echo $$ > " + polite_ready.string() + "; wait", polite_ready);
  auto stubborn = start_ready(
      runner, "trap '' TERM; sh -c 'trap \"\" TERM; sleep 60' & echo $$ > " + stubborn_ready.string() + "; wait",
      stubborn_ready);
  ASSERT_TRUE(polite && stubborn);
  EXPECT_EQ(runner.live_count(), 2u);
  const int polite_group = polite->pid();
  const int stubborn_group = stubborn->pid();
  EXPECT_GT(members(stubborn_group), 1u);

  // Ended from another thread while the children's owners drive them, as
  // the shut-down does.
  const auto began = std::chrono::steady_clock::now();
  std::thread ender([&] { runner.end_live_groups(300ms); });
  auto polite_exit = polite->wait();
  auto stubborn_exit = stubborn->wait();
  ender.join();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  ASSERT_TRUE(polite_exit && stubborn_exit);
  EXPECT_EQ(polite_exit->term_signal, SIGTERM);
  EXPECT_EQ(stubborn_exit->term_signal, SIGKILL);
  EXPECT_TRUE(testing::becomes_zero([&] { return members(polite_group) + members(stubborn_group); }));

  auto late = runner.spawn(ProcessSpec::shell("true"), ChildOptions{});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, ProcessError::Kind::kSpawn);
  EXPECT_EQ(late.error().message, "shutting down");
  EXPECT_EQ(runner.live_count(), 0u);
}

// The second signal's road: SIGKILL at once, even while an end with a long
// grace waits; children already reaped are not signalled again.
TEST(LiveGroupRunner, KillingDoesNotWaitForTheGrace) {
  testing::TempDir dir;
  LiveGroupRunner runner;
  auto done = runner.run(ProcessSpec::shell("true"), {});
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(runner.live_count(), 0u);

  const auto ready = dir.path() / "ready";
  auto child = start_ready(runner, "trap '' TERM; echo $$ > " + ready.string() + "; sleep 60", ready);
  ASSERT_TRUE(child);
  const int group = child->pid();
  const auto began = std::chrono::steady_clock::now();
  std::thread ender([&] { runner.end_live_groups(60s); });
  runner.kill_live_groups();
  auto exit = child->wait();
  ender.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->term_signal, SIGKILL);
  EXPECT_TRUE(testing::becomes_zero([&] { return members(group); }));
}

// A runner that starts through the system's and then holds each start
// until it is let go, counting the starts inside it at once.
class HeldRunner final : public ProcessRunner {
 public:
  std::expected<std::unique_ptr<ChildProcess>, ProcessError> spawn(const ProcessSpec& spec,
                                                                   ChildOptions options) override {
    auto child = system_process_runner().spawn(spec, std::move(options));
    std::unique_lock lock(mutex_);
    if (child) started_.push_back((*child)->pid());
    most_at_once_ = std::max(most_at_once_, ++inside_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return let_go_; });
    --inside_;
    return child;
  }
  // Waits until `count` starts are held at once; false after 10 s.
  bool wait_inside(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return inside_ >= count; });
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  int most_at_once() {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }
  std::vector<int> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  int most_at_once_ = 0;
  bool let_go_ = false;
  std::vector<int> started_;
};

// Starts run side by side: eight threads are inside the inner runner at
// once, none waits for another's start.
TEST(LiveGroupRunner, StartsDoNotWaitForEachOther) {
  HeldRunner held;
  LiveGroupRunner runner(held);
  constexpr int kStarts = 8;
  std::vector<std::thread> starters;
  std::atomic<int> ran{0};
  for (int i = 0; i < kStarts; ++i) {
    starters.emplace_back([&] {
      auto done = runner.run(ProcessSpec::shell("true"), {});
      if (done && done->exit_code == 0) ++ran;
    });
  }
  const bool all_inside = held.wait_inside(kStarts);
  held.let_go();
  for (auto& starter : starters) starter.join();
  EXPECT_TRUE(all_inside);
  EXPECT_EQ(held.most_at_once(), kStarts);
  EXPECT_EQ(ran.load(), kStarts);
  EXPECT_EQ(runner.live_count(), 0u);
}

// A start still in flight when the groups are ended: its child is killed
// and reaped, the start is refused as a later one is, and the end waits for
// it (within its grace) so no group born meanwhile outlives it. Killing the
// groups does not wait; the start in flight still ends its own child.
TEST(LiveGroupRunner, AGroupBornAfterTheEndIsEndedAndRefused) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill" : "end");
    HeldRunner held;
    LiveGroupRunner runner(held);
    std::optional<std::expected<std::unique_ptr<ChildProcess>, ProcessError>> late;
    std::thread starter([&] { late = runner.spawn(ProcessSpec::shell("sleep 60 & sleep 61; wait"), ChildOptions{}); });
    ASSERT_TRUE(held.wait_inside(1));
    std::atomic<bool> ended{false};
    std::thread ender([&] {
      if (kill) {
        runner.kill_live_groups();
      } else {
        runner.end_live_groups(30s);
      }
      ended = true;
    });
    if (kill) {
      // Killing returns at once, the start still held.
      ender.join();
      EXPECT_TRUE(ended.load());
    } else {
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(ended.load());  // waits for the start in flight
    }
    held.let_go();
    starter.join();
    if (!kill) ender.join();
    EXPECT_TRUE(ended.load());
    ASSERT_TRUE(late.has_value());
    ASSERT_FALSE(late->has_value());
    EXPECT_EQ(late->error().kind, ProcessError::Kind::kSpawn);
    EXPECT_EQ(late->error().message, "shutting down");
    ASSERT_EQ(held.started().size(), 1u);
    const int group = held.started()[0];
    // Killed and reaped before the start returned: nothing of it is left.
    EXPECT_TRUE(testing::becomes_zero([&] { return members(group); }));
    EXPECT_EQ(runner.live_count(), 0u);
  }
}

#if defined(__linux__) && !defined(VANTOREL_PORTABLE_POSIX)
// A group stays in the table while a program its leader left in the
// background runs: ending the groups gives it SIGTERM (a program that
// leaves on it goes within the grace), killing them SIGKILL, and it leaves
// the table once nothing of it runs.
TEST(LiveGroupRunner, AProgramLeftInTheBackgroundIsEndedWithTheGroups) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill" : "end");
    LiveGroupRunner runner;
    auto left = runner.run(ProcessSpec::shell("sleep 5400 >/dev/null 2>&1 &"), {});
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->exit_code, 0);
    const int group = left->pid;
    EXPECT_EQ(members(group), 2u);  // the sleep and the guard
    EXPECT_EQ(runner.live_count(), 1u);
    const auto began = std::chrono::steady_clock::now();
    if (kill) {
      runner.kill_live_groups();
    } else {
      runner.end_live_groups(30s);
      EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    }
    EXPECT_TRUE(testing::becomes_zero([&] { return members(group); }));
    EXPECT_EQ(runner.live_count(), 0u);
  }
}
#endif

#if defined(__linux__) && !defined(VANTOREL_PORTABLE_POSIX)
// A child dies with the thread that started it, whatever ends that thread:
// here the thread ends with the child neither stopped nor reaped. The
// process lives on, and so does the guard of the child's group, until the
// child is reaped (a process that dies takes the whole group with it:
// child_process_test.cc).
TEST(LiveGroupRunner, AChildDiesWithTheThreadThatStartedIt) {
  testing::TempDir dir;
  const auto ready = dir.path() / "ready";
  std::unique_ptr<ChildProcess> kept;
  std::thread starter([&] {
    auto child = system_process_runner().spawn(ProcessSpec::shell("echo $$ > " + ready.string() + "; exec sleep 60"),
                                               ChildOptions{});
    ASSERT_TRUE(child.has_value());
    while (read_text(ready).find('\n') == std::string::npos) (*child)->pump_for(10ms);
    kept = std::move(*child);  // neither stopped nor reaped
  });
  starter.join();
  ASSERT_TRUE(kept);
  const int group = kept->pid();
  // The guard alone is left.
  EXPECT_TRUE(testing::becomes_zero([&] { return std::size_t{members(group) == 1 ? 0u : 1u}; }));
  auto exit = kept->wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->end, ProcessEnd::kSignaled);
  EXPECT_EQ(exit->term_signal, SIGKILL);
  EXPECT_EQ(members(group), 0u);
}
#endif

}  // namespace
}  // namespace vantorel::base
