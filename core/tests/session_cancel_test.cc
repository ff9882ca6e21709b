// The cancellable wait of the session methods, in process: a write held at
// the file seam while the request's token fires.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "core/handler/session/methods.h"
#include "session/background.h"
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

TEST(SessionCancel, CancelAnswersAtOnceAndTheFileHoldsWholeLines) {
  testing::TempDir dir;
  // Outlives the test: the cancelled operation's thread may still use it.
  static auto* held = new HoldingFileSystem;
  HoldingFileSystem& fs = *held;
  auto services = Services::minimal();
  services->fs = &fs;
  handler::RouterContext context;
  context.services = services;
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

  std::optional<Response> answer;
  std::thread request([&] { answer = handler::session::handle(testing::parse_request(base::dump(line)), context); });
  fs.wait_held();
  token.cancel();
  request.join();  // answered while the write is still held
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->error);
  EXPECT_EQ(answer->error->code, -3);
  EXPECT_EQ(answer->error->message, "request cancelled");

  fs.release();
  ASSERT_TRUE(session::wait_for_background_idle());
  // The operation's thread ends on its own; wait for its write to land.
  std::string text;
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(sessions / "s.jsonl");
    std::stringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    if (!text.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a detached thread: nothing to join
  }
  std::stringstream lines(text);
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(base::Json::accept(l)) << l;
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace vantorel::core
