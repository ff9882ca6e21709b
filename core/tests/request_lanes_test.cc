// The two lanes of request tasks through the real binary: long requests
// held under their bound never hold up a quick one.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "core/router.h"
#include "core/tests/held_locks.h"
#include "testing/proc.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

using namespace std::chrono_literals;
using namespace held_locks;
using base::Json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongLimit = 64;
constexpr std::size_t kQuickLimit = 8;
// How long a server may take to leave after the end of its input before it
// counts as hung: three times the whole of its own bounded shut-down (the
// 5 s wait for what still runs and the graces after it).
constexpr auto kHangs = 30s;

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

// 200 "tool.execute" calls of a four-minute process, auto-approved: 64 run,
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
    // Its own time-out, longer than 64 starts take on two busy cores (the
    // terminal mode's default would end the first ones meanwhile).
    Json request = {{"id", "L" + std::to_string(i)},
                    {"method", "tool.execute"},
                    {"params",
                     {{"name", "run_process"},
                      {"params", {{"mode", "terminal"}, {"command", "sleep 240"}, {"timeout", 300}}},
                      {"cwd", ws.path().string()},
                      {"session_id", "s"}}}};
    ASSERT_TRUE(host->send(base::dump(request)));
  }
  // The long lane is full once its processes run; never more than its bound.
  const auto deadline = Clock::now() + 120s;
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

// How often the threads of process `pid` woke over `window`.
std::size_t wake_ups_over(int pid, std::chrono::milliseconds window) {
  const auto before = testing::context_switches(pid);
  std::this_thread::sleep_for(window);
  return testing::wake_ups_between(before, testing::context_switches(pid));
}

