// Every method that takes a lock another process may hold, run as the
// server's task runs it, with the lock taken after the request started
// (between the lock watch's try and the request's own): the request's own
// wait ends as soon as its token is cancelled, which a Stop, the end of the
// input and a signal all do, and it is answered as a cancelled request with
// nothing written. The loop is over the router's own table.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/fs.h"
#include "base/json.h"
#include "core/handler/agent/methods.h"
#include "core/router.h"
#include "core/tests/held_locks.h"
#include "protocol/line_sender.h"
#include "testing/requests.h"
#include "testing/scripted_http_server.h"

namespace vantorel::core::lock_rows_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace held_locks;
using base::Json;

// The real file system, telling when a lock was found held by another
// holder: the request has begun its own wait.
class WatchingFileSystem final : public base::PosixFileSystem {
 public:
  base::FsResult<std::unique_ptr<base::FileLock>> lock(const fs::path& path,
                                                       const base::LockOptions& options) override {
    auto held = PosixFileSystem::lock(path, options);
    if (!held && held.error().code == EWOULDBLOCK) {
      std::lock_guard lock(mutex_);
      found_held_ = true;
      changed_.notify_all();
    } else if (options.wait) {
      // A wait that cannot be ended is the fault under test: say it before
      // blocking in it.
      std::lock_guard lock(mutex_);
      blocking_ = true;
      changed_.notify_all();
    }
    return held;
  }

  // Waits until a lock was found held; false when a lock was instead
  // waited for in flock, the request ended first, or on time-out.
  bool wait_found_held(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return found_held_ || blocking_ || ended_; });
    return found_held_;
  }
  void note_ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool found_held_ = false;
  bool blocking_ = false;
  bool ended_ = false;
};

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What another holder's locks protect, as text: the session's file and
// summary, the tombstones, the configuration.
std::string stored_state(const LockedHome& home) {
  std::string state;
  for (const auto& entry : fs::recursive_directory_iterator(home.sessions.path())) {
    if (entry.is_regular_file()) state += entry.path().string() + "\n" + file_text(entry.path()) + "\n";
  }
  state += "config:" + file_text(home.config());
  return state;
}

class EveryLockTakenAfterTheStart : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryLockTakenAfterTheStart, ACancelEndsItsOwnWaitWithNothingWritten) {
  const handler::MethodRow& row = handler::method_row(GetParam());
  LockedHome home;
  testing::ScriptedHttpServer model;
  Json request = request_taking_the_held_locks(row, home, "r");
  if (row.name == "agent.compact") {
    // A compaction stores its summary only after the model's reply: a
    // stored session and a model that answers.
    std::ofstream(home.session_file()) << R"({"ts":"2024-01-02T03:04:05Z","message":{"role":"user","content":"a"}})"
                                       << '\n';
    testing::ProviderTurn summary;
    summary.text = {"the summary"};
    model.enqueue(testing::turn_response(summary));
    request["params"].update(
        Json{{"api_key", "k"}, {"provider_type", "openai"}, {"model", "m"}, {"base_url", model.base_url() + "/v1"}});
    // Reading a configuration file writes its template where none is.
    request["params"].erase("config_path");
  }
  WatchingFileSystem files;
  const base::Environment env({{"HOME", home.home.path().string()}, {"PATH", "/usr/bin:/bin"}});
  auto services = Services::minimal({.fs = &files, .env = &env});
  auto [output, lines] = protocol::LineChannel::make();
  handler::RouterContext context;
  context.services = services;
  context.output = output;
  base::CancellationToken token;
  context.cancel = token;

  HeldLock session_lock(home.session_file());
  HeldLock tombstones_lock(home.sessions.path() / ".delete-tombstones" / ".rewrite.lock");
  HeldLock config_lock(home.home.path() / "config.toml.lock");
  ASSERT_TRUE(session_lock.held() && tombstones_lock.held() && config_lock.held());
  const std::string before = stored_state(home);

  std::optional<Response> answer;
  std::thread task([&, line = base::dump(request)] {
    if (row.handle != nullptr) {
      answer = handler::route(row, testing::parse_request(line), context);
    } else {
      handler::handle_agent(testing::parse_request(line), context);
    }
    files.note_ended();
  });
  const bool waiting = files.wait_found_held(30s);
  EXPECT_TRUE(waiting) << row.name << " ended before its lock, or waits for it in a wait no cancel ends";
  const auto cancelled = std::chrono::steady_clock::now();
  token.cancel();
  if (!waiting) {
    // Let it go, so that the test ends.
    session_lock.release();
    tombstones_lock.release();
    config_lock.release();
  }
  task.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);

  context.output = protocol::LineSender();
  output = protocol::LineSender();
  std::vector<std::string> written;
  if (answer) written.push_back(answer->to_line());
  while (auto line = lines.try_receive()) written.push_back(std::move(*line));
  bool ended = false;
  for (const std::string& line : written) ended = ended || ends_cancelled(line, "r", is_run(row));
  EXPECT_TRUE(ended) << ::testing::PrintToString(written);
  EXPECT_EQ(stored_state(home), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryLockTakenAfterTheStart, ::testing::ValuesIn(rows_taking_locks()), row_test_name);

}  // namespace
}  // namespace vantorel::core::lock_rows_test
