#pragma once
// Every lock a request of the router's rows may wait for, held as another
// process holds it, and the requests that take them: what the tests that
// loop over the method rows share. Test programs only.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "core/router.h"
#include "testing/temp_dir.h"

namespace vantorel::core::held_locks {

using base::Json;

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

// The store, the configuration and the workspace of one test, with every
// lock another process may hold taken by this process: the file of the
// session "held", the tombstones' lock of its store and the lock beside the
// configuration file.
struct LockedHome {
  testing::TempDir sessions;
  testing::TempDir home;
  testing::TempDir ws;
  std::string dir() const { return sessions.path().string(); }
  std::string config() const { return (home.path() / "config.toml").string(); }
  std::filesystem::path session_file() const { return sessions.path() / "held.jsonl"; }
};

// A request of `method` whose locks are those LockedHome holds. A run gets
// what it needs to start (it never reaches its model: the base URL is a
// closed port).
inline Json request_taking_the_held_locks(const handler::MethodRow& row, const LockedHome& home,
                                          const std::string& id) {
  Json params = {{"session_id", "held"}, {"sessions_dir", home.dir()}, {"config_path", home.config()}};
  switch (row.locks) {
    case handler::Locks::kRunSession:
      params.update(Json{{"message", "hi"},
                         {"api_key", "k"},
                         {"provider_type", "openai"},
                         {"model", "m"},
                         {"base_url", "http://127.0.0.1:9/v1"},
                         {"cwd", home.ws.path().string()}});
      params.erase("config_path");
      break;
    case handler::Locks::kSessionFiles: params["session_ids"] = Json::array({"held"}); break;
    case handler::Locks::kTombstonesOfSessions: params["session_ids"] = Json::array({"held"}); break;
    default: break;
  }
  return {{"id", id}, {"method", row.name}, {"params", params}};
}

inline bool is_run(const handler::MethodRow& row) { return row.locks == handler::Locks::kRunSession; }

// Whether `line` ends the request `id` (a string, or null for a request
// without one) as a cancelled one: a run with its closing "done" (reason
// "aborted"), any other request -3 "request cancelled".
inline bool ends_cancelled(const std::string& line, const Json& id, bool run) {
  auto parsed = base::parse(line);
  if (!parsed || parsed->value("id", Json()) != id) return false;
  if (run) {
    if (parsed->value("event", Json()) != "done") return false;
    EXPECT_EQ((*parsed)["data"]["end_reason"], "aborted") << line;
    return true;
  }
  if (parsed->contains("event")) return false;
  EXPECT_EQ((*parsed)["error"], Json({{"code", -3}, {"message", "request cancelled"}})) << line;
  return true;
}

// The methods whose rows take a lock, by name (a stable test name).
inline std::vector<std::string> rows_taking_locks() {
  std::vector<std::string> rows;
  for (const handler::MethodRow& row : handler::method_rows()) {
    if (row.locks != handler::Locks::kNone) rows.emplace_back(row.name);
  }
  return rows;
}

// A row's method as a test name: "session.append" is session_append.
inline std::string row_test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace vantorel::core::held_locks