// A burst of long requests leaves the long lane's kept threads idle: they
// wait for work without a timer, so the idle runtime wakes no more often
// than one that never ran a burst.
TEST(RequestLanes, AnIdleRuntimeAfterABurstWakesNoMoreThanOneThatNeverRanOne) {
  constexpr int kBurst = 16;
  testing::Sandbox never_box;
  testing::Sandbox burst_box;
  testing::TempDir ws;
  auto never = never_box.start();
  auto burst = burst_box.start();
  ASSERT_TRUE(never && burst);
  for (auto* host : {never.get(), burst.get()}) {
    ASSERT_EQ(
        host->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
        R"({"id":"y","result":{"enabled":true}})");
  }
  for (int i = 0; i < kBurst; ++i) {
    const Json request = {{"id", "b" + std::to_string(i)},
                          {"method", "tool.execute"},
                          {"params",
                           {{"name", "run_process"},
                            {"params", {{"mode", "terminal"}, {"command", "sleep 0.3"}, {"timeout", 60}}},
                            {"cwd", ws.path().string()},
                            {"session_id", "s"}}}};
    ASSERT_TRUE(burst->send(base::dump(request)));
  }
  std::set<std::string> answered;
  while (answered.size() < static_cast<std::size_t>(kBurst)) {
    auto line = burst->child().read_line(60s);
    ASSERT_TRUE(line) << answered.size();
    auto parsed = base::parse(*line);
    ASSERT_TRUE(parsed) << *line;
    if (!parsed->contains("event")) answered.insert(parsed->value("id", std::string()));
  }
  // The threads beyond those kept retire after a second idle.
  std::this_thread::sleep_for(1500ms);
  const std::size_t never_woke = wake_ups_over(never->child().pid(), 2s);
  const std::size_t burst_woke = wake_ups_over(burst->child().pid(), 2s);
  EXPECT_LE(burst_woke, never_woke + 4) << "never ran a burst: " << never_woke;
  EXPECT_EQ(never->finish(), 0);
  EXPECT_EQ(burst->finish(), 0);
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

// Appends parked on a thousand session locks another process holds, a few
// each: once the locks are free and every one is answered, the runtime
// keeps none of the memory the burst freed. What it keeps is measured as
// what a later trim still gives back: a large line is followed, once the
// host has been quiet a while, by the reader's own trim.
TEST(RequestLanes, ADrainedBurstOnManyLocksKeepsNoFreedMemory) {
  if (!testing::kMemoryIsNative) GTEST_SKIP() << "the sanitizers keep freed memory themselves";
  constexpr int kLocks = 1000;
  constexpr int kAppends = 4000;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < kLocks + 256) {
    if (files.rlim_max < kLocks + 256) GTEST_SKIP() << "too few descriptors for the held locks";
    files.rlim_cur = kLocks + 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  testing::Sandbox box;
  testing::TempDir sessions;
  std::vector<std::unique_ptr<HeldLock>> locks;
  for (int i = 0; i < kLocks; ++i) {
    locks.push_back(std::make_unique<HeldLock>(sessions.path() / ("s" + std::to_string(i) + ".jsonl")));
    ASSERT_TRUE(locks.back()->held());
  }
  auto host = box.start();
  ASSERT_TRUE(host);
  const int pid = host->child().pid();
  const std::string content(2048, 'c');
  for (int i = 0; i < kAppends; ++i) {
    const Json append = {{"id", "a" + std::to_string(i)},
                         {"method", "session.append"},
                         {"params",
                          {{"session_id", "s" + std::to_string(i % kLocks)},
                           {"sessions_dir", sessions.path().string()},
                           {"message", {{"role", "user"}, {"content", content}}}}}};
    ASSERT_TRUE(host->send(base::dump(append)));
  }
  EXPECT_EQ(host->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
  locks.clear();
  expect_every_write_answered(*host, kAppends);
  // The lane threads beyond those kept retire after a second idle; the
  // watch gives the memory back after they have.
  std::this_thread::sleep_for(4s);
  const std::size_t drained = testing::resident_kib(pid);
  const std::string pad(512 * 1024, 'x');
  EXPECT_EQ(host->request(R"({"id":"g","method":"ping","params":{"pad":")" + pad + R"("}})"),
            R"({"id":"g","result":"pong"})");
  std::this_thread::sleep_for(7s);
  const std::size_t trimmed = testing::resident_kib(pid);
  EXPECT_LT(drained, trimmed + 2048) << "kept after the burst: " << drained << " KiB, after a trim: " << trimmed;
  EXPECT_EQ(host->finish(), 0);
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

// A deletion parked on the tombstones' lock is not overtaken by a later
// write of its session: the write waits behind it and then meets the
// deletion, and the session stays deleted.
TEST(RequestLanes, ADeletionWaitingForTheTombstonesIsNotOvertakenByAWriteOfItsSession) {
  testing::Sandbox box;
  testing::TempDir sessions;
  const std::string in_dir = R"("sessions_dir":")" + sessions.path().string() + R"(")";
  auto host = box.start();
  ASSERT_TRUE(host);
  const std::string append =
      R"(","method":"session.append","params":{"session_id":"s","message":{"role":"user","content":"hi"},)" + in_dir +
      "}}";
  auto first = host->request(R"({"id":"a0)" + append);
  ASSERT_TRUE(first && first->find(R"("result")") != std::string::npos) << first.value_or("");
  HeldLock tombstones(sessions.path() / ".delete-tombstones" / ".rewrite.lock");
  ASSERT_TRUE(tombstones.held());
  ASSERT_TRUE(host->send(R"({"id":"d","method":"session.delete","params":{"session_id":"s",)" + in_dir + "}}"));
  ASSERT_TRUE(host->send(R"({"id":"a1)" + append));
  // Both wait; a quick request is answered meanwhile.
  EXPECT_EQ(host->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
  tombstones.release();
  std::vector<std::string> answers;
  while (answers.size() < 2) {
    auto line = host->child().read_line(30s);
    ASSERT_TRUE(line);
    answers.push_back(*line);
  }
  EXPECT_EQ(answers[0], R"({"id":"d","result":"ok"})");
  EXPECT_NE(answers[1].find(R"({"id":"a1","error")"), std::string::npos) << answers[1];
  EXPECT_EQ(host->request(R"({"id":"x","method":"session.exists","params":{"session_id":"s",)" + in_dir + "}}"),
            R"({"id":"x","result":false})");
  EXPECT_EQ(host->finish(), 0);
}

// ---- The order of waiting requests -----------------------------------------

// The run numbers the model requests so far came from ("lane-order-run N" is each
// run's message), in the order the model was asked.
std::vector<int> runs_asking(const testing::ScriptedHttpServer& model) {
  std::vector<int> runs;
  static const std::regex kRun(R"(lane-order-run ([0-9]+))");
  for (const testing::RecordedRequest& request : model.requests()) {
    std::smatch match;
    if (std::regex_search(request.body, match, kRun)) runs.push_back(std::stoi(match[1].str()));
  }
  return runs;
}

// 66 runs written at once against a model that holds every reply, each on
// a session of its own (so each goes through the lock watch, which hands
// them to the long lane as it finds their locks free): the first 64 that
// came take the lane's threads; as each running one is stopped the next
// that came starts, never a later one while an earlier one waits. At the
// end of the input every run is answered once. (Runs whose locks another
// holder lets go while the watch tries them may legitimately start in
// another order: each waited for its lock, not for a thread; the order of
// requests that wait for a thread is checked exactly in process, in
// waiting_cancel_test.cc.)
TEST(LaneOrder, RunsWaitingForAThreadStartInTheOrderTheyCame) {
  constexpr int kRuns = static_cast<int>(kLongLimit) + 2;
  testing::ScriptedHttpServer model;
  for (int i = 0; i < kRuns + 1; ++i) model.enqueue(testing::ScriptedResponse({testing::Step::hold_open()}));
  testing::Sandbox box;
  testing::TempDir ws;
  testing::TempDir sessions;
  auto host = box.start({{"NO_PROXY", "127.0.0.1"}, {"no_proxy", "127.0.0.1"}});
  ASSERT_TRUE(host);
  auto run = [&](int i) {
    return Json{{"id", "r" + std::to_string(i)},
                {"method", "agent.chat"},
                {"params",
                 {{"message", "lane-order-run " + std::to_string(i) + "."},
                  {"session_id", "s" + std::to_string(i)},
                  {"sessions_dir", sessions.path().string()},
                  {"api_key", "k"},
                  {"provider_type", "openai"},
                  {"model", "m"},
                  {"base_url", model.base_url() + "/v1"},
                  {"cwd", ws.path().string()}}}};
  };
  std::string burst;
  for (int i = 0; i < kRuns; ++i) burst += base::dump(run(i)) + "\n";
  ASSERT_TRUE(host->child().write(burst));
  ASSERT_TRUE(model.wait_for_requests(kLongLimit, 120s));
  std::vector<int> first = runs_asking(model);
  std::sort(first.begin(), first.end());
  std::vector<int> expected(kLongLimit);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(first, expected);
  // A thread comes free: the earliest waiting run starts, and then the next.
  for (int stopped = 0; stopped < kRuns - static_cast<int>(kLongLimit); ++stopped) {
    ASSERT_TRUE(host->send(R"({"id":"c)" + std::to_string(stopped) +
                           R"(","method":"agent.cancel","params":{"target_id":"r)" + std::to_string(stopped) +
                           R"("}})"));
    ASSERT_TRUE(model.wait_for_requests(kLongLimit + stopped + 1, 60s));
    EXPECT_EQ(runs_asking(model).back(), static_cast<int>(kLongLimit) + stopped);
  }
  host->child().close_stdin();
  std::map<std::string, int> done;
  for (const std::string& line : host->child().read_all_lines(60s)) {
    auto parsed = base::parse(line);
    if (parsed && parsed->value("event", Json()) == "done") ++done[(*parsed)["id"].get<std::string>()];
  }
  EXPECT_EQ(host->child().wait(30s), 0);
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(done["r" + std::to_string(i)], 1) << i;
  model.release_held();
}

// ---- Every method that may wait for another process's lock -----------------
//
// The tests below loop over the router's own table: a method added with a
// lock tomorrow is tested by them today.

// Every lock a method may take, held by another holder, and the runtime
// with `count` requests of the method sent.
class EveryLockedMethod : public ::testing::TestWithParam<std::string> {
 protected:
  const handler::MethodRow& row() const { return handler::method_row(GetParam()); }
  bool run() const { return is_run(row()); }

  std::unique_ptr<testing::StdioHost> start_with_requests(int count) {
    EXPECT_TRUE(session_lock_.held() && tombstones_lock_.held() && config_lock_.held());
    auto host = box_.start({{"HTTP_PROXY", "http://127.0.0.1:9"}, {"HTTPS_PROXY", "http://127.0.0.1:9"}});
    if (!host) return nullptr;
    // Counted before the requests are sent.
    EXPECT_EQ(
        host->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
        R"({"id":"y","result":{"enabled":true}})");
    threads_before_ = testing::thread_count(host->child().pid());
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(host->send(base::dump(request_taking_the_held_locks(row(), home_, "m" + std::to_string(i)))));
    }
    // The same request without an id, which no cancel reaches: only the end.
    for (int i = 0; i < kWithoutId; ++i) {
      Json request = request_taking_the_held_locks(row(), home_, "");
      request.erase("id");
      EXPECT_TRUE(host->send(base::dump(request)));
    }
    return host;
  }

  // Reads to the end of the output: the requests m{first}.. m{count - 1}
  // each ended as cancelled, once; those without an id are counted in
  // ended_without_id_.
  std::set<std::string> endings_until_the_end(testing::StdioHost& host, int first, int count) {
    std::set<std::string> answered;
    while (auto line = host.child().read_line(30s)) {
      if (ends_cancelled(*line, Json(), run())) ++ended_without_id_;
      for (int i = first; i < count; ++i) {
        const std::string id = "m" + std::to_string(i);
        if (ends_cancelled(*line, id, run())) {
          EXPECT_TRUE(answered.insert(id).second) << id;
        }
      }
    }
    return answered;
  }

  static constexpr int kWithoutId = 2;
  int ended_without_id_ = 0;

  // Nothing of the requests was stored.
  void expect_nothing_stored() const {
    EXPECT_EQ(std::filesystem::file_size(home_.session_file()), 0u);
    EXPECT_FALSE(std::filesystem::exists(home_.config()));
  }

  testing::Sandbox box_;
  LockedHome home_;
  HeldLock session_lock_{home_.session_file()};
  HeldLock tombstones_lock_{home_.sessions.path() / ".delete-tombstones" / ".rewrite.lock"};
  HeldLock config_lock_{home_.home.path() / "config.toml.lock"};
  std::size_t threads_before_ = 0;
};

// With the locks held by another holder, more requests of the method than
// the long lane has threads wait without one: a long request and a quick
// one of another session are answered within a second, no thread waits in
// flock and the threads stay bounded; a cancel answers its target at once
// and ends it; end of input answers every other one, those without an id
// too, within the wait for what still runs; nothing was written.
TEST_P(EveryLockedMethod, WaitsWithoutAThreadAndIsAnsweredByACancelAndAtTheEnd) {
  constexpr int kWaiting = static_cast<int>(kLongLimit) + 8;
  auto host = start_with_requests(kWaiting);
  ASSERT_TRUE(host);
  const int pid = host->child().pid();
  const Json long_one = {{"id", "t"},
                         {"method", "tool.execute"},
                         {"params",
                          {{"name", "run_process"},
                           {"params", {{"mode", "direct"}, {"program", "/bin/true"}}},
                           {"cwd", home_.ws.path().string()},
                           {"session_id", "s"}}}};
  expect_answered_within_a_second(
      *host, {base::dump(long_one),
              R"({"id":"q","method":"session.list","params":{"sessions_dir":")" + home_.dir() + R"("}})"});
  EXPECT_EQ(flocks_waited_for_by(pid), 0u);
  EXPECT_LE(testing::thread_count(pid), threads_before_ + kQuickLimit + 8) << "before " << threads_before_;

  // A cancel ("agent.cancel" for an "agent." request, which reaches every
  // one of them): its answer, then its target's ending, at once.
  const auto sent = Clock::now();
  const std::string cancel = row().handle == nullptr ? "agent.cancel" : "request.cancel";
  ASSERT_TRUE(host->send(R"({"id":"c","method":")" + cancel + R"(","params":{"target_id":"m0"}})"));
  bool acknowledged = false;
  bool ended = false;
  while (!(acknowledged && ended)) {
    auto line = host->child().read_line(10s);
    ASSERT_TRUE(line) << "acknowledged " << acknowledged << " ended " << ended;
    if (*line == R"({"id":"c","result":"cancelled"})") acknowledged = true;
    if (ends_cancelled(*line, "m0", run())) ended = true;
  }
  EXPECT_LT(Clock::now() - sent, 1s);

  // End of input: every other one is answered, and the process ends.
  host->child().close_stdin();
  const auto closed = Clock::now();
  EXPECT_EQ(endings_until_the_end(*host, 1, kWaiting).size(), static_cast<std::size_t>(kWaiting - 1));
  EXPECT_EQ(ended_without_id_, kWithoutId);
  EXPECT_EQ(host->finish(std::chrono::duration_cast<std::chrono::milliseconds>(kHangs)), 0);
  // The process left, nothing abandoned: no request outlived the wait for
  // what still runs. The time tells a hang from a slow machine only: the
  // server's own shut-down is bounded by its wait and the graces after it
  // (10 s in all), and a sanitizer build on a busy machine may take several
  // times the 5 s wait to get there; what never leaves, hangs.
  EXPECT_LT(Clock::now() - closed, kHangs);
  EXPECT_EQ(host->child().stderr_text().find("abandoned"), std::string::npos) << host->child().stderr_text();
  expect_nothing_stored();
}

// SIGTERM, as a host's child.kill() sends it, answers every parked request
// as cancelled (a run with its closing lines), with an id or without,
// before the process leaves.
TEST_P(EveryLockedMethod, ASignalAnswersEveryParkedOne) {
  constexpr int kWaiting = 8;
  auto host = start_with_requests(kWaiting);
  ASSERT_TRUE(host);
  // Read: every request before it has been taken in.
  EXPECT_EQ(host->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
  ASSERT_EQ(::kill(host->child().pid(), SIGTERM), 0);
  EXPECT_EQ(endings_until_the_end(*host, 0, kWaiting).size(), static_cast<std::size_t>(kWaiting));
  EXPECT_EQ(ended_without_id_, kWithoutId);
  EXPECT_EQ(host->child().wait(30s), 128 + SIGTERM);
  expect_nothing_stored();
}

// The lock taken by another holder after the request started: it found the
// lock free, was handed to the long lane and waited there for a thread (the
// lane filled with runs held at their model), and once one is free it meets
// the lock in its own wait. A cancel, the end of the input and SIGTERM each
// answer it (-3 "request cancelled") with nothing written. The runs and the
// compaction are met after their model's reply by their own tests.
TEST_P(EveryLockedMethod, ALockTakenAfterItStartedIsAnsweredOnEveryEnding) {
  if (row().handle == nullptr) GTEST_SKIP() << "an agent request's stores come after its model (agent_run_lock_test)";
  session_lock_.release();
  tombstones_lock_.release();
  config_lock_.release();
  enum class Ending { kCancel, kEndOfInput, kSigterm };
  for (Ending ending : {Ending::kCancel, Ending::kEndOfInput, Ending::kSigterm}) {
    SCOPED_TRACE(static_cast<int>(ending));
    testing::ScriptedHttpServer model;
    for (std::size_t i = 0; i < kLongLimit; ++i) model.enqueue(testing::ScriptedResponse({testing::Step::hold_open()}));
    auto host = box_.start({{"HTTP_PROXY", "http://127.0.0.1:9"},
                            {"HTTPS_PROXY", "http://127.0.0.1:9"},
                            {"NO_PROXY", "127.0.0.1"},
                            {"no_proxy", "127.0.0.1"}});
    ASSERT_TRUE(host);
    std::string runs;
    for (std::size_t i = 0; i < kLongLimit; ++i) {
      const Json run = {{"id", "b" + std::to_string(i)},
                        {"method", "agent.chat"},
                        {"params",
                         {{"message", "hi"},
                          {"persist_session", false},
                          {"api_key", "k"},
                          {"provider_type", "openai"},
                          {"model", "m"},
                          {"base_url", model.base_url() + "/v1"},
                          {"cwd", home_.ws.path().string()}}}};
      runs += base::dump(run) + "\n";
    }
    ASSERT_TRUE(host->send(runs.substr(0, runs.size() - 1)));
    ASSERT_TRUE(model.wait_for_requests(kLongLimit, 60s));
    // Free now: it starts at once, and waits for a thread.
    ASSERT_TRUE(host->send(base::dump(request_taking_the_held_locks(row(), home_, "m0"))));
    EXPECT_EQ(host->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
    HeldLock session_lock(home_.session_file());
    HeldLock tombstones_lock(home_.sessions.path() / ".delete-tombstones" / ".rewrite.lock");
    HeldLock config_lock(home_.home.path() / "config.toml.lock");
    ASSERT_TRUE(session_lock.held() && tombstones_lock.held() && config_lock.held());
    // A thread of the lane is let go: the request meets the lock.
    ASSERT_TRUE(host->send(R"({"id":"c0","method":"agent.cancel","params":{"target_id":"b0"}})"));
    bool freed = false;
    while (!freed) {
      auto line = host->child().read_line(30s);
      ASSERT_TRUE(line);
      EXPECT_FALSE(line->find(R"("id":"m0")") != std::string::npos) << *line;
      freed = ends_cancelled(*line, "b0", true);
    }

    const auto stopped = Clock::now();
    switch (ending) {
      case Ending::kCancel:
        ASSERT_TRUE(host->send(R"({"id":"c","method":"request.cancel","params":{"target_id":"m0"}})"));
        break;
      case Ending::kEndOfInput: host->child().close_stdin(); break;
      case Ending::kSigterm: ASSERT_EQ(::kill(host->child().pid(), SIGTERM), 0); break;
    }
    bool answered = false;
    while (!answered) {
      auto line = host->child().read_line(30s);
      ASSERT_TRUE(line) << "no answer";
      answered = ends_cancelled(*line, "m0", false);
    }
    // The end of the input gives a request that is no run the shut-down's 5 s.
    EXPECT_LT(Clock::now() - stopped, ending == Ending::kEndOfInput ? 8s : 2s);
    if (ending == Ending::kCancel) {
      host->child().close_stdin();
      EXPECT_EQ(host->finish(), 0);
    } else {
      EXPECT_EQ(host->child().wait(30s), ending == Ending::kSigterm ? 128 + SIGTERM : 0);
    }
    model.release_held();
    expect_nothing_stored();
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryLockedMethod, ::testing::ValuesIn(rows_taking_locks()), row_test_name);

// ---- Cancel against completion -------------------------------------------

// Reads a file whole; empty when it is missing.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How one method is raced: what is made before each try, the try's params
// (each try changes something new) and what of the try the store shows.
struct Race {
  std::function<void(testing::StdioHost&, const LockedHome&, int)> before;
  std::function<Json(const LockedHome&, int)> params;
  std::function<std::string(testing::StdioHost&, const LockedHome&, int)> state;
};

std::string tag(const char* prefix, int i) { return prefix + std::to_string(i) + "x"; }

Json message(const std::string& text) { return {{"role", "user"}, {"content", text}}; }

// Sends `line` and reads its answer, which must be a result.
void must_succeed(testing::StdioHost& host, const Json& request) {
  auto answer = host.request(base::dump(request), nullptr, 30s);
  ASSERT_TRUE(answer);
  ASSERT_NE(answer->find(R"("result")"), std::string::npos) << *answer;
}

std::function<std::string(testing::StdioHost&, const LockedHome&, int)> session_text(std::string session) {
  return [session](testing::StdioHost&, const LockedHome& home, int) {
    return file_text(home.sessions.path() / (session + ".jsonl"));
  };
}

std::string config_text(testing::StdioHost&, const LockedHome& home, int) { return file_text(home.config()); }

// Whether a deletion of the try's session is listed.
std::string deletion_listed(testing::StdioHost& host, const LockedHome& home, int i) {
  const Json list = {{"id", "s"},
                     {"method", "session.list-delete-states"},
                     {"params", {{"sessions_dir", home.dir()}, {"session_ids", Json::array({tag("gone", i)})}}}};
  auto answer = host.request(base::dump(list), nullptr, 30s);
  return answer && answer->find(tag("gone", i)) != std::string::npos ? "listed" : "";
}

void add_provider(testing::StdioHost& host, const LockedHome& home, int i) {
  Json provider = {{"id", tag("p", i)}, {"type", "openai"}};
  provider["models"] = Json::array({Json{{"name", "m"}}});
  Json params = {{"config_path", home.config()}};
  params["provider"] = provider;
  must_succeed(host, {{"id", "p"}, {"method", "config.add-provider"}, {"params", params}});
}

// Every method a cancel reaches that takes a lock another process may hold,
// by name; the "agent." methods need a model and are not raced here.
const std::map<std::string, Race, std::less<>>& races() {
  static const std::map<std::string, Race, std::less<>> kRaces = {
      {"session.append",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"session_id", "held"}, {"sessions_dir", h.dir()}, {"message", message(tag("a", i))}};
        },
        session_text("held")}},
      {"session.append-all",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"session_id", "held"},
                  {"sessions_dir", h.dir()},
                  {"messages", Json::array({message(tag("b", i)), message(tag("c", i))})}};
        },
        session_text("held")}},
      {"session.edit-message",
       {[](testing::StdioHost& host, const LockedHome& h, int i) {
          if (i > 0) return;
          must_succeed(host,
                       {{"id", "a"},
                        {"method", "session.append"},
                        {"params", {{"session_id", "edit"}, {"sessions_dir", h.dir()}, {"message", message("seed")}}}});
        },
        [](const LockedHome& h, int i) -> Json {
          return {{"session_id", "edit"}, {"sessions_dir", h.dir()}, {"index", 0}, {"message", message(tag("e", i))}};
        },
        session_text("edit")}},
      {"session.delete-message",
       {[](testing::StdioHost& host, const LockedHome& h, int i) {
          must_succeed(
              host, {{"id", "a"},
                     {"method", "session.append"},
                     {"params", {{"session_id", tag("dm", i)}, {"sessions_dir", h.dir()}, {"message", message("m")}}}});
        },
        [](const LockedHome& h, int i) -> Json {
          return {{"session_id", tag("dm", i)}, {"sessions_dir", h.dir()}, {"index", 0}};
        },
        [](testing::StdioHost& host, const LockedHome& h, int i) { return session_text(tag("dm", i))(host, h, i); }}},
      {"session.save-compaction",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"session_id", "held"},
                  {"sessions_dir", h.dir()},
                  {"summary", tag("s", i)},
                  {"covered_message_count", 0}};
        },
        [](testing::StdioHost& host, const LockedHome& h, int) {
          const Json load = {{"id", "l"},
                             {"method", "session.load-compaction"},
                             {"params", {{"session_id", "held"}, {"sessions_dir", h.dir()}}}};
          return host.request(base::dump(load), nullptr, 30s).value_or("");
        }}},
      {"session.backfill-record-ids",
       {[](testing::StdioHost&, const LockedHome& h, int i) {
          std::ofstream(h.sessions.path() / (tag("bf", i) + ".jsonl"))
              << R"({"ts":"2024-01-02T03:04:05Z","message":{"role":"user","content":"b"}})" << '\n';
        },
        [](const LockedHome& h, int i) -> Json {
          return {{"sessions_dir", h.dir()}, {"session_ids", Json::array({tag("bf", i)})}};
        },
        [](testing::StdioHost& host, const LockedHome& h, int i) { return session_text(tag("bf", i))(host, h, i); }}},
      {"session.delete",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"session_id", tag("gone", i)}, {"sessions_dir", h.dir()}};
        },
        deletion_listed}},
      {"session.delete-intent",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"session_ids", Json::array({tag("gone", i)})}, {"sessions_dir", h.dir()}};
        },
        deletion_listed}},
      {"config.save",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"config_path", h.config()}, {"config", {{"language", tag("l", i)}}}};
        },
        config_text}},
      {"config.set-default",
       {add_provider,
        [](const LockedHome& h, int i) -> Json {
          return {{"config_path", h.config()}, {"provider", tag("p", i)}, {"model", "m"}};
        },
        config_text}},
      {"config.add-provider",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"config_path", h.config()}, {"provider", {{"id", tag("p", i)}, {"type", "openai"}}}};
        },
        config_text}},
      {"config.edit-provider",
       {add_provider,
        [](const LockedHome& h, int i) -> Json {
          return {{"config_path", h.config()}, {"id", tag("p", i)}, {"base_url", tag("u", i)}};
        },
        config_text}},
      {"config.remove-provider",
       {add_provider,
        [](const LockedHome& h, int i) -> Json {
          return {{"config_path", h.config()}, {"id", tag("p", i)}};
        },
        config_text}},
      {"config.set-language",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"config_path", h.config()}, {"language", tag("l", i)}};
        },
        config_text}},
      {"config.set-skills-root",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"config_path", h.config()}, {"path", "/r/" + tag("r", i)}};
        },
        config_text}},
      {"config.set-system-prompt",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"config_path", h.config()}, {"prompt", tag("p", i)}};
        },
        config_text}},
      {"config.set-channel",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"config_path", h.config()}, {"name", "wecom"}, {"config", {{"token", tag("t", i)}}}};
        },
        config_text}},
      {"hooks.trust",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"config_path", h.config()}, {"key", tag("k", i)}, {"current_hash", "h"}};
        },
        config_text}},
      {"hooks.set-enabled",
       {nullptr,
        [](const LockedHome& h, int i) -> Json {
          return {{"config_path", h.config()}, {"key", tag("k", i)}, {"enabled", false}};
        },
        config_text}},
  };
  return kRaces;
}

