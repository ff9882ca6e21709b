// Every road out of the stdio server's reader ends: a request whose
// dispatch throws, one no thread can be made for, one parked when the lock
// watch cannot start and one without an id are each answered, the server
// goes on serving, and end of input ends it. Loops over the router's rows,
// in process with an injected route (no handler does its work), and the
// real binary under a process limit and an address-space limit.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/input_limits.h"
#include "base/json.h"
#include "base/out_of_memory.h"
#include "base/thread.h"
#include "core/handler/cancelable.h"
#include "core/router.h"
#include "core/stdio/lanes.h"
#include "core/stdio/server.h"
#include "core/tests/held_locks.h"
#include "core/tests/in_process_server.h"
#include "core/tests/process_limits.h"
#include "protocol/event.h"
#include "session/store.h"
#include "testing/machine.h"
#include "testing/proc.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"

namespace vantorel::core::stdio::every_road_test {

using namespace std::chrono_literals;
using namespace held_locks;
using namespace process_limits;
using base::Json;
using Clock = std::chrono::steady_clock;

// Every method of the router's table, by name.
std::vector<std::string> every_row() {
  std::vector<std::string> rows;
  for (const handler::MethodRow& row : handler::method_rows()) rows.emplace_back(row.name);
  return rows;
}

// Whether `line` answers the request `id` (a string, or null): its response,
// or a run's closing "done".
bool answers(const std::string& line, const Json& id) {
  auto parsed = base::parse(line);
  if (!parsed || !parsed->is_object() || parsed->value("id", Json("<none>")) != id) return false;
  return !parsed->contains("event") || (*parsed)["event"] == "done";
}

// Reads until the answer of `id`; nullopt when none comes within `timeout`.
// The lines read on the way go to `others` when given.
std::optional<std::string> answer_of(InProcessServer& server, const Json& id,
                                     std::vector<std::string>* others = nullptr,
                                     std::chrono::milliseconds timeout = 10s) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    auto line = server.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    if (!line) return std::nullopt;
    if (answers(*line, id)) return line;
    if (others) others->push_back(*line);
  }
  return std::nullopt;
}

// Handlers that do no work of their rows: a request a cancel reaches waits
// for its cancel (as one waiting for a lock or a program does), the rest is
// answered at once. Runs alike, with an error line.
Response waiting_route(Request request, const handler::RouterContext& context) {
  if (context.cancel) {
    context.cancel->wait();
    return Response::err(request.id, kFailed, handler::kRequestCancelled);
  }
  return Response::ok(request.id, "done");
}

void waiting_streaming_route(Request request, const handler::RouterContext& context) {
  if (context.cancel) context.cancel->wait();
  protocol::send_error_response(context.output, request.id, kFailed, "stopped");
}

ServerWiringOptions waiting_wiring(std::chrono::milliseconds shutdown_wait) {
  ServerWiringOptions wiring;
  wiring.shutdown_wait = shutdown_wait;
  wiring.route = waiting_route;
  wiring.route_streaming = waiting_streaming_route;
  return wiring;
}

// The report of a server whose input was closed, once it has ended with
// nothing abandoned. What it abandoned (a failure) is left running: the
// test must not wait for it.
std::optional<ShutdownReport> ended(InProcessServer& server) {
  server.close_input();
  auto report = server.finished(10s);
  EXPECT_TRUE(report);
  if (report && report->leftover) {
    ADD_FAILURE() << report->abandoned << " requests abandoned";
    (void)report->leftover.release();
  }
  return report;
}

// The server still answers on its reader, and end of input ends it at once
// with nothing left behind.
void expect_serving_then_ended(InProcessServer& server) {
  server.write_line(R"({"id":"p","method":"ping"})");
  EXPECT_EQ(answer_of(server, "p"), R"({"id":"p","result":"pong"})");
  auto report = ended(server);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->failure.empty()) << report->failure;
}

