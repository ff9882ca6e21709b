// At the end of the input nothing that waits starts, through the real
// binary and its real handlers. The long lane is held by 64 runs against a
// model that never answers; then a request of every long row of the
// router's table is sent (those that take a lock once on files of their
// own that nobody holds, waiting for a thread, and once on files another
// holder has locked, parked with the lock watch), beside five "tool.execute" of run_process
// `touch`, five "python-runtime.prepare" and one more run, and the input is
// closed. Every one of them is answered once, -3 "request cancelled" (the
// run with its closing "done", "aborted"), before any of the runs that held
// the lane has ended (so no thread they freed started one), and none of
// them did anything: no file touched, no preparation answered "preparing",
// no model or gateway asked.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "core/router.h"
#include "core/tests/held_locks.h"
#include "testing/requests.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"

namespace vantorel::core {
namespace {

using namespace std::chrono_literals;
using namespace held_locks;
using base::Json;
namespace fs = std::filesystem;

constexpr int kLongLimit = 64;

// The long rows of the table but the runs (sent apart).
std::vector<const handler::MethodRow*> long_rows() {
  std::vector<const handler::MethodRow*> rows;
  for (const handler::MethodRow& row : handler::method_rows()) {
    if (row.lane == handler::Lane::kLong && !is_run(row)) rows.push_back(&row);
  }
  return rows;
}

// A request of `row` on `home`'s files (those another holder may have
// locked), which would reach `peer` if it ran: a live Weixin call its
// gateway, a run its model.
Json request_of(const handler::MethodRow& row, const LockedHome& home, const std::string& id,
                const testing::ScriptedHttpServer& peer) {
  Json request = request_taking_the_held_locks(row, home, id);
  Json& params = request["params"];
  const std::string_view name = row.name;
  if (id.starts_with("t:")) {
    // Files of its own: behind no other request of them.
    std::string own = id.substr(2);
    for (char& c : own) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    params["session_id"] = own;
    if (params.contains("session_ids")) params["session_ids"] = Json::array({own});
    params["sessions_dir"] = (home.sessions.path() / own).string();
    params["config_path"] = (home.home.path() / own / "config.toml").string();
  }
  if (name.starts_with("weixin.")) {
    params["config"] = {{"baseUrl", peer.base_url() + "/"}, {"token", "t"}};
    params["to"] = "u";
    params["text"] = "hello";
    params["item"] = {{"type", 2}};
    params["upload"] = {{"filekey", "k"}};
    params["state"] = {{"status", "connected"}, {"cursor", "c"}, {"timeout_ms", 60000}, {"consecutive_failures", 0}};
  }
  if (name == "tool.execute") {
    params["name"] = "ls";
    params["params"] = Json::object();
    params["cwd"] = home.ws.path().string();
  }
  params["workspace"] = home.ws.path().string();
  return request;
}

// A run on a session of its own against `model`, which holds its reply.
Json run_of(const std::string& id, const std::string& session, const LockedHome& home,
            const testing::ScriptedHttpServer& model) {
  Json run = request_taking_the_held_locks(handler::method_row("agent.chat"), home, id);
  run["params"]["session_id"] = session;
  run["params"]["base_url"] = model.base_url() + "/v1";
  run["params"]["sessions_dir"] = (home.ws.path() / "runs").string();
  return run;
}

TEST(LongWaitingAtTheEnd, EveryLongRequestWaitingIsAnsweredCancelledAndNeverStarts) {
  testing::ScriptedHttpServer peer;
  for (int i = 0; i < kLongLimit + 1; ++i) peer.enqueue(testing::ScriptedResponse({testing::Step::hold_open()}));
  for (const char* path : {"/ilink/bot/getupdates", "/ilink/bot/sendmessage", "/ilink/bot/getuploadurl"}) {
    peer.route("POST", path, testing::ScriptedResponse({testing::Step::hold_open()}));
  }
  LockedHome free_home;
  LockedHome held_home;
  const HeldLock session_lock(held_home.session_file());
  const HeldLock tombstones_lock(held_home.sessions.path() / ".delete-tombstones" / ".rewrite.lock");
  const HeldLock config_lock(held_home.home.path() / "config.toml.lock");
  ASSERT_TRUE(session_lock.held() && tombstones_lock.held() && config_lock.held());
  testing::TempDir touched;

  testing::Sandbox box;
  auto host = box.start({{"NO_PROXY", "127.0.0.1"}, {"no_proxy", "127.0.0.1"}});
  ASSERT_TRUE(host);
  // A touch that ran would not ask first.
  ASSERT_EQ(
      host->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
      R"({"id":"y","result":{"enabled":true}})");

  std::string holders;
  for (int i = 0; i < kLongLimit; ++i) {
    holders += base::dump(run_of("h" + std::to_string(i), "h" + std::to_string(i), free_home, peer)) + "\n";
  }
  ASSERT_TRUE(host->child().write(holders));
  ASSERT_TRUE(peer.wait_for_requests(kLongLimit, 120s));

  // What must never start: id -> whether it is a run.
  std::map<std::string, bool> waiting;
  std::string burst;
  auto add = [&](const Json& request, bool run) {
    waiting[request["id"].get<std::string>()] = run;
    burst += base::dump(request) + "\n";
  };
  for (const handler::MethodRow* row : long_rows()) {
    add(request_of(*row, free_home, "t:" + std::string(row->name), peer), false);
    if (row->locks != handler::Locks::kNone) {
      add(request_of(*row, held_home, "l:" + std::string(row->name), peer), false);
    }
  }
  for (int i = 0; i < 5; ++i) {
    const std::string file = (touched.path() / ("touched" + std::to_string(i))).string();
    auto parsed = base::parse(testing::tool_execute_line("touch" + std::to_string(i), "run_process",
                                                         {{"mode", "direct"}, {"program", "touch"}, {"args", {file}}},
                                                         free_home.ws.path().string()));
    ASSERT_TRUE(parsed);
    add(*parsed, false);
    add(Json{{"id", "prepare" + std::to_string(i)},
             {"method", "python-runtime.prepare"},
             {"params", {{"cwd", free_home.ws.path().string()}, {"workspace", free_home.ws.path().string()}}}},
        false);
  }
  add(run_of("run", "late", free_home, peer), true);
  add(run_of("run-held", "held", held_home, peer), true);
  burst += R"({"id":"p","method":"ping"})"
           "\n";
  ASSERT_TRUE(host->child().write(burst));
  std::vector<std::string> lines;
  // Every line before the ping was read by its answer.
  ASSERT_EQ(host->read_until_answer("p", &lines, 60s), R"({"id":"p","result":"pong"})");
  host->child().close_stdin();
  for (std::string& line : host->child().read_all_lines(60s)) lines.push_back(std::move(line));
  EXPECT_EQ(host->child().wait(30s), 0);

  std::map<std::string, int> answers;
  std::optional<std::size_t> first_holder_done;
  std::size_t last_waiting_answer = 0;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    auto parsed = base::parse(lines[at]);
    ASSERT_TRUE(parsed) << lines[at];
    const Json id = parsed->value("id", Json());
    if (!id.is_string()) continue;
    const std::string name = id.get<std::string>();
    if (name.starts_with("h")) {
      if (parsed->value("event", Json()) == "done" && !first_holder_done) first_holder_done = at;
      continue;
    }
    auto it = waiting.find(name);
    if (it == waiting.end()) continue;
    if (ends_cancelled(lines[at], id, it->second)) {
      ++answers[name];
      // Those parked behind one another on the held files are each given
      // up once the one before them is: their order against the holders'
      // ends is free.
      if (!name.starts_with("l:") && name != "run-held") last_waiting_answer = at;
    } else if (!parsed->contains("event")) {
      ADD_FAILURE() << "started: " << lines[at];
    }
  }
  for (const auto& [id, run] : waiting) EXPECT_EQ(answers[id], 1) << id;
  // Those waiting for a thread were answered before one came free.
  ASSERT_TRUE(first_holder_done);
  EXPECT_LT(last_waiting_answer, *first_holder_done);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(fs::exists(touched.path() / ("touched" + std::to_string(i)))) << i;
  // Only the holders asked the model; no live call reached the gateway.
  for (const testing::RecordedRequest& request : peer.requests()) {
    EXPECT_FALSE(request.path.starts_with("/ilink/")) << request.path;
  }
  EXPECT_EQ(peer.requests().size(), static_cast<std::size_t>(kLongLimit));
  peer.release_held();
}

}  // namespace
}  // namespace vantorel::core
