#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <map>

#include "testing/faulty_fs.h"
#include "tools/tests/backup_test_util.h"

namespace vantorel::tools::backup {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::tree_of;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class BackupRestoreTest : public test::BackupTest {
 protected:
  // Turn "0" records one file, so that every later turn can be undone.
  std::shared_ptr<BackupManager> open_with_base_turn() {
    auto manager = open_session();
    EXPECT_TRUE(manager->begin_turn("0"));
    EXPECT_TRUE(manager->save_before_write(ws_ / "base.txt"));
    return manager;
  }
  std::string p(const char* name) { return (ws_ / name).string(); }
};

TEST_F(BackupRestoreTest, UndoesEveryTurnAfterTheTargetNewestFirst) {
  auto manager = open_session();
  write_file(ws_ / "a.txt", "a0");
  write_file(ws_ / "b.md", "b0");
  write_file(ws_ / "sub" / "c.rs", "c0");

  ASSERT_TRUE(manager->begin_turn("1"));
  run_in_turn(*manager, [&] { write_file(ws_ / "a.txt", "a1 after turn one"); });
  auto after_one = tree_of(ws_);

  ASSERT_TRUE(manager->begin_turn("2"));
  run_in_turn(*manager, [&] {
    fs::remove(ws_ / "b.md");
    write_file(ws_ / "new2.py", "n2");
  });
  ASSERT_TRUE(manager->begin_turn("3"));
  run_in_turn(*manager, [&] {
    write_file(ws_ / "a.txt", "a3, much longer than before");
    write_file(ws_ / "new2.py", "n2 changed in three");
    write_file(ws_ / "sub" / "new3.js", "n3");
  });
  EXPECT_EQ(*manager->list_turns(), (std::vector<std::string>{"1", "2", "3"}));

  auto result = manager->restore_to_turn("1");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_THAT(result->rolled_back_turns, ElementsAre("2", "3"));
  // Turn 3 first (its create, then its modifies), then turn 2.
  EXPECT_THAT(result->removed, ElementsAre(p("sub/new3.js"), p("new2.py")));
  ASSERT_EQ(result->restored.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(result->restored.begin(), result->restored.begin() + 2),
              UnorderedElementsAre(p("a.txt"), p("new2.py")));
  EXPECT_EQ(result->restored[2], p("b.md"));
  EXPECT_EQ(tree_of(ws_), after_one);
  EXPECT_EQ(*manager->list_turns(), std::vector<std::string>{"1"});
  EXPECT_FALSE(fs::exists(manager->session_dir() / "turn-2"));
  EXPECT_FALSE(fs::exists(manager->session_dir() / "turn-3"));

  // Rolling back to the last turn changes nothing.
  auto again = manager->restore_to_turn("1");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(again->rolled_back_turns.empty() && again->restored.empty() && again->removed.empty());

  auto missing = manager->restore_to_turn("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, BackupError::Kind::kNotFound);
  EXPECT_EQ(missing.error().message, "turn nope not found");

  // The current turn is unchanged; an undone turn begun again starts afresh.
  EXPECT_EQ(manager->current_turn(), "3");
  run_in_turn(*manager, [&] { write_file(ws_ / "a.txt", "a after the rollback"); });
  auto m = manifest_of(*manager, "3");
  ASSERT_EQ(m.changes.size(), 1u);
  EXPECT_EQ(read_file(manager->session_dir() / "turn-3" / *m.changes[0].backup), "a1 after turn one");
}

TEST_F(BackupRestoreTest, PassesOverWhatIsGoneAndStopsAtACopyThatCannotLand) {
  auto manager = open_with_base_turn();
  write_file(ws_ / "dir" / "kept.md", "kept");
  ASSERT_TRUE(manager->begin_turn("1"));
  run_in_turn(*manager, [&] { write_file(ws_ / "short.txt", "created then deleted"); });
  fs::remove(ws_ / "short.txt");
  auto result = manager->restore_to_turn("0");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->removed.empty());  // already gone: passed over, not listed

  // A deleted file whose directory is gone too cannot be copied back.
  ASSERT_TRUE(manager->begin_turn("1"));
  run_in_turn(*manager, [&] { fs::remove_all(ws_ / "dir"); });
  auto failed = manager->restore_to_turn("0");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("No such file or directory"), std::string::npos) << failed.error().message;
  // The failing turn keeps its directory.
  EXPECT_EQ(*manager->list_turns(), (std::vector<std::string>{"0", "1"}));
  fs::create_directories(ws_ / "dir");
  ASSERT_TRUE(manager->restore_to_turn("0"));
  EXPECT_EQ(read_file(ws_ / "dir" / "kept.md"), "kept");
}

TEST_F(BackupRestoreTest, NeverWritesThroughALinkPlantedAtTheFile) {
  auto manager = open_with_base_turn();
  write_file(ws_ / "a.txt", "saved");
  write_file(root_ / "outside" / "secret.txt", "outside content");
  ASSERT_TRUE(manager->begin_turn("1"));
  run_in_turn(*manager, [&] {
    fs::remove(ws_ / "a.txt");
    fs::create_symlink(root_ / "outside" / "secret.txt", ws_ / "a.txt");
  });

  auto result = manager->restore_to_turn("0");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_THAT(result->restored, ElementsAre(p("a.txt")));
  EXPECT_EQ(read_file(root_ / "outside" / "secret.txt"), "outside content");
  EXPECT_FALSE(fs::is_symlink(ws_ / "a.txt"));
  EXPECT_TRUE(fs::is_regular_file(ws_ / "a.txt"));
  EXPECT_EQ(read_file(ws_ / "a.txt"), "saved");
}