// Each row's request, with the locks it may take held by another holder.
class EveryRow : public ::testing::TestWithParam<std::string> {
 protected:
  const handler::MethodRow& row() const { return handler::method_row(GetParam()); }
  std::string request(const std::string& id) const {
    return base::dump(request_taking_the_held_locks(row(), home_, id));
  }

  LockedHome home_;
  HeldLock session_lock_{home_.session_file()};
  HeldLock tombstones_lock_{home_.sessions.path() / ".delete-tombstones" / ".rewrite.lock"};
  HeldLock config_lock_{home_.home.path() / "config.toml.lock"};
};

// Whatever the reader's dispatch of a request throws (an allocation that
// fails, anything else), the request is answered -3 with the reason, and
// the server goes on.
TEST_P(EveryRow, ADispatchThatThrowsIsAnsweredAndTheServerGoesOn) {
  struct Failure {
    std::function<void()> raise;
    std::string message;
  };
  const std::vector<Failure> failures = {
      {[] { throw std::runtime_error("injected"); }, "internal error: injected"},
      {[] { throw std::bad_alloc(); }, "internal error: std::bad_alloc"},
      {[] { throw 7; }, "internal error: unknown exception"},
  };
  std::atomic<std::size_t> failing{0};
  ServerWiringOptions wiring = waiting_wiring(2s);
  wiring.on_dispatch = [&](const Request& r) {
    if (r.id && r.id->starts_with("r")) failures[failing].raise();
  };
  InProcessServer server(std::move(wiring));
  for (std::size_t i = 0; i < failures.size(); ++i) {
    failing = i;
    const std::string id = "r" + std::to_string(i);
    server.write_line(request(id));
    EXPECT_EQ(answer_of(server, id),
              R"({"id":")" + id + R"(","error":{"code":-3,"message":")" + failures[i].message + R"("}})");
  }
  expect_serving_then_ended(server);
}

// No thread can be made (a process at its limit): a request answered on the
// reader is answered as ever; any other, parked for its locks or not, is
// answered -3 with the reason, and the server goes on.
TEST_P(EveryRow, AThreadThatCannotBeMadeIsAnsweredAndTheServerGoesOn) {
  ServerWiringOptions wiring = waiting_wiring(2s);
  wiring.start_thread = [](std::function<void()>) {
    throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
  };
  InProcessServer server(std::move(wiring));
  server.write_line(request("r"));
  auto answer = answer_of(server, "r");
  ASSERT_TRUE(answer);
  const std::string refused = R"({"id":"r","error":{"code":-3,"message":"internal error: pthread_create: )" +
                              std::system_category().message(EAGAIN) + R"("}})";
  // A configuration getter may be answered from what is at hand, on the
  // reader, or need a thread to read its file.
  if (row().lane == handler::Lane::kReader) {
    EXPECT_NE(*answer, refused);
  } else if (!row().cached) {
    EXPECT_EQ(*answer, refused);
  }
  expect_serving_then_ended(server);
}

// Sent without an id, behind a long lane full of requests that wait: the
// request is answered (with "id": null) by the end of the server, as one
// with an id would be, whether it waited for a thread, for its locks or ran.
TEST_P(EveryRow, WithoutAnIdItIsAnsweredAtTheEnd) {
  InProcessServer server(waiting_wiring(300ms));
  for (std::size_t i = 0; i < kMaxLongTasks; ++i) {
    server.write_line(R"({"id":"h)" + std::to_string(i) + R"(","method":"tool.execute","params":{}})");
  }
  Json without_id = request_taking_the_held_locks(row(), home_, "");
  without_id.erase("id");
  server.write_line(base::dump(without_id));
  server.write_line(R"({"id":"p","method":"ping"})");
  std::vector<std::string> lines;
  EXPECT_EQ(answer_of(server, "p", &lines), R"({"id":"p","result":"pong"})");
  ASSERT_TRUE(ended(server));
  while (auto line = server.read_line(200ms)) lines.push_back(*line);
  int answered = 0;
  for (const std::string& line : lines) {
    if (answers(line, Json())) ++answered;
  }
  // A run's cancelled ending may close with its "done" and a final response.
  if (is_run(row())) {
    EXPECT_GE(answered, 1);
  } else {
    EXPECT_EQ(answered, 1);
  }
}

