// The cancellable wait of the session methods, in process: a write held at
// the file seam while the request's token fires.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "base/fs.h"
#include "base/json.h"
#include "core/handler/session/methods.h"
#include "protocol/line_sender.h"
#include "testing/proc.h"
#include "testing/requests.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

// Holds every write to a ".jsonl" file until released.
class HoldingFileSystem final : public base::PosixFileSystem {
 public:
  base::FsResult<void> write_fd(int fd, const std::filesystem::path& path, std::string_view data) override {
    if (path.extension() == ".jsonl") {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return base::PosixFileSystem::write_fd(fd, path, data);
  }
  void wait_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// A cancel that comes while the write is being made does not take it back:
// the answer is the write's result, and the file holds what it says.
TEST(SessionCancel, ACancelDuringTheWriteIsAnsweredWithWhatWasWritten) {
  testing::TempDir dir;
  HoldingFileSystem fs;
  auto services = Services::minimal({.fs = &fs});
  auto [output, lines_out] = protocol::LineChannel::make();
  handler::RouterContext context;
  context.services = services;
  context.output = output;
  base::CancellationToken token;
  context.cancel = token;

  const auto sessions = dir.path() / "S";
  base::Json params{{"session_id", "s"},
                    {"sessions_dir", sessions.string()},
                    {"images_dir", (dir.path() / "I").string()},
                    {"messages",
                     {{{"role", "user"}, {"content", "a"}},
                      {{"role", "user"}, {"content", "b"}},
                      {{"role", "user"}, {"content", "c"}}}}};
  base::Json line{{"id", "1"}, {"method", "session.append-all"}, {"params", params}};

  // A first thread started and joined: a runtime that starts a helper
  // thread of its own with the first thread of the process (as the thread
  // sanitizer's does) has done so before the count.
  std::thread([] {}).join();
  const std::size_t threads_before = testing::thread_count(::getpid());
  std::optional<Response> answer;
  std::thread request([&] { answer = handler::handle_session(testing::parse_request(base::dump(line)), context); });
  fs.wait_held();
  // The operation runs on the request's thread: no second thread for it. Opening
  // the store starts a short reconciliation pass on a background thread; it
  // writes no session file, so it ends while the write is held, and its thread
  // is gone a moment after it is counted out.
  ASSERT_TRUE(services->sessions->wait_idle(std::chrono::seconds(30)));
  std::size_t threads_during = testing::thread_count(::getpid());
  for (int i = 0; i < 200 && threads_during > threads_before + 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    threads_during = testing::thread_count(::getpid());
  }
  EXPECT_LE(threads_during, threads_before + 1);
  token.cancel();
  fs.release();
  request.join();
  // Nobody else answered: the request's answer is its result.
  EXPECT_FALSE(lines_out.try_receive());
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->result) << answer->to_line();
  EXPECT_EQ((*answer->result)["record_ids"].size(), 3u) << answer->to_line();
  ASSERT_TRUE(services->sessions->wait_idle(std::chrono::seconds(30)));
  std::ifstream in(sessions / "s.jsonl");
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::stringstream lines(text);
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(base::Json::accept(l)) << l;
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  EXPECT_EQ(count, 3);
}

// A write waiting for the session file's lock, which another holder has,
// ends as soon as its token is cancelled, answered -3 with nothing written.
TEST(SessionCancel, ACancelDuringTheLocksWaitEndsItWithNothingWritten) {
  testing::TempDir dir;
  auto services = Services::minimal();
  handler::RouterContext context;
  context.services = services;
  base::CancellationToken token;
  context.cancel = token;
  const auto sessions = dir.path() / "S";
  std::filesystem::create_directories(sessions);
  const std::filesystem::path file = sessions / "s.jsonl";
  auto held = base::default_file_system().lock(file, {.mode = 0644});
  ASSERT_TRUE(held);
  base::Json line{{"id", "1"},
                  {"method", "session.append"},
                  {"params",
                   {{"session_id", "s"},
                    {"sessions_dir", sessions.string()},
                    {"message", {{"role", "user"}, {"content", "a"}}}}}};
  std::optional<Response> answer;
  std::thread request([&] { answer = handler::handle_session(testing::parse_request(base::dump(line)), context); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto cancelled = std::chrono::steady_clock::now();
  token.cancel();
  request.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->to_line(), R"({"id":"1","error":{"code":-3,"message":"request cancelled"}})");
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST(SessionCancel, WithoutCancellationTheOperationsResultIsTheAnswer) {
  testing::TempDir dir;
  auto services = Services::minimal();
  auto [output, lines_out] = protocol::LineChannel::make();
  handler::RouterContext context;
  context.services = services;
  context.output = output;
  context.cancel = base::CancellationToken();
  base::Json params{{"session_id", "s"},
                    {"sessions_dir", (dir.path() / "S").string()},
                    {"images_dir", (dir.path() / "I").string()},
                    {"messages", {{{"role", "user"}, {"content", "a"}}}}};
  base::Json line{{"id", "2"}, {"method", "session.append-all"}, {"params", params}};
  Response answer = handler::handle_session(testing::parse_request(base::dump(line)), context);
  ASSERT_TRUE(answer.result) << answer.to_line();
  // A cancellation after the end sends nothing.
  context.cancel->cancel();
  EXPECT_FALSE(lines_out.try_receive());
}

}  // namespace
}  // namespace vantorel::core
