// The "backup." methods and the clean-up of old backup sessions through the
// real binary.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/proc.h"
#include "testing/sandbox.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

TEST(BackupBinary, MethodSurface) {
  testing::Sandbox box;
  testing::TempDir ws_dir;
  const std::string ws = fs::canonical(ws_dir.path()).string();
  auto host = box.start();
  ASSERT_NE(host, nullptr);
  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {R"({"id":"1","method":"backup.list-turns","params":{}})", R"({"id":"1","result":{"turns":[]}})"},
      {R"({"id":"2","method":"backup.begin-turn","params":{"turn_id":"a/b","workspace":")" + ws + R"("}})",
       R"({"id":"2","error":{"code":-2,"message":"invalid params.turn_id: must not contain '/' or NUL"}})"},
      {R"({"id":"3","method":"backup.begin-turn","params":{"turn_id":7,"workspace":")" + ws + R"("}})",
       R"({"id":"3","error":{"code":-2,"message":"missing params.turn_id"}})"},
      {R"({"id":"4","method":"backup.begin-turn","params":{"turn_id":"1"}})",
       R"({"id":"4","error":{"code":-2,"message":"missing params.workspace"}})"},
      {R"({"id":"5","method":"backup.frobnicate"})",
       R"({"id":"5","error":{"code":-1,"message":"unknown backup method: backup.frobnicate"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(host->request(c.request), c.answer);
  // Nothing above made a backup session.
  EXPECT_FALSE(fs::exists(box.user_dir() / "checkpoints"));

  EXPECT_EQ(host->request(R"({"id":"6","method":"backup.begin-turn","params":{"turn_id":"1","workspace":")" + ws +
                          R"("}})"),
            R"({"id":"6","result":{"ok":true}})");
  EXPECT_EQ(host->request(R"({"id":"7","method":"backup.rollback","params":{"turn_id":"nope","workspace":")" + ws +
                          R"("}})"),
            R"({"id":"7","error":{"code":-3,"message":"rollback failed: turn nope not found"}})");
  // A turn without records is not listed.
  EXPECT_EQ(host->request(R"({"id":"8","method":"backup.list-turns","params":{"workspace":")" + ws + R"("}})"),
            R"({"id":"8","result":{"turns":[]}})");
  EXPECT_EQ(host->finish(), 0);
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void set_mtime(const fs::path& path, std::int64_t sec) {
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The server starts the clean-up with its first pass before any request: a
// backup session untouched for more than seven days goes, a fresh one stays.
TEST(BackupBinary, StartUpRemovesOldBackupSessions) {
  testing::Sandbox box;
  const fs::path root = box.user_dir() / "checkpoints";
  const fs::path old_session = root / "0123456789abcdef" / "old-session";
  const fs::path new_session = root / "0123456789abcdef" / "new-session";
  const fs::path lone_session = root / "fedcba9876543210" / "lone-session";
  write_text(old_session / "turn-1/manifest.json", "{}");
  write_text(lone_session / "turn-1/manifest.json", "{}");
  write_text(new_session / "turn-1/manifest.json", "{}");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (const fs::path& session : {old_session, lone_session}) {
    set_mtime(session / "turn-1/manifest.json", now - 30 * 86400);
    set_mtime(session / "turn-1", now - 30 * 86400);
  }

  auto host = box.start();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->request(R"({"id":"1","method":"ping"})"), R"({"id":"1","result":"pong"})");
  // The pass runs on a thread of its own: wait for its outcome.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((fs::exists(old_session) || fs::exists(lone_session.parent_path())) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(fs::exists(old_session));
  // The workspace directory that lost its last session goes with it.
  EXPECT_FALSE(fs::exists(lone_session.parent_path()));
  EXPECT_TRUE(fs::exists(new_session / "turn-1/manifest.json"));
  EXPECT_EQ(host->finish(), 0);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A rollback killed at any moment leaves every file of the workspace whole,
// as it was before or as the rollback puts it back, and no temporary copy
// beside it: the copies are staged in the checkpoint. A later run of the
// runtime turns and rolls back over the same files as usual.
TEST(BackupBinary, ARollbackKilledAnywhereLeavesWholeFilesAndNoCopyBeside) {
  // Each round starts the binary twice and runs six turns: a sanitizer
  // tree, several times slower, runs fewer of them within the time-out.
  constexpr int kRounds = testing::kRunsAtNativeSpeed ? 20 : 5;
  constexpr int kFiles = 6;
  constexpr std::size_t kSize = 1 << 20;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 300);
  testing::Sandbox box;
  testing::TempDir ws_dir;
  const fs::path ws = fs::canonical(ws_dir.path());
  for (int i = 0; i < kFiles; ++i) write_text(ws / ("f" + std::to_string(i) + ".txt"), std::string(kSize, 'a'));
  const std::string workspace = base::dump(Json(ws.string()));
  int next_id = 0;
  auto call = [&](testing::StdioHost& host, const std::string& method, const std::string& params) {
    const std::string id = std::to_string(++next_id);
    auto answer =
        host.request(R"({"id":")" + id + R"(","method":")" + method + R"(","params":)" + params + "}", nullptr, 30s);
    EXPECT_TRUE(answer) << method;
    return answer.value_or("");
  };
  auto turn = [&](testing::StdioHost& host, const std::string& id, const std::string& command) {
    EXPECT_NE(call(host, "backup.begin-turn", R"({"turn_id":")" + id + R"(","workspace":)" + workspace + "}")
                  .find(R"("ok":true)"),
              std::string::npos);
    Json params{{"name", "run_process"},
                {"params", {{"mode", "terminal"}, {"command", command}}},
                {"cwd", ws.string()},
                {"workspace", ws.string()},
                {"session_id", "s"}};
    std::string ran = call(host, "tool.execute", base::dump(params));
    EXPECT_NE(ran.find(R"("is_error":false)"), std::string::npos) << ran;
  };
  auto start = [&] {
    auto host = box.start();
    EXPECT_NE(host, nullptr);
    if (host) call(*host, "permission.set_yolo_mode", R"({"session_id":"s","enabled":true})");
    return host;
  };
  // Every file holds one letter throughout; nothing else is in the workspace.
  auto expect_whole = [&](const std::string& when) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ws)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int i = 0; i < kFiles; ++i) expected.push_back("f" + std::to_string(i) + ".txt");
    expected.push_back("marker.txt");
    EXPECT_EQ(names, expected) << when;
    for (int i = 0; i < kFiles; ++i) {
      const std::string text = read_text(ws / ("f" + std::to_string(i) + ".txt"));
      const bool whole = text.size() == kSize && (text == std::string(kSize, 'a') || text == std::string(kSize, 'b'));
      EXPECT_TRUE(whole) << when << ": f" << i << ".txt holds " << text.size() << " bytes";
    }
  };
  // Each file rewritten in place and under a new inode, so that both kinds of
  // change are restored.
  const std::string to_b =
      "for f in f0.txt f1.txt f2.txt; do tr a b < $f > $f.n && mv $f.n $f; done; "
      "for f in f3.txt f4.txt f5.txt; do tr a b < $f > $f.n && cat $f.n > $f && rm $f.n; done";

  for (int round = 0; round < kRounds; ++round) {
    const std::string when = "round " + std::to_string(round);
    auto host = start();
    ASSERT_NE(host, nullptr);
    turn(*host, "1", "echo x >> marker.txt");
    turn(*host, "2", to_b);
    ASSERT_TRUE(
        host->send(R"({"id":"r","method":"backup.rollback","params":{"turn_id":"1","workspace":)" + workspace + "}}"));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ASSERT_EQ(::kill(host->child().pid(), SIGKILL), 0);
    EXPECT_EQ(host->child().wait(20s), 128 + SIGKILL) << when;
    expect_whole(when);
    // Back to 'a' for the next round, through a runtime that runs to the end.
    auto next = start();
    ASSERT_NE(next, nullptr);
    turn(*next, "1", "echo x >> marker.txt");
    turn(*next, "2", "for f in f*.txt; do tr b a < $f > $f.n && mv $f.n $f; done");
    expect_whole(when + ", a later turn");
    std::string rolled = call(*next, "backup.rollback", R"({"turn_id":"1","workspace":)" + workspace + "}");
    EXPECT_NE(rolled.find(R"("rolled_back_turns":["2"])"), std::string::npos) << rolled;
    expect_whole(when + ", a later rollback");
    turn(*next, "3", "for f in f*.txt; do tr b a < $f > $f.n && mv $f.n $f; done");
    EXPECT_EQ(next->finish(), 0);
    for (int i = 0; i < kFiles; ++i)
      ASSERT_EQ(read_text(ws / ("f" + std::to_string(i) + ".txt")), std::string(kSize, 'a'));
  }
}

}  // namespace
}  // namespace vantorel::core