// Those of them that are no "agent." method (those need a model).
std::vector<std::string> rows_raced() {
  std::vector<std::string> rows;
  for (const std::string& name : rows_taking_locks()) {
    if (handler::method_row(name).handle != nullptr) rows.push_back(name);
  }
  return rows;
}

class EveryCancelledWrite : public ::testing::TestWithParam<std::string> {};

// A cancel sent right behind its request, hundreds of times: whenever the
// answer is the request's result its change is in the store, and whenever
// it is -3 "request cancelled" nothing of it is.
TEST_P(EveryCancelledWrite, TheAnswerAlwaysSaysWhatTheStoreHolds) {
  const handler::MethodRow& row = handler::method_row(GetParam());
  auto race = races().find(row.name);
  ASSERT_NE(race, races().end()) << row.name << " takes a lock another process may hold: race it here";
  constexpr int kTries = 200;
  testing::Sandbox box;
  LockedHome home;
  auto host = box.start();
  ASSERT_TRUE(host);
  int committed = 0;
  for (int i = 0; i < kTries; ++i) {
    if (race->second.before) race->second.before(*host, home, i);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string before = race->second.state(*host, home, i);
    const std::string id = "r" + std::to_string(i);
    const Json request = {{"id", id}, {"method", row.name}, {"params", race->second.params(home, i)}};
    ASSERT_TRUE(host->send(base::dump(request) + "\n" +
                           R"({"id":"c","method":"request.cancel","params":{"target_id":")" + id + R"("}})"));
    std::optional<std::string> answer;
    bool acknowledged = false;
    while (!answer || !acknowledged) {
      auto line = host->child().read_line(30s);
      ASSERT_TRUE(line) << i;
      auto parsed = base::parse(*line);
      ASSERT_TRUE(parsed) << *line;
      if (parsed->value("id", Json()) == id) answer = *line;
      if (parsed->value("id", Json()) == "c") acknowledged = true;
    }
    const std::string after = race->second.state(*host, home, i);
    if (answer->find(R"("result")") != std::string::npos) {
      ++committed;
      EXPECT_NE(before, after) << i << ": answered " << *answer << " but nothing changed";
    } else {
      EXPECT_EQ(*answer, R"({"id":")" + id + R"(","error":{"code":-3,"message":"request cancelled"}})") << i;
      EXPECT_EQ(before, after) << i << ": answered cancelled but the store changed";
    }
  }
  // Both outcomes are seen on most machines; neither is required.
  RecordProperty("committed", committed);
  EXPECT_EQ(host->finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryCancelledWrite, ::testing::ValuesIn(rows_raced()), row_test_name);

}  // namespace
}  // namespace vantorel::core