// A request whose task ignores its cancellation (a hung file system, a
// process crawling at its memory limit) is abandoned at the end of the
// server, once every grace has passed: it is answered then, once, as a
// cancelled one (a run with its closing lines), and what its task writes
// later never reaches the output.
TEST_P(EveryRow, OneThatIgnoresItsCancelIsAnsweredOnceWhenItIsAbandoned) {
  if (row().lane == handler::Lane::kReader) GTEST_SKIP() << "answered on the reader: no task to abandon";
  session_lock_.release();
  tombstones_lock_.release();
  config_lock_.release();
  // Shared with the tasks, which outlive the server.
  struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    void pass() {
      entered = true;
      while (!open) std::this_thread::sleep_for(1ms);
    }
  };
  auto gate = std::make_shared<Gate>();
  ServerWiringOptions wiring;
  wiring.shutdown_wait = 100ms;
  wiring.route = [gate](Request request, const handler::RouterContext&) {
    gate->pass();
    return Response::ok(request.id, "late");
  };
  wiring.route_streaming = [gate](Request request, const handler::RouterContext& context) {
    gate->pass();
    if (context.may_answer()) protocol::send_error_response(context.output, request.id, kFailed, "late");
  };
  InProcessServer server(std::move(wiring));
  server.write_line(request("r"));
  std::vector<std::string> lines;
  const auto until = Clock::now() + 10s;
  bool answered_at_once = false;
  while (!gate->entered && !answered_at_once && Clock::now() < until) {
    if (auto line = server.read_line(20ms)) {
      answered_at_once = answers(*line, "r");
      lines.push_back(*line);
    }
  }
  if (answered_at_once && row().cached) {
    gate->open = true;
    GTEST_SKIP() << "a getter answered from what is at hand: no task to abandon";
  }
  ASSERT_TRUE(gate->entered) << "never routed";
  server.close_input();
  auto report = server.finished(20s);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->abandoned, 1u);
  // Still running: let it go, then join it once its late answer had its chance.
  std::unique_ptr<RequestLanes> leftover = std::move(report->leftover);
  gate->open = true;
  while (auto line = server.read_line(300ms)) lines.push_back(*line);
  if (leftover) leftover->join_all();
  // A run's closing "done" (its final response beside it), or the answer.
  int closings = 0;
  for (const std::string& line : lines) {
    if (!answers(line, "r")) continue;
    EXPECT_EQ(line.find("late"), std::string::npos) << line;
    const bool final_response = is_run(row()) && line.find(R"("event")") == std::string::npos;
    if (final_response) {
      EXPECT_NE(line.find(R"("end_reason":"aborted")"), std::string::npos) << line;
    } else {
      ++closings;
      EXPECT_TRUE(ends_cancelled(line, "r", is_run(row()))) << line;
    }
  }
  EXPECT_EQ(closings, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryRow, ::testing::ValuesIn(every_row()), row_test_name);

// The rows that wait for locks: a lock watch that cannot start (no thread
// for it) parks nothing. The request goes to its lane at once and waits
// there for its locks, as after the watch's stop; a cancel reaches it.
// The next one parks once the watch can start.
class EveryLockedRow : public EveryRow {};

