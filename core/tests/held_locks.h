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
#include <string_view>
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

// What each method that takes a lock needs beside the session and the
// configuration to be a valid request (empty: nothing more).
inline Json valid_params_of(std::string_view method) {
  const Json message = {{"role", "user"}, {"content", "x"}};
  if (method == "session.append") return {{"message", message}};
  if (method == "session.append-all") return {{"messages", Json::array({message})}};
  if (method == "session.edit-message") return {{"index", 0}, {"message", message}};
  if (method == "session.delete-message") return {{"index", 0}};
  if (method == "session.save-compaction") return {{"summary", "s"}, {"covered_message_count", 0}};
  if (method == "config.save") return {{"config", {{"language", "x"}}}};
  if (method == "config.set-default") return {{"provider", "p"}, {"model", "m"}};
  if (method == "config.add-provider") return {{"provider", {{"id", "p"}, {"type", "openai"}}}};
  if (method == "config.edit-provider") return {{"id", "p"}, {"base_url", "http://127.0.0.1:9"}};
  if (method == "config.remove-provider") return {{"id", "p"}};
  if (method == "config.set-language") return {{"language", "x"}};
  if (method == "config.set-skills-root") return {{"path", "/r"}};
  if (method == "config.set-system-prompt") return {{"prompt", "x"}};
  if (method == "config.set-channel") return {{"name", "wecom"}, {"config", {{"token", "t"}}}};
  if (method == "hooks.trust") return {{"key", "k"}, {"current_hash", "h"}};
  if (method == "hooks.set-enabled") return {{"key", "k"}, {"enabled", false}};
  return Json::object();
}

// A valid request of `method` whose locks are those LockedHome holds. A run
// gets what it needs to start (it never reaches its model: the base URL is
// a closed port).
inline Json request_taking_the_held_locks(const handler::MethodRow& row, const LockedHome& home,
                                          const std::string& id) {
  Json params = {{"session_id", "held"}, {"sessions_dir", home.dir()}, {"config_path", home.config()}};
  params.update(valid_params_of(row.name));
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