// A restore writes the saved copy beside the file and renames it over: one
// that fails at the write, the sync or the rename leaves the workspace file
// as it was and no temporary beside it, and the turn can be undone later.
TEST_F(BackupRestoreTest, ACopyThatFailsLeavesTheWorkspaceFileAsItWas) {
  vantorel::testing::FaultyFileSystem files;
  auto manager = open_session({.fs = &files});
  write_file(ws_ / "a.txt", "saved");
  ASSERT_TRUE(manager->begin_turn("0"));
  ASSERT_TRUE(manager->save_before_write(ws_ / "base.txt"));
  ASSERT_TRUE(manager->begin_turn("1"));
  run_in_turn(*manager, [&] { write_file(ws_ / "a.txt", "changed in turn one"); });

  struct Case {
    const char* name;
    std::function<void()> arm;
  };
  const std::vector<Case> cases = {{"write", [&] { files.fail_nth_write(1); }},
                                   {"cut write", [&] { files.cut_next_write_at(2); }},
                                   {"sync", [&] { files.fail_nth_sync(1); }},
                                   {"rename", [&] { files.fail_nth_rename(1); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arm();
    auto failed = manager->restore_to_turn("0");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "cannot copy to " + p("a.txt") + ": Input/output error");
    EXPECT_EQ(tree_of(ws_), (std::map<std::string, std::string>{{"a.txt", "changed in turn one"}}));
  }
  auto restored = manager->restore_to_turn("0");
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(tree_of(ws_), (std::map<std::string, std::string>{{"a.txt", "saved"}}));
}

TEST_F(BackupRestoreTest, RefusesWhenADirectoryOnTheWayBecameALink) {
  auto manager = open_with_base_turn();
  write_file(ws_ / "sub" / "b.txt", "saved");
  write_file(root_ / "outside" / "b.txt", "outside b");
  write_file(root_ / "outside" / "c.txt", "outside c");
  ASSERT_TRUE(manager->begin_turn("1"));
  run_in_turn(*manager, [&] {
    write_file(ws_ / "sub" / "b.txt", "changed by the run");
    write_file(ws_ / "sub" / "c.txt", "created by the run");
  });
  // Something replaces the directory with a link to another one.
  fs::rename(ws_ / "sub", root_ / "moved");
  fs::create_directory_symlink(root_ / "outside", ws_ / "sub");

  auto result = manager->restore_to_turn("0");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("refusing to restore"), std::string::npos) << result.error().message;
  EXPECT_EQ(read_file(root_ / "outside" / "b.txt"), "outside b");
  EXPECT_EQ(read_file(root_ / "outside" / "c.txt"), "outside c");
  EXPECT_EQ(*manager->list_turns(), (std::vector<std::string>{"0", "1"}));
}

// A racing process flips a directory of the workspace with a link to a
// directory outside it while turns are rolled back: nothing is ever written
// or removed outside.
TEST_F(BackupRestoreTest, ALinkSwappedInDuringRollbacksNeverRedirectsThem) {
  auto exchange = [](const fs::path& a, const fs::path& b) {
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
  };
  auto manager = open_with_base_turn();
  write_file(ws_ / "sub" / "b.txt", "saved");
  write_file(root_ / "outside" / "b.txt", "outside b");
  fs::create_directory_symlink(root_ / "outside", ws_ / "swap");
  if (!exchange(ws_ / "sub", ws_ / "swap")) GTEST_SKIP() << "no renameat2 exchange here";
  ASSERT_TRUE(exchange(ws_ / "sub", ws_ / "swap"));

  int restored = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(manager->begin_turn("1"));
    run_in_turn(*manager, [&] {
      write_file(ws_ / "sub" / "b.txt", "changed by the run");
      write_file(ws_ / "sub" / "c.txt", "created by the run");
    });
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
      // An even number of swaps leaves the directory in place at the end.
      while (!stop.load()) {
        exchange(ws_ / "sub", ws_ / "swap");
        exchange(ws_ / "sub", ws_ / "swap");
      }
    });
    auto result = manager->restore_to_turn("0");
    stop = true;
    flipper.join();
    if (result) ++restored;
    // A refused rollback is finished once the link is gone.
    if (!result) {
      auto finished = manager->restore_to_turn("0");
      ASSERT_TRUE(finished) << result.error().message << " / " << finished.error().message;
    }
    ASSERT_EQ(tree_of(root_ / "outside"), (std::map<std::string, std::string>{{"b.txt", "outside b"}}));
  }
  EXPECT_EQ(read_file(ws_ / "sub" / "b.txt"), "saved");
  EXPECT_FALSE(fs::exists(ws_ / "sub" / "c.txt"));
  EXPECT_GT(restored, 0);
}

}  // namespace
}  // namespace vantorel::tools::backup
