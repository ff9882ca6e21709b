// The two lanes of request tasks through the real binary: long requests
// held under their bound never hold up a quick one.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/proc.h"
#include "testing/sandbox.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

using namespace std::chrono_literals;
using base::Json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongLimit = 64;
constexpr std::size_t kQuickLimit = 8;

// Live child processes of `parent` that lead a process group of their own,
// read from /proc: the programs the lanes started, once they have their
// group. The guards of those groups (base/process.h) are children of
// `parent` too but never lead one; a guard's name is set only once it runs,
// so a busy machine may show one under the runtime's name for a while.
std::size_t children_of(int parent) {
  std::size_t n = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is read: plain reads, which fail quietly.
    const int fd = ::open(("/proc/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) continue;
    const std::string text(buffer, static_cast<std::size_t>(got));
    // "pid (comm) state ppid ...": the name may hold spaces, never ") ".
    auto close = text.rfind(") ");
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    int ppid = 0;
    int group = 0;
    rest >> state >> ppid >> group;
    if (ppid == parent && state != 'Z' && group == std::stoi(name)) ++n;
  }
  ::closedir(proc);
  return n;
}

// Each request is answered with a result within a second of its sending.
void expect_answered_within_a_second(testing::StdioHost& host, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const auto sent = Clock::now();
    auto answer = host.request(line, nullptr, 10s);
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(answer) << line;
    EXPECT_NE(answer->find(R"("result")"), std::string::npos) << *answer;
    EXPECT_LT(took, 1s) << line;
  }
}

// 200 "tool.execute" calls of a 30-second process, auto-approved: 64 run,
// the rest wait in order; "session.list", "config.get-language" and "ping"
// are each answered at once all the same, and the threads stay bounded.
TEST(RequestLanes, QuickRequestsAreAnsweredWhileLongOnesFillTheirLane) {
  constexpr int kLong = 200;
  testing::Sandbox box;
  testing::TempDir ws;
  auto host = box.start();
  ASSERT_TRUE(host);
  ASSERT_EQ(
      host->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
      R"({"id":"y","result":{"enabled":true}})");
  const int pid = host->child().pid();
  const std::size_t threads_before = testing::thread_count(pid);
  ASSERT_GT(threads_before, 0u);

  for (int i = 0; i < kLong; ++i) {
    Json request = {{"id", "L" + std::to_string(i)},
                    {"method", "tool.execute"},
                    {"params",
                     {{"name", "run_process"},
                      {"params", {{"mode", "terminal"}, {"command", "sleep 30"}}},
                      {"cwd", ws.path().string()},
                      {"session_id", "s"}}}};
    ASSERT_TRUE(host->send(base::dump(request)));
  }
  // The long lane is full once its processes run; never more than its bound.
  const auto deadline = Clock::now() + 30s;
  while (children_of(pid) < kLongLimit && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(children_of(pid), kLongLimit);

  expect_answered_within_a_second(
      *host, {R"({"id":"q1","method":"session.list","params":{}})", R"({"id":"q2","method":"config.get-language"})",
              R"({"id":"q3","method":"ping"})"});
  // The long lane's threads, the quick pool, the reader and the writer,
  // with room for the process's own few (the sanitizers' among them).
  const std::size_t threads_during = testing::thread_count(pid);
  EXPECT_LE(threads_during, threads_before + kLongLimit + kQuickLimit + 8) << "before " << threads_before;
  EXPECT_EQ(children_of(pid), kLongLimit);

  // Cancelled, those still waiting are answered at once and never start.
  for (int i = 0; i < kLong; ++i) {
    ASSERT_TRUE(host->send(R"({"id":"c)" + std::to_string(i) +
                           R"(","method":"request.cancel","params":{"target_id":"L)" + std::to_string(i) + R"("}})"));
  }
  std::set<std::string> answered;
  const auto end = Clock::now() + 30s;
  while (answered.size() < static_cast<std::size_t>(kLong) && Clock::now() < end) {
    auto line = host->child().read_line(10s);
    if (!line) break;
    auto parsed = base::parse(*line);
    if (!parsed || !parsed->contains("id") || !(*parsed)["id"].is_string()) continue;
    const std::string id = (*parsed)["id"];
    if (id.starts_with("L")) {
      EXPECT_TRUE(answered.insert(id).second) << id;
    }
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kLong));
  EXPECT_EQ(host->finish(), 0);
}