TEST_P(EveryLockedRow, AWatchThatCannotStartLeavesTheRequestToItsLane) {
  std::atomic<int> starts{0};
  std::atomic<int> routed{0};
  ServerWiringOptions wiring = waiting_wiring(300ms);
  wiring.start_thread = [&starts](std::function<void()> body) {
    // The first thread asked for is the watch's: no lane thread is made
    // before a request is handed to its lane.
    if (starts++ == 0) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
    base::start_detached_thread(std::move(body));
  };
  wiring.route = [&routed](Request r, const handler::RouterContext& c) {
    ++routed;
    return waiting_route(std::move(r), c);
  };
  wiring.route_streaming = [&routed](Request r, const handler::RouterContext& c) {
    ++routed;
    waiting_streaming_route(std::move(r), c);
  };
  InProcessServer server(std::move(wiring));
  server.write_line(request("r"));
  const auto until = Clock::now() + 10s;
  while (routed == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(routed, 1);
  // Parked, now that the watch starts: it waits for the locks, not in its lane.
  server.write_line(request("r2"));
  server.write_line(R"({"id":"p","method":"ping"})");
  EXPECT_EQ(answer_of(server, "p"), R"({"id":"p","result":"pong"})");
  EXPECT_EQ(routed, 1);
  server.write_line(R"({"id":"c","method":"request.cancel","params":{"target_id":"r"}})");
  auto cancelled = answer_of(server, "r");
  ASSERT_TRUE(cancelled);
  EXPECT_NE(cancelled->find(R"("code":-3)"), std::string::npos) << *cancelled;
  server.close_input();
  EXPECT_TRUE(answer_of(server, "r2"));
  EXPECT_TRUE(ended(server));
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryLockedRow, ::testing::ValuesIn(rows_taking_locks()), row_test_name);

// ---- The real binary at its limits ------------------------------------------

// Gives `root` and everything below it to `uid`.
void give_tree_to(const std::filesystem::path& root, uid_t uid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0) << root;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
  }
}

// A process limit binds a user other than root only: run as root, the test
// starts the binary as a user id of its own, which no other process counts
// against; run as anyone else, as the test's own user.
TEST(StdioAtItsLimits, UnderAProcessLimitEveryRequestIsAnsweredAndEndOfInputEndsIt) {
  testing::Sandbox box;
  LockedHome home;
  HeldLock session_lock(home.session_file());
  ASSERT_TRUE(session_lock.held());
  testing::ChildSpec spec = box.spec();
  uid_t uid = ::geteuid();
  if (uid == 0) {
    uid = 3000000 + static_cast<uid_t>(::getpid() % 1000000);
    for (const auto& dir : {box.home(), home.sessions.path(), home.home.path(), home.ws.path()}) {
      give_tree_to(dir, uid);
    }
    const std::string id = std::to_string(uid);
    spec.args.insert(spec.args.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", spec.program});
    spec.program = "/usr/bin/setpriv";
  }
  auto child = testing::Child::start(spec);
  ASSERT_TRUE(child) << child.error();
  testing::StdioHost host(std::move(*child));
  const int pid = host.child().pid();
  // One request of the long lane before the limit: its thread is kept.
  auto warm = host.request(R"({"id":"w","method":"weixin.send-text-live"})");
  ASSERT_TRUE(warm);
  lower_soft_limit(uid, pid, RLIMIT_NPROC, 1);

  // The lock watch cannot start: the write waits for its lock on the long
  // lane's kept thread.
  const Json append = {
      {"id", "a"},
      {"method", "session.append"},
      {"params",
       {{"session_id", "held"}, {"sessions_dir", home.dir()}, {"message", {{"role", "user"}, {"content", "kept"}}}}}};
  ASSERT_TRUE(host.send(base::dump(append)));
  EXPECT_EQ(host.request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
  // Another long request needs a thread no one can make: answered at once.
  EXPECT_EQ(host.request(R"({"id":"x","method":"weixin.send-text-live"})"),
            R"({"id":"x","error":{"code":-3,"message":"internal error: pthread_create: )" +
                std::system_category().message(EAGAIN) + R"("}})");
  EXPECT_EQ(host.request(R"({"id":"v","method":"version"})"), R"({"id":"v","result":"0.2.1"})");
  session_lock.release();
  auto stored = host.read_until_answer("a", nullptr, 30s);
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find(R"("result")"), std::string::npos) << *stored;
  EXPECT_NE(host.child().stderr_text().find("lock watch not started"), std::string::npos);
  EXPECT_EQ(host.finish(), 0) << host.child().stderr_text();
}

