#include <latch>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tools/tests/backup_test_util.h"

namespace vantorel::tools::backup {
namespace {

namespace fs = std::filesystem;

using manifest::ChangeOp;
using test::read_file;
using test::write_file;

class BackupConcurrencyTest : public test::BackupTest {
 protected:
  std::shared_ptr<BackupManager> open_with_base_turn() {
    auto manager = open_session();
    EXPECT_TRUE(manager->begin_turn("0"));
    EXPECT_TRUE(manager->save_before_write(ws_ / "base.txt"));
    return manager;
  }
};

TEST_F(BackupConcurrencyTest, SixteenRunsCommittingIntoOneTurnLoseNoRecord) {
  constexpr int kRuns = 16;
  auto manager = open_session();
  for (int i = 0; i < kRuns; ++i) write_file(ws_ / fmt::format("m{}.txt", i), "before");
  ASSERT_TRUE(manager->begin_turn("1"));
  std::latch snapped(kRuns), changed(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      auto snapshot = manager->snapshot_workspace(ws_);
      snapped.arrive_and_wait();
      // Each run modifies one file and creates one; every run's diff sees
      // the others' changes too.
      write_file(ws_ / fmt::format("m{}.txt", i), fmt::format("changed by run {}", i));
      write_file(ws_ / fmt::format("c{}.txt", i), "created");
      changed.arrive_and_wait();
      ASSERT_TRUE(snapshot);
      auto committed = manager->commit_snapshot(std::move(*snapshot), ws_);
      EXPECT_TRUE(committed) << committed.error().message;
    });
  }
  for (auto& t : runs) t.join();

  auto m = manifest_of(*manager, "1");
  std::map<std::string, int> seen;
  for (const auto& change : m.changes) {
    ++seen[change.path];
    bool created = fs::path(change.path).filename().string().starts_with("c");
    EXPECT_EQ(change.op, created ? ChangeOp::Create : ChangeOp::Modify) << change.path;
    if (change.backup) {
      EXPECT_EQ(read_file(manager->session_dir() / "turn-1" / *change.backup), "before");
    }
  }
  EXPECT_EQ(seen.size(), 2u * kRuns);  // every path once
  for (const auto& [path, count] : seen) EXPECT_EQ(count, 1) << path;

  // Plain appends from many threads lose nothing either.
  std::vector<std::thread> appenders;
  fs::path turn = manager->session_dir() / "turn-2";
  for (int i = 0; i < kRuns; ++i) {
    appenders.emplace_back([&, i] {
      EXPECT_TRUE(manager->append_to_manifest(turn, "2", {ChangeOp::Create, fmt::format("/p{}", i), {}}));
    });
  }
  for (auto& t : appenders) t.join();
  EXPECT_EQ(manifest_of(*manager, "2").changes.size(), std::size_t{kRuns});
}

TEST_F(BackupConcurrencyTest, TheFirstCopyOfAPathSurvivesLaterSnapshots) {
  auto manager = open_with_base_turn();
  write_file(ws_ / "a.txt", "v0");
  write_file(ws_ / "b.txt", "b0");
  ASSERT_TRUE(manager->begin_turn("1"));
  run_in_turn(*manager, [&] { write_file(ws_ / "a.txt", "v1 longer"); });
  // A later run sees the newer content; the turn's copy must stay v0.
  run_in_turn(*manager, [&] {
    write_file(ws_ / "a.txt", "v2 longer still");
    write_file(ws_ / "b.txt", "b1 longer");
  });
  auto m = manifest_of(*manager, "1");
  ASSERT_EQ(m.changes.size(), 2u);  // a.txt once, b.txt once
  EXPECT_EQ(read_file(manager->session_dir() / "turn-1" / *m.changes[0].backup), "v0");

  auto result = manager->restore_to_turn("0");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_file(ws_ / "a.txt"), "v0");
  EXPECT_EQ(read_file(ws_ / "b.txt"), "b0");
}

TEST_F(BackupConcurrencyTest, OverlappingSnapshotsKeepTheOlderStagedCopy) {
  // Run A starts, changes a.txt; run B starts while A is still running.
  // Whichever commits first, the turn must end up holding a.txt's content
  // from before A.
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "A commits first" : "B commits first");
    auto manager = open_with_base_turn();
    write_file(ws_ / "a.txt", "original");
    ASSERT_TRUE(manager->begin_turn("1"));
    auto a = manager->snapshot_workspace(ws_);
    write_file(ws_ / "a.txt", "changed by A");
    auto b = manager->snapshot_workspace(ws_);
    ASSERT_TRUE(a && b);
    if (a_first) {
      ASSERT_TRUE(manager->commit_snapshot(std::move(*a), ws_));
      write_file(ws_ / "a.txt", "changed by B, too");
      ASSERT_TRUE(manager->commit_snapshot(std::move(*b), ws_));
    } else {
      ASSERT_TRUE(manager->commit_snapshot(std::move(*b), ws_));  // B saw no change
      ASSERT_TRUE(manager->commit_snapshot(std::move(*a), ws_));
    }
    auto result = manager->restore_to_turn("0");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_file(ws_ / "a.txt"), "original");
  }
}

TEST_F(BackupConcurrencyTest, ADroppedSnapshotReleasesItsCopies) {
  auto manager = open_with_base_turn();
  write_file(ws_ / "a.txt", "v0");
  ASSERT_TRUE(manager->begin_turn("1"));
  { auto abandoned = manager->snapshot_workspace(ws_); }
  write_file(ws_ / "a.txt", "v1 longer");
  // Not relying on the abandoned copy: this run stages the current content.
  run_in_turn(*manager, [&] { write_file(ws_ / "a.txt", "v2 longer still"); });
  auto result = manager->restore_to_turn("0");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_file(ws_ / "a.txt"), "v1 longer");
}

}  // namespace
}  // namespace vantorel::tools::backup