// Blocked requests for a file lock that process `pid` waits for, read from
// /proc/locks ("N: -> FLOCK ADVISORY WRITE PID ...").
std::size_t flocks_waited_for_by(int pid) {
  std::ifstream locks("/proc/locks");
  std::size_t n = 0;
  std::string text;
  while (std::getline(locks, text)) {
    std::istringstream fields(text);
    std::string number, arrow, kind, advisory, mode;
    int owner = 0;
    if (fields >> number >> arrow >> kind >> advisory >> mode >> owner && arrow == "->" && kind == "FLOCK" &&
        owner == pid) {
      ++n;
    }
  }
  return n;
}

// Reads answers until `count` distinct requests were answered, each with a
// result: the writes that waited for a lock all land once it is free.
void expect_every_write_answered(testing::StdioHost& host, int count) {
  std::set<std::string> written;
  while (written.size() < static_cast<std::size_t>(count)) {
    auto line = host.child().read_line(30s);
    ASSERT_TRUE(line) << written.size();
    auto parsed = base::parse(*line);
    ASSERT_TRUE(parsed) << *line;
    EXPECT_TRUE(parsed->contains("result")) << *line;
    written.insert((*parsed)["id"].get<std::string>());
  }
}

// Eight session writes wait for the locks of their session files, which
// another process holds: the quick methods (a time resolution among them)
// are answered within a second all the same, and a time text longer than
// anyone types is refused at once. Once the locks are free, the writes land.
TEST(RequestLanes, QuickRequestsAreAnsweredWhileSessionWritesWaitForAnotherProcesssLock) {
  constexpr int kWrites = static_cast<int>(kQuickLimit);
  testing::Sandbox box;
  testing::TempDir sessions;
  std::vector<int> held;
  for (int i = 0; i < kWrites; ++i) {
    const std::string path = (sessions.path() / ("s" + std::to_string(i) + ".jsonl")).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    held.push_back(fd);
  }
  auto host = box.start();
  ASSERT_TRUE(host);
  const int pid = host->child().pid();
  for (int i = 0; i < kWrites; ++i) {
    Json request = {{"id", "a" + std::to_string(i)},
                    {"method", "session.append"},
                    {"params",
                     {{"session_id", "s" + std::to_string(i)},
                      {"sessions_dir", sessions.path().string()},
                      {"message", {{"role", "user"}, {"content", "hi"}}}}}};
    ASSERT_TRUE(host->send(base::dump(request)));
  }
  const std::string dir = sessions.path().string();
  expect_answered_within_a_second(*host,
                                  {R"({"id":"q1","method":"config.get-language"})",
                                   R"({"id":"q2","method":"session.list","params":{"sessions_dir":")" + dir + R"("}})",
                                   R"({"id":"q3","method":"temporal.resolve","params":{"text":"tomorrow at 9",)"
                                   R"("reference_time":"2024-01-02T03:04:05","timezone":"UTC"}})"});
  const Json too_long = {
      {"id", "q4"},
      {"method", "temporal.resolve"},
      {"params", {{"text", std::string(4097, 'x')}, {"reference_time", "2024-01-02T03:04:05"}, {"timezone", "UTC"}}}};
  const auto sent = Clock::now();
  EXPECT_EQ(
      host->request(base::dump(too_long), nullptr, 10s),
      R"({"id":"q4","error":{"code":-2,"message":"invalid temporal.resolve params: text is longer than 4096 bytes"}})");
  EXPECT_LT(Clock::now() - sent, 1s);
  // The writes wait without a thread blocked on a lock.
  EXPECT_EQ(flocks_waited_for_by(pid), 0u);

  for (int fd : held) ::close(fd);
  expect_every_write_answered(*host, kWrites);
  EXPECT_EQ(host->finish(), 0);
}