// With no descriptor left, a session write fails naming what failed and on
// which file, not the bare reason, and the runtime goes on.
TEST(StdioAtItsLimits, UnderADescriptorLimitAFailedWriteNamesWhatFailed) {
  if (!testing::kMemoryIsNative) {
    // Their check of an object's type opens a pipe to probe memory: with no
    // descriptor left it reports an object it could not read as a fault.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors that the limit takes";
  }
  testing::Sandbox box;
  LockedHome home;
  auto host = box.start();
  ASSERT_TRUE(host);
  const int pid = host->child().pid();
  auto append = [&](const std::string& id) {
    return base::dump(
        Json{{"id", id},
             {"method", "session.append"},
             {"params",
              {{"session_id", "s"}, {"sessions_dir", home.dir()}, {"message", {{"role", "user"}, {"content", "x"}}}}}});
  };
  EXPECT_NE(host->request(append("w"))->find(R"("result")"), std::string::npos);
  std::size_t open_fds = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++open_fds;
  }
  lower_soft_limit(::geteuid(), pid, RLIMIT_NOFILE, open_fds);
  auto failed = host->request(append("a"));
  ASSERT_TRUE(failed);
  auto answer = base::parse(*failed);
  ASSERT_TRUE(answer && answer->contains("error")) << *failed;
  const std::string message = (*answer)["error"]["message"];
  EXPECT_NE(message.find("cannot "), std::string::npos) << message;
  EXPECT_NE(message.find(home.dir()), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(": " + std::system_category().message(EMFILE))) << message;
  EXPECT_EQ(host->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
}

