// The single-instance lock of stdio mode and its start-up error line,
// through the real binary.

#include "core/stdio/lock.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/environment.h"
#include "testing/sandbox.h"
#include "testing/temp_dir.h"

namespace vantorel::core::stdio {
namespace {

class StdioLock : public ::testing::Test {
 protected:
  testing::RunResult rq(const std::vector<std::string>& lines, const testing::EnvChanges& env = {}) {
    return box_.run(lines, env);
  }
  testing::Sandbox box_;
};

TEST_F(StdioLock, ASecondInstanceOnTheSameLockExits41) {
  auto first = testing::Child::start(box_.spec());
  ASSERT_TRUE(first.has_value()) << first.error();
  // An answer means the first instance holds the lock.
  ASSERT_TRUE((*first)->write_line(R"({"id":"1","method":"ping"})"));
  ASSERT_EQ((*first)->read_line(), R"({"id":"1","result":"pong"})");

  auto second = rq({R"({"id":"1","method":"ping"})"});
  EXPECT_EQ(second.status, kExitLockConflict);
  EXPECT_TRUE(second.stdout_lines.empty());
  std::string lock = box_.lock_file().string();
  EXPECT_EQ(testing::last_line(second.stderr_text),
            R"(VANTOREL_STARTUP_ERROR {"details":{"lock_path":")" + lock +
                R"("},"kind":"lock_conflict","message":"another vantorel stdio instance is already running"})");

  // The first one keeps serving; once it is gone the lock is free again.
  ASSERT_TRUE((*first)->write_line(R"({"id":"2","method":"ping"})"));
  EXPECT_EQ((*first)->read_line(), R"({"id":"2","result":"pong"})");
  (*first)->close_stdin();
  EXPECT_EQ((*first)->wait(), 0);
  EXPECT_EQ(rq({R"({"id":"3","method":"ping"})"}).status, 0);
}

TEST_F(StdioLock, LockFileThatCannotBeCreatedExits42) {
  auto r = rq({}, {{"VANTOREL_LOCK_FILE", ""}});
  EXPECT_EQ(r.status, kExitLockFileCreateFailed);
  EXPECT_TRUE(r.stdout_lines.empty());
  std::string line = testing::last_line(r.stderr_text);
  EXPECT_TRUE(line.starts_with(R"(VANTOREL_STARTUP_ERROR {"details":{"lock_path":""},"kind":"lock_file_create_failed","message":"cannot create lock file : )"))
      << line;

  // A symbolic link is never followed to its target.
  std::ofstream(box_.home() / "victim") << "precious";
  std::filesystem::create_symlink(box_.home() / "victim", box_.home() / "link");
  r = rq({}, {{"VANTOREL_LOCK_FILE", (box_.home() / "link").string()}});
  EXPECT_EQ(r.status, kExitLockFileCreateFailed);
  EXPECT_NE(testing::last_line(r.stderr_text).find(R"("kind":"lock_file_create_failed")"), std::string::npos);
}

TEST_F(StdioLock, FifoAtTheLockPathIsRefusedAtOnceWithTheStartupLine) {
  auto fifo = box_.home() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto started = std::chrono::steady_clock::now();
  auto r = rq({R"({"id":"1","method":"ping"})"}, {{"VANTOREL_LOCK_FILE", fifo.string()}});
  // An open that blocked on the FIFO would wait for ever; the bound only
  // tells that from a slow start (sanitizer builds on a busy machine).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(r.status, kExitLockFileCreateFailed);
  EXPECT_TRUE(r.stdout_lines.empty());
  EXPECT_NE(testing::last_line(r.stderr_text).find(R"("kind":"lock_file_create_failed")"), std::string::npos)
      << r.stderr_text;
}

TEST_F(StdioLock, LockFileIsCreatedPrivateAndNeverTruncated) {
  // Default place: the per-user directory under HOME.
  auto r = rq({R"({"id":"1","method":"ping"})"}, {{"VANTOREL_LOCK_FILE", std::nullopt}});
  EXPECT_EQ(r.status, 0);
  struct stat st {};
  ASSERT_EQ(::stat((box_.home() / ".vantorel" / "vantorel.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A named file in a directory that does not exist yet; an existing file
  // keeps its content.
  auto nested = box_.home() / "a" / "b" / "lock";
  EXPECT_EQ(rq({}, {{"VANTOREL_LOCK_FILE", nested.string()}}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(nested));
  std::ofstream(box_.home() / "mine") << "keep me";
  EXPECT_EQ(rq({}, {{"VANTOREL_LOCK_FILE", (box_.home() / "mine").string()}}).status, 0);
  std::ifstream in(box_.home() / "mine");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep me");
}

// The lock goes through the file system it is given; held, it keeps a second
// taker out until released. A FIFO at the path is refused without blocking.
TEST(StdioLockInProcess, TakenThroughTheFileSystemSeam) {
  class CountingFs final : public base::PosixFileSystem {
   public:
    base::FsResult<std::unique_ptr<base::FileLock>> lock(const std::filesystem::path& path,
                                                         const base::LockOptions& options) override {
      ++locks;
      return PosixFileSystem::lock(path, options);
    }
    int locks = 0;
  };
  vantorel::testing::TempDir dir;
  const auto path = dir.path() / "sub" / "x.lock";
  const base::Environment env({{"VANTOREL_TEST_LOCK", path.string()}});
  StdioOptions options;
  options.lock_env_var = "VANTOREL_TEST_LOCK";
  options.lock_file_name = "unused.lock";
  CountingFs files;
  auto first = try_acquire_stdio_lock(options, files, env);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(files.locks, 1);
  auto second = try_acquire_stdio_lock(options, files, env);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().status, kExitLockConflict);
  first->reset();
  EXPECT_TRUE(try_acquire_stdio_lock(options, files, env));

  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const base::Environment fifo_env({{"VANTOREL_TEST_LOCK", fifo.string()}});
  auto refused = try_acquire_stdio_lock(options, files, fifo_env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, kExitLockFileCreateFailed);
}

TEST(StartupErrorLine, SortsKeys) {
  EXPECT_EQ(startup_error_line("k", "m", base::Json{{"lock_path", "/x"}}),
            R"(VANTOREL_STARTUP_ERROR {"details":{"lock_path":"/x"},"kind":"k","message":"m"})");
}

}  // namespace
}  // namespace vantorel::core::stdio