// Holds an exclusive flock on `path` (made when missing) until destroyed,
// as another process holding it would.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) release();
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// 200 writes wait for locks another process holds: a session's file, the
// deletion tombstones' lock and the lock beside the configuration file.
// None holds a thread: a program run of another session in the long lane is
// answered at once beside them, no thread of the runtime waits in flock, and
// the threads stay within what the lanes use and a small constant. Once the
// locks are free every write lands.
TEST(RequestLanes, WritesWaitingForAnotherProcesssLockHoldNoThread) {
  constexpr int kWrites = 200;
  testing::Sandbox box;
  testing::TempDir sessions;
  testing::TempDir home;
  testing::TempDir ws;
  const std::string dir = sessions.path().string();
  const std::string config = (home.path() / "config.toml").string();
  HeldLock session_lock(sessions.path() / "held.jsonl");
  HeldLock tombstones_lock(sessions.path() / ".delete-tombstones" / ".rewrite.lock");
  HeldLock config_lock(home.path() / "config.toml.lock");
  ASSERT_TRUE(session_lock.held() && tombstones_lock.held() && config_lock.held());
  auto host = box.start();
  ASSERT_TRUE(host);
  ASSERT_EQ(
      host->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
      R"({"id":"y","result":{"enabled":true}})");
  const int pid = host->child().pid();
  const std::size_t threads_before = testing::thread_count(pid);
  // One row per kind of write, taken in turn.
  const std::vector<std::function<Json(int)>> writes = {
      [&](int i) -> Json {
        return {{"method", "session.append"},
                {"params",
                 {{"session_id", "held"},
                  {"sessions_dir", dir},
                  {"message", {{"role", "user"}, {"content", "c" + std::to_string(i) + "c"}}}}}};
      },
      [&](int i) -> Json {
        return {{"method", "config.set-language"},
                {"params", {{"config_path", config}, {"language", "l" + std::to_string(i)}}}};
      },
      [&](int i) -> Json {
        return {{"method", "session.delete-intent"},
                {"params", {{"sessions_dir", dir}, {"session_ids", Json::array({"gone" + std::to_string(i)})}}}};
      },
      [&](int i) -> Json {
        return {{"method", "hooks.trust"},
                {"params", {{"config_path", config}, {"key", "k" + std::to_string(i)}, {"current_hash", "h"}}}};
      },
      [&](int) -> Json {
        return {{"method", "session.backfill-record-ids"},
                {"params", {{"sessions_dir", dir}, {"session_ids", Json::array({"held"})}}}};
      },
      [&](int i) -> Json {
        return {{"method", "session.delete"},
                {"params", {{"sessions_dir", dir}, {"session_id", "del" + std::to_string(i)}}}};
      },
  };
  for (int i = 0; i < kWrites; ++i) {
    Json request = writes[static_cast<std::size_t>(i) % writes.size()](i);
    request["id"] = "w" + std::to_string(i);
    ASSERT_TRUE(host->send(base::dump(request)));
  }
  const Json run = {{"id", "t"},
                    {"method", "tool.execute"},
                    {"params",
                     {{"name", "run_process"},
                      {"params", {{"mode", "direct"}, {"program", "/bin/true"}}},
                      {"cwd", ws.path().string()},
                      {"session_id", "s"}}}};
  const auto sent = Clock::now();
  auto answer = host->request(base::dump(run), nullptr, 30s);
  EXPECT_LT(Clock::now() - sent, 1s);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("result")"), std::string::npos) << *answer;
  EXPECT_EQ(flocks_waited_for_by(pid), 0u);
  EXPECT_LE(testing::thread_count(pid), threads_before + kQuickLimit + 8) << "before " << threads_before;

  session_lock.release();
  tombstones_lock.release();
  config_lock.release();
  expect_every_write_answered(*host, kWrites);
  // What they wrote is there: one of the languages, every appended message.
  auto language =
      host->request(R"({"id":"g","method":"config.get-language","params":{"config_path":")" + config + R"("}})");
  ASSERT_TRUE(language);
  EXPECT_NE(language->find(R"("result":"l)"), std::string::npos) << *language;
  auto loaded = host->request(R"({"id":"l","method":"session.load","params":{"session_id":"held","sessions_dir":")" +
                              dir + R"("}})");
  ASSERT_TRUE(loaded);
  for (int i = 0; i < kWrites; i += static_cast<int>(writes.size())) {
    EXPECT_NE(loaded->find(R"("c)" + std::to_string(i) + R"(c")"), std::string::npos) << i;
  }
  EXPECT_EQ(host->finish(), 0);
}

