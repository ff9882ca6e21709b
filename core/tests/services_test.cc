// The services object: one backup manager per workspace, and what the
// server's and the one-shot command line's services hold.

#include "core/services.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "testing/machine.h"
#include "tools/backup/backup_manager.h"

namespace vantorel::core {
namespace {

namespace fs = std::filesystem;

// Checks which spellings of a workspace path share a backup manager, where a session's checkpoint
// directory lies and who may open it, and which members the two kinds of services object carry.
// The map test counts the runs of the factory it passes in, so a remembered manager can be told
// from a new one. Backup sessions are created with a temporary home's environment.
TEST(BackupMap, OneManagerPerWorkspaceKey) {
  std::atomic<int> created{0};
  testing::TempHome home;  // the sessions' directories live under HOME
  fs::path root = home.path() / "workspaces";
  // Counts before it decides, so a failed attempt counts too. relative_path() drops the leading
  // slash; joined with an absolute path, root would be replaced by it.
  BackupMap map([&](const fs::path& ws) -> tools::backup::BackupResult<std::shared_ptr<tools::backup::BackupManager>> {
    ++created;
    if (ws.filename() == "fails") return std::unexpected(tools::backup::BackupError::other("no room"));
    return tools::backup::BackupManager::create_session(root / ws.relative_path(),
                                                        testing::machine_with({.env = &home.env()}));
  });

  // Concurrent first calls share one manager.
  std::vector<std::shared_ptr<tools::backup::BackupManager>> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector sized beforehand, so the results need no
  // lock; i is copied because the loop goes on changing it.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = map.ensure("/w/a"); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto& m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(created.load(), 1);

  EXPECT_EQ(map.ensure("/w/a/"), seen[0]);
  EXPECT_EQ(map.ensure("/w//./a"), seen[0]);
  // If b were a symbolic link, "/w/b/../a" could be another directory than "/w/a", so it gets a
  // manager of its own.
  EXPECT_NE(map.ensure("/w/b/../a"), seen[0]);  // ".." is not resolved
  EXPECT_EQ(created.load(), 2);

  // Each failing call runs the factory again: 2 runs so far plus 2 make 4.
  EXPECT_EQ(map.ensure("/w/fails"), nullptr);
  EXPECT_EQ(map.ensure("/w/fails"), nullptr);
  EXPECT_EQ(created.load(), 4);  // a failure is not remembered
}

TEST(BackupMap, SessionDirectoryUnderTheCheckpointsRoot) {
  testing::TempHome home;
  const std::string tmpl = home.path().string();
  auto manager =
      tools::backup::BackupManager::create_session("/some/workspace", testing::machine_with({.env = &home.env()}));
  ASSERT_TRUE(manager) << manager.error().message;
  fs::path dir = (*manager)->session_dir();
  EXPECT_TRUE(fs::is_directory(dir));
  // The session directory sits in one named by the workspace key, so the root is two levels up.
  EXPECT_EQ(dir.parent_path().parent_path(), fs::path(tmpl) / ".vantorel" / "checkpoints");
  EXPECT_EQ(dir.filename().string().size(), 36u);
  EXPECT_EQ(dir.parent_path().filename(), tools::backup::workspace_key("/some/workspace"));
  // Checkpoints hold copies of user files: no level is open to others.
  for (const fs::path& level : {dir, dir.parent_path(), dir.parent_path().parent_path()}) {
    // The mask keeps the group's and others' bits: mode 0700 leaves none, while 0750 would fail.
    EXPECT_EQ(fs::status(level).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << level;
  }
  EXPECT_EQ(tools::backup::workspace_key("/some//./workspace/"), tools::backup::workspace_key("/some/workspace"));
  EXPECT_NE(tools::backup::workspace_key("./a"), tools::backup::workspace_key("a"));
}

TEST(Services, TheServerHoldsSharedStateTheOneShotRoadDoesNot) {
  auto [tx, rx] = protocol::LineChannel::make();
  auto server = Services::for_server(tx);
  EXPECT_NE(server->policy, nullptr);
  EXPECT_NE(server->permissions, nullptr);
  EXPECT_NE(server->backups, nullptr);
  EXPECT_NE(server->tool_rpc, nullptr);
  EXPECT_EQ(server->clock, &base::system_clock());
  EXPECT_EQ(server->fs, &base::default_file_system());

  auto minimal = Services::minimal();
  EXPECT_EQ(minimal->policy, nullptr);
  EXPECT_EQ(minimal->permissions, nullptr);
  EXPECT_EQ(minimal->backups, nullptr);
  EXPECT_EQ(minimal->tool_rpc, nullptr);
  // Without a backup map the call answers null instead of creating a manager.
  EXPECT_EQ(minimal->ensure_backup("/w"), nullptr);
  EXPECT_EQ(minimal->clock, &base::system_clock());
  // Two servers share nothing.
  auto other = Services::for_server(tx);
  EXPECT_NE(other->policy, server->policy);
  EXPECT_NE(other->permissions, server->permissions);
}

}  // namespace
}  // namespace vantorel::core