// A file size limit fails a write in the real binary as a full disk does
// (EFBIG), never ends it: the runtime is started as a user starts it, with
// no signal ignored for it, and the limit is set either before its start
// (ulimit -f of the shell that starts it) or on the running process
// (prlimit). For every "agent." row that stores into its session, a reply
// or a summary too large to store is the request's error, told in its
// closing lines, and the runtime goes on. The other stores and ways to fail
// are tried on a file system that fails on command
// (agent_store_failure_test.cc).
TEST(StdioAtItsLimits, UnderAFileSizeLimitAStoreThatFailsIsTheRequestsError) {
  constexpr rlim_t kLimit = 160 * 1024;
  const std::string too_large(256 * 1024, 'x');
  for (const bool before_start : {false, true})
    for (const handler::MethodRow& row : handler::method_rows()) {
      if (row.handle != nullptr || row.locks == handler::Locks::kNone) continue;
      const std::string method(row.name);
      const bool compact = method == "agent.compact";
      SCOPED_TRACE(method + (before_start ? ", ulimit -f before the start" : ", prlimit on the running process"));
      testing::Sandbox box;
      LockedHome home;
      testing::ScriptedHttpServer model;
      testing::ProviderTurn reply;
      reply.text = {too_large};
      model.enqueue(testing::turn_response(reply));
      const session::SessionStore store(home.sessions.path(), std::nullopt,
                                        session::StoreOptions{testing::machine_with()});
      if (compact) {
        std::vector<ai::types::Message> history;
        for (int i = 0; i < 8; ++i)
          history.push_back(ai::types::Message::user(std::string(12000, static_cast<char>('a' + i))));
        ASSERT_TRUE(store.append_all("s", history));
      }
      // Nothing leaves the machine; the model is on loopback.
      testing::EnvChanges env = testing::closed_network_env();
      env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1";
      testing::ChildSpec spec = box.spec({"stdio"}, env);
      if (before_start) {
        // sh counts the limit in 512-byte blocks; the limit the runtime got
        // is checked below.
        spec.args.insert(spec.args.begin(),
                         {"-c", "ulimit -f " + std::to_string(kLimit / 512) + " && exec \"$0\" \"$@\"", spec.program});
        spec.program = "/bin/sh";
      }
      auto child = testing::Child::start(spec);
      ASSERT_TRUE(child) << child.error();
      testing::StdioHost host(std::move(*child));
      // Answered: the shell has made the limit and become the runtime.
      ASSERT_EQ(host.request(R"({"id":"p0","method":"ping"})"), R"({"id":"p0","result":"pong"})");
      if (!before_start) lower_soft_limit(::geteuid(), host.child().pid(), RLIMIT_FSIZE, kLimit);
      rlimit got{};
      ASSERT_EQ(::prlimit(host.child().pid(), RLIMIT_FSIZE, nullptr, &got), 0);
      ASSERT_EQ(got.rlim_cur, kLimit);

      Json params = {{"session_id", "s"},
                     {"api_key", "k"},
                     {"provider_type", "openai"},
                     {"model", "m"},
                     {"base_url", model.base_url() + "/v1"},
                     {"sessions_dir", home.dir()},
                     {"cwd", home.ws.path().string()}};
      if (!compact) params["message"] = "hi";
      ASSERT_TRUE(host.send(base::dump(Json{{"id", "r"}, {"method", method}, {"params", params}})));
      std::vector<Json> lines;
      while (auto line = host.child().read_line(30s)) {
        lines.push_back(Json::parse(*line));
        const Json& j = lines.back();
        if (j.value("id", Json()) != "r") continue;
        if (!j.contains("event") || (method == "agent.chat" && j["event"] == "error")) break;
      }
      ASSERT_FALSE(lines.empty());
      const std::string too_big = std::system_category().message(EFBIG);
      if (compact) {
        EXPECT_EQ(lines.back()["error"]["message"], "failed to save compaction: IO error: cannot write " +
                                                        store.compaction_path("s").string() + ": " + too_big);
        ASSERT_TRUE(store.load_compaction("s"));
        EXPECT_FALSE(*store.load_compaction("s"));
      } else {
        const std::string message = "failed to store the run's messages: IO error: cannot append to " +
                                    store.file_path("s").string() + ": " + too_big;
        Json agent_end, error;
        for (const Json& j : lines) {
          if (j.value("event", "") == "agent_end") agent_end = j["data"];
          if (j.value("event", "") == "error") error = j["data"];
          EXPECT_NE(j.value("event", ""), "done") << j;
        }
        EXPECT_EQ(agent_end, (Json{{"error", message}, {"reason", "error"}}));
        EXPECT_EQ(error, (Json{{"message", message}, {"session_id", "s"}}));
        const auto held = store.load("s");
        ASSERT_TRUE(held);
        EXPECT_EQ(*held, std::vector<ai::types::Message>{ai::types::Message::user("hi")});
        if (method == "agent.start") {
          EXPECT_EQ(lines.back()["result"],
                    (Json{{"end_reason", "error"}, {"error", message}, {"messages", *held}, {"session_id", "s"}}));
        }
      }
      // The file the write failed on is whole, and the runtime goes on.
      std::ifstream in(store.file_path("s"), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(text.ends_with("\n")) << text.size();
      EXPECT_EQ(host.request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
      EXPECT_EQ(host.finish(), 0) << host.child().stderr_text();
    }
}

// Whether every line of `path` (when it exists) is whole: each ends with a
// line feed and is a JSON object.
void expect_whole_lines(const std::filesystem::path& path, bool torn_tail_allowed = false) {
  if (!std::filesystem::exists(path)) return;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!torn_tail_allowed) {
    EXPECT_TRUE(text.empty() || text.back() == '\n') << path;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    auto line = base::parse(text.substr(at, end - at));
    EXPECT_TRUE(line && line->is_object()) << path << " line at " << at;
    at = end + 1;
  }
}

// The ids of the lines among `lines` that answer a request with a result.
std::set<std::string> acknowledged(const std::vector<std::string>& lines) {
  std::set<std::string> ids;
  for (const std::string& line : lines) {
    auto parsed = base::parse(line);
    if (parsed && parsed->is_object() && parsed->contains("result") && (*parsed)["id"].is_string()) {
      ids.insert((*parsed)["id"].get<std::string>());
    }
  }
  return ids;
}

// An allocation that fails, wherever it fails, ends the process with one
// line and its own status: never a signal, and no wait past the last words.
// With requests of every lane in flight (the reader's, the quick lane's,
// the long lane's: a write of every row that takes a lock, parked; a free
// append of 2 MiB; a program running) and the address space capped 50 to
// 350 MiB above what the runtime holds, appends of 2 MiB and then parked
// appends holding more than what is left: every request read before the
// cap is answered once (the parked writes and the program -3 "request
// cancelled", from the reserve of the last words), and none read after it
// twice. Judged as a crash is: the process may end while another thread
// writes an append or a log line, so the line on standard error need not
// be the last, and an append never answered may leave a torn tail; every
// record that was acknowledged is whole, and the next write cuts the tail.
TEST(StdioAtItsLimits, AnAllocationThatFailsEndsTheProcessWithItsLineWhateverIsInFlight) {
  if (!testing::kMemoryIsNative) {
    GTEST_SKIP() << "the sanitizers' allocators call no new-handler, and their shadow memory takes the address space";
  }
  const std::string big(std::size_t{2} << 20, 'b');
  for (const std::size_t headroom_mib : {50, 150, 250, 350}) {
    SCOPED_TRACE(headroom_mib);
    testing::Sandbox box;
    LockedHome home;
    HeldLock session_lock(home.session_file());
    HeldLock tombstones_lock(home.sessions.path() / ".delete-tombstones" / ".rewrite.lock");
    HeldLock config_lock(home.home.path() / "config.toml.lock");
    ASSERT_TRUE(session_lock.held() && tombstones_lock.held() && config_lock.held());
    auto host = box.start();
    ASSERT_TRUE(host);
    const int pid = host->child().pid();
    auto append = [&](const std::string& id, const std::string& content) {
      return Json{{"id", id},
                  {"method", "session.append"},
                  {"params",
                   {{"session_id", "free"},
                    {"sessions_dir", home.dir()},
                    {"message", {{"role", "user"}, {"content", content}}}}}};
    };
    EXPECT_EQ(
        host->request(R"({"id":"y","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})"),
        R"({"id":"y","result":{"enabled":true}})");
    EXPECT_NE(host->request(base::dump(append("f", "free")))->find(R"("result")"), std::string::npos);
    // In flight: every write that waits for a lock, parked; a program.
    int n = 0;
    for (const handler::MethodRow& row : handler::method_rows()) {
      if (row.locks == handler::Locks::kNone) continue;
      ASSERT_TRUE(host->send(base::dump(request_taking_the_held_locks(row, home, "l" + std::to_string(n++)))));
    }
    const Json program = {{"id", "t"},
                          {"method", "tool.execute"},
                          {"params",
                           {{"name", "run_process"},
                            {"params", {{"mode", "direct"}, {"program", "sleep"}, {"args", {"30"}}}},
                            {"cwd", home.ws.path().string()},
                            {"workspace", home.ws.path().string()},
                            {"session_id", "s"}}}};
    ASSERT_TRUE(host->send(base::dump(program)));
    ASSERT_TRUE(host->send(base::dump(append("m", big))));
    ASSERT_TRUE(host->send(
        base::dump(Json{{"id", "q"}, {"method", "session.list"}, {"params", {{"sessions_dir", home.dir()}}}})));
    std::vector<std::string> lines;
    EXPECT_EQ(host->request(R"({"id":"p","method":"ping"})", &lines), R"({"id":"p","result":"pong"})");

    const std::size_t vm_kib = address_space_kib(pid);
    ASSERT_GT(vm_kib, 0u);
    lower_soft_limit(::geteuid(), pid, RLIMIT_AS, (vm_kib + headroom_mib * 1024) * 1024);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host->child().queue_line(base::dump(append("a" + std::to_string(i), big))));
    // No one line may take what is left (a longer one is refused unread):
    // appends parked behind the held session's lock, each as long as a line
    // may be, hold it between them.
    const std::string most(base::kMaxInputBytes - (std::size_t{1} << 20), 'x');
    for (std::size_t held = 0, n = 0; held <= (headroom_mib + 64) << 20; held += most.size(), ++n) {
      Json parked = append("h" + std::to_string(n), most);
      parked["params"]["session_id"] = "held";
      ASSERT_TRUE(host->child().queue_line(base::dump(parked)));
    }

    for (std::string& line : host->child().read_all_lines(30s)) lines.push_back(std::move(line));
    EXPECT_EQ(host->child().wait(30s), base::kOutOfMemoryStatus);
    // A run's answer is its closing "done" ("agent.start" writes its final
    // response beside it); any other request's, its response.
    std::map<std::string, int> answers;
    std::map<std::string, int> dones;
    for (const std::string& line : lines) {
      auto parsed = base::parse(line);
      if (!parsed || !parsed->is_object() || !(*parsed)["id"].is_string()) continue;
      const std::string id = (*parsed)["id"].get<std::string>();
      if (!parsed->contains("event")) ++answers[id];
      if (parsed->value("event", Json()) == "done") ++dones[id];
    }
    for (const auto& [id, count] : dones) answers[id] = count;
    for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << id;
    // Read before the cap: the ping after them was answered.
    for (int i = 0; i < n; ++i) EXPECT_EQ(answers["l" + std::to_string(i)], 1) << "l" << i;
    for (const char* id : {"t", "m", "q"}) EXPECT_EQ(answers[id], 1) << id;
    const std::string errors = host->child().stderr_until_end();
    EXPECT_TRUE(errors.starts_with("error: out of memory\n") ||
                errors.find("\nerror: out of memory\n") != std::string::npos)
        << errors;
    // The program's group went with the runtime.
    EXPECT_TRUE(
        testing::becomes_zero([&] { return testing::live_processes_with_env("HOME=" + box.home().string()).size(); }));

    session_lock.release();
    const std::filesystem::path free_file = home.sessions.path() / "free.jsonl";
    expect_whole_lines(free_file, /*torn_tail_allowed=*/true);
    EXPECT_FALSE(std::filesystem::exists(home.sessions.path() / "held.jsonl") &&
                 std::filesystem::file_size(home.sessions.path() / "held.jsonl") > 0);
    std::size_t big_acknowledged = 0;
    for (const std::string& id : acknowledged(lines)) {
      if (id == "m" || (id.size() == 2 && id[0] == 'a')) ++big_acknowledged;
    }

    // A later runtime appends on a clean end and loads every acknowledged
    // record.
    auto later = box.start();
    ASSERT_TRUE(later);
    auto after = later->request(base::dump(append("after", "after")));
    ASSERT_TRUE(after);
    EXPECT_NE(after->find(R"("result")"), std::string::npos) << after->substr(0, 200);
    expect_whole_lines(free_file);
    const Json load = {
        {"id", "r"}, {"method", "session.load"}, {"params", {{"session_id", "free"}, {"sessions_dir", home.dir()}}}};
    auto loaded = later->request(base::dump(load));
    ASSERT_TRUE(loaded);
    auto parsed = base::parse(*loaded);
    ASSERT_TRUE(parsed && parsed->contains("result")) << loaded->substr(0, 200);
    const Json& messages = (*parsed)["result"]["messages"];
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front()["content"], "free");
    EXPECT_EQ(messages.back()["content"], "after");
    std::size_t big_loaded = 0;
    for (const Json& message : messages) big_loaded += message["content"] == big ? 1 : 0;
    EXPECT_GE(big_loaded, big_acknowledged);
    EXPECT_EQ(messages.size(), big_loaded + 2);
    EXPECT_EQ(later->finish(), 0);
  }
}

}  // namespace vantorel::core::stdio::every_road_test