// A deleted session whose file another process holds: its clean-up waits
// for that lock in the background, and no read waits with it. Eight
// "session.exists" of another session, the other reads of the store and
// quick methods beside them are answered within a second; the deleted
// session is hidden at once, and its file goes once the lock is free.
TEST(RequestLanes, ReadsNeverWaitForADeletedSessionsLock) {
  testing::Sandbox box;
  testing::TempDir sessions;
  const std::string dir = sessions.path().string();
  auto host = box.start();
  ASSERT_TRUE(host);
  for (const std::string id : {"s", "other"}) {
    const Json append = {
        {"id", "a-" + id},
        {"method", "session.append"},
        {"params", {{"session_id", id}, {"sessions_dir", dir}, {"message", {{"role", "user"}, {"content", "hi"}}}}}};
    auto answer = host->request(base::dump(append));
    ASSERT_TRUE(answer && answer->find(R"("result")") != std::string::npos) << answer.value_or("");
  }
  const std::string path = (sessions.path() / "s.jsonl").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const std::string in_dir = R"("sessions_dir":")" + dir + R"(")";
  EXPECT_EQ(host->request(R"({"id":"d","method":"session.delete","params":{"session_id":"s",)" + in_dir + "}}"),
            R"({"id":"d","result":"ok"})");

  std::vector<std::string> reads;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(host->send(R"({"id":"e)" + std::to_string(i) +
                           R"(","method":"session.exists","params":{"session_id":"other",)" + in_dir + "}}"));
  }
  const auto sent = Clock::now();
  std::set<std::string> answers;
  for (int i = 0; i < 8; ++i) {
    auto answer = host->child().read_line(10s);
    ASSERT_TRUE(answer);
    answers.insert(*answer);
  }
  EXPECT_LT(Clock::now() - sent, 1s);
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(answers.contains(R"({"id":"e)" + std::to_string(i) + R"(","result":true})")) << i;
  }
  expect_answered_within_a_second(
      *host, {R"({"id":"q1","method":"config.get-language"})",
              R"({"id":"q2","method":"temporal.resolve","params":{"text":"tomorrow at 9",)"
              R"("reference_time":"2024-01-02T03:04:05","timezone":"UTC"}})",
              R"({"id":"q3","method":"session.list","params":{)" + in_dir + "}}",
              R"({"id":"q4","method":"session.list-delete-states","params":{)" + in_dir + "}}",
              R"({"id":"q5","method":"session.load","params":{"session_id":"other",)" + in_dir + "}}"});
  EXPECT_EQ(host->request(R"({"id":"x","method":"session.exists","params":{"session_id":"s",)" + in_dir + "}}"),
            R"({"id":"x","result":false})");
  EXPECT_TRUE(std::filesystem::exists(path));

  ::close(fd);
  const auto until = Clock::now() + 30s;
  while (std::filesystem::exists(path) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(host->finish(), 0);
}

}  // namespace
}  // namespace vantorel::core
