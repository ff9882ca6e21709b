// The "backup." methods and the clean-up of old backup sessions through the
// real binary.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/sandbox.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

namespace fs = std::filesystem;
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

}  // namespace
}  // namespace vantorel::core
