// The stdio server: in-process with pipes and an injected router where a
// request must hang or fail, and through the real binary otherwise.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/input_limits.h"
#include "base/json.h"
#include "core/router.h"
#include "core/stdio/server.h"
#include "core/tests/in_process_server.h"
#include "testing/faulty_fs.h"
#include "testing/proc.h"
#include "testing/sandbox.h"
#include "testing/temp_dir.h"

namespace vantorel::core::stdio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Response real_router(Request r, const handler::RouterContext& c) { return handler::route(std::move(r), c); }

TEST(StdioServer, EndOfInputWaitsForRunningRequestsThenAnswersTheAbandonedOnesAsCancelled) {
  base::CancellationToken gate;  // never fires while the server runs
  InProcessServer server(
      [gate](Request r, const handler::RouterContext& c) {
        if (r.method == "hang") gate.wait();
        return real_router(std::move(r), c);
      },
      300ms);
  server.write_line(R"({"id":"1","method":"ping"})");
  server.write_line(R"({"id":"2","method":"hang"})");
  server.write_line(R"({"id":"3","method":"version"})");
  auto start = Clock::now();
  server.close_input();
  auto report = server.finished(5s);
  auto took = Clock::now() - start;
  gate.cancel();  // let the abandoned thread end
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->abandoned, 1u);
  ASSERT_NE(report->leftover, nullptr);
  report->leftover->join_all();
  EXPECT_GE(took, 300ms);
  std::vector<std::string> lines;
  while (auto line = server.read_line(200ms)) lines.push_back(*line);
  std::sort(lines.begin(), lines.end());
  // The abandoned request is answered as a cancelled one; its own answer,
  // written once its thread ends, never reaches the output.
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"id":"1","result":"pong"})",
                                             R"({"id":"2","error":{"code":-3,"message":"request cancelled"}})",
                                             R"({"id":"3","result":"0.2.1"})"}));
}

TEST(StdioServer, EndOfInputWithNothingRunningEndsAtOnce) {
  InProcessServer server(real_router, 10s);
  server.write_line(R"({"id":"1","method":"ping"})");
  EXPECT_EQ(server.read_line(), R"({"id":"1","result":"pong"})");
  server.close_input();
  auto report = server.finished(3s);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->abandoned, 0u);
  EXPECT_EQ(report->leftover, nullptr);
}

// The next two lines, in byte order (for answers whose order is not fixed).
std::vector<std::string> read_two_sorted(InProcessServer& server) {
  std::vector<std::string> lines;
  for (int i = 0; i < 2; ++i) lines.push_back(server.read_line().value_or("<none>"));
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(StdioServer, CancelFindsRunningCancellableRequestsByIdUntilTheyEnd) {
  InProcessServer server(
      [](Request r, const handler::RouterContext& c) {
        if (r.method == "tool.execute" && c.cancel) {
          c.cancel->wait();
          return Response::err(r.id, kFailed, "request cancelled");
        }
        return real_router(std::move(r), c);
      },
      5s);
  server.write_line(R"({"id":"a","method":"tool.execute"})");
  // "agent.cancel" looks among agent requests only.
  server.write_line(R"({"id":"c0","method":"agent.cancel","params":{"target_id":"a"}})");
  EXPECT_EQ(server.read_line(), R"({"id":"c0","error":{"code":-2,"message":"no active agent with id: a"}})");
  server.write_line(R"({"id":"c1","method":"request.cancel","params":{"target_id":"a"}})");
  // The cancelled task may answer before or after the cancel itself.
  EXPECT_EQ(read_two_sorted(server),
            (std::vector<std::string>{R"({"id":"a","error":{"code":-3,"message":"request cancelled"}})",
                                      R"({"id":"c1","result":"cancelled"})"}));
  // The task removed its entry before answering.
  server.write_line(R"({"id":"c2","method":"request.cancel","params":{"target_id":"a"}})");
  EXPECT_EQ(server.read_line(), R"({"id":"c2","error":{"code":-2,"message":"no active request with id: a"}})");
  // Without params the target is the empty id, which a request may use.
  server.write_line(R"({"id":"","method":"tool.execute"})");
  server.write_line(R"({"id":"c3","method":"request.cancel"})");
  EXPECT_EQ(read_two_sorted(server),
            (std::vector<std::string>{R"({"id":"","error":{"code":-3,"message":"request cancelled"}})",
                                      R"({"id":"c3","result":"cancelled"})"}));
  // A method that is not cancellable gets no token at all.
  server.write_line(R"({"id":"p","method":"ping"})");
  EXPECT_EQ(server.read_line(), R"({"id":"p","result":"pong"})");
}

// "ping", "version" and "permission.get_yolo_mode" are answered on the
// reader thread, by the real router: they overtake a request still running
// in a task, and the injected route never sees them.
TEST(StdioServer, ShortBuiltInsOvertakeARunningRequestWhichCancelStillReaches) {
  InProcessServer server(
      [](Request r, const handler::RouterContext& c) {
        if (r.method == "tool.execute" && c.cancel) {
          c.cancel->wait();
          return Response::err(r.id, kFailed, "request cancelled");
        }
        if (r.method == "ping" || r.method == "version" || r.method == "permission.get_yolo_mode") {
          return Response::err(r.id, kFailed, "routed to a task");
        }
        return real_router(std::move(r), c);
      },
      5s);
  server.write_line(R"({"id":"slow","method":"tool.execute"})");
  server.write_line(R"({"id":"p","method":"ping"})");
  EXPECT_EQ(server.read_line(), R"({"id":"p","result":"pong"})");
  server.write_line(R"({"id":"v","method":"version"})");
  EXPECT_EQ(server.read_line(), R"({"id":"v","result":"0.2.1"})");
  server.write_line(R"({"id":"y","method":"permission.get_yolo_mode","params":{"session_id":"s"}})");
  EXPECT_EQ(server.read_line(), R"({"id":"y","result":{"enabled":false}})");
  server.write_line(R"({"id":"c","method":"request.cancel","params":{"target_id":"slow"}})");
  EXPECT_EQ(read_two_sorted(server),
            (std::vector<std::string>{R"({"id":"c","result":"cancelled"})",
                                      R"({"id":"slow","error":{"code":-3,"message":"request cancelled"}})"}));
}

// A flood of requests that all block holds a bounded number of threads; the
// rest wait for a thread and are each answered once the first ones end.
TEST(StdioServer, AFloodOfBlockedRequestsHoldsABoundedNumberOfThreads) {
  constexpr int kRequests = 20000;
  constexpr std::size_t kTaskLimit = 64;
  std::size_t before = testing::thread_count(::getpid());
  base::CancellationToken gate;
  InProcessServer server(
      [gate](Request r, const handler::RouterContext& c) {
        if (r.method == "hang") gate.wait();
        return real_router(std::move(r), c);
      },
      10s);
  std::string burst;
  for (int i = 0; i < kRequests; ++i)
    burst += R"({"id":")" + std::to_string(i) +
             R"(","method":"hang"})"
             "\n";
  server.write_raw(burst);
  // Read after every hang line: the reader has queued them all.
  server.write_line(R"({"id":"p","method":"ping"})");
  EXPECT_EQ(server.read_line(10s), R"({"id":"p","result":"pong"})");
  std::size_t during = testing::thread_count(::getpid());
  EXPECT_LE(during, before + kTaskLimit + 8) << "before " << before;
  gate.cancel();
  std::set<std::string> answered;
  for (int i = 0; i < kRequests; ++i) {
    auto line = server.read_line(10s);
    ASSERT_TRUE(line.has_value()) << "after " << i << " answers";
    answered.insert(*line);
  }
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(answered.count(R"({"id":"0","error":{"code":-1,"message":"unknown method: hang"}})"), 1u);
}

// A cancellable request that still waits for a thread is answered -3 at once
// by "request.cancel", and never runs.
TEST(StdioServer, CancellingARequestThatWaitsForAThreadAnswersItAtOnce) {
  base::CancellationToken gate;
  std::atomic<int> executed{0};
  InProcessServer server(
      [gate, &executed](Request r, const handler::RouterContext& c) {
        if (r.method == "tool.execute" && r.id->starts_with("h")) gate.wait();
        if (r.method == "tool.execute" && r.id == "w") ++executed;
        return real_router(std::move(r), c);
      },
      10s);
  // The long lane's every thread held.
  for (int i = 0; i < 64; ++i) {
    server.write_line(R"({"id":"h)" + std::to_string(i) + R"(","method":"tool.execute","params":{}})");
  }
  server.write_line(R"({"id":"w","method":"tool.execute","params":{}})");
  server.write_line(R"({"id":"c","method":"request.cancel","params":{"target_id":"w"}})");
  EXPECT_EQ(read_two_sorted(server),
            (std::vector<std::string>{R"({"id":"c","result":"cancelled"})",
                                      R"({"id":"w","error":{"code":-3,"message":"request cancelled"}})"}));
  // Gone from the table: a second cancel finds nothing.
  server.write_line(R"({"id":"c2","method":"request.cancel","params":{"target_id":"w"}})");
  EXPECT_EQ(server.read_line(), R"({"id":"c2","error":{"code":-2,"message":"no active request with id: w"}})");
  gate.cancel();
  for (int i = 0; i < 64; ++i) {
    auto line = server.read_line(10s);
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(line->starts_with(R"({"id":"h)")) << *line;
  }
  server.write_line(R"({"id":"p","method":"ping"})");
  EXPECT_EQ(server.read_line(), R"({"id":"p","result":"pong"})");
  EXPECT_EQ(executed.load(), 0);
}

// A burst of reader-thread answers mixed with task answers: every request is
// answered exactly once, and the reader's own answers keep input order.
TEST(StdioServer, ABurstOfMixedRequestsIsAnsweredOnceEach) {
  InProcessServer server(real_router, 5s);
  constexpr int kLines = 400;
  std::string burst;
  for (int i = 0; i < kLines; ++i) {
    const char* method = i % 4 == 3 ? "config.nope" : "ping";
    burst += R"({"id":")" + std::to_string(i) + R"(","method":")" + method + "\"}";
    if (i + 1 < kLines) burst += "\n";
  }
  server.write_line(burst);
  std::vector<int> pongs;
  std::set<std::string> others;
  for (int i = 0; i < kLines; ++i) {
    auto line = server.read_line();
    ASSERT_TRUE(line.has_value()) << "after " << i << " answers";
    if (line->ends_with(R"(","result":"pong"})")) {
      pongs.push_back(std::stoi(line->substr(7)));
    } else {
      others.insert(*line);
    }
  }
  EXPECT_EQ(pongs.size(), 300u);
  EXPECT_TRUE(std::is_sorted(pongs.begin(), pongs.end()));
  EXPECT_EQ(others.size(), 100u);
  EXPECT_EQ(server.read_line(100ms), std::nullopt);
}

TEST(StdioServer, ARequestTaskThatThrowsAnswersInternalError) {
  InProcessServer server([](Request, const handler::RouterContext&) -> Response { throw std::runtime_error("boom"); },
                         5s);
  server.write_line(R"({"id":"x","method":"anything"})");
  EXPECT_EQ(server.read_line(), R"({"id":"x","error":{"code":-3,"message":"internal error: boom"}})");
  server.write_line(R"({"id":"y","method":"anything"})");
  EXPECT_EQ(server.read_line(), R"({"id":"y","error":{"code":-3,"message":"internal error: boom"}})");
}

TEST(StdioServer, ALineThatIsNotUtf8EndsReadingLikeEndOfInput) {
  InProcessServer server(real_router, 5s);
  server.write_line(R"({"id":"1","method":"ping"})");
  server.write_line("\xff\xfe");
  server.write_line(R"({"id":"2","method":"ping"})");
  // The input stays open: the server stops on its own.
  auto report = server.finished(5s);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(server.read_line(1s), R"({"id":"1","result":"pong"})");
  EXPECT_EQ(server.read_line(200ms), std::nullopt);
}

// Two servers in one process, each with its own services: neither sees the
// other's state. Each one's file system fails the reads of the session file
// with its own error, so each answer shows whose services served it.
TEST(StdioServer, TwoServersInOneProcessKeepTheirOwnServices) {
  testing::TempDir dir;
  const auto sessions = dir.path() / "sessions";
  testing::FaultyFileSystem fs_a;
  testing::FaultyFileSystem fs_b;
  fs_a.fail_reads_of(sessions / "s.jsonl", EIO);
  fs_b.fail_reads_of(sessions / "s.jsonl", EACCES);
  auto services_on = [](base::FileSystem* fs) {
    return [fs](protocol::LineSender out) { return Services::for_server(std::move(out), {.fs = fs}); };
  };
  InProcessServer a(real_router, 5s, services_on(&fs_a));
  InProcessServer b(real_router, 5s, services_on(&fs_b));
  a.write_line(R"({"id":"1","method":"permission.set_yolo_mode","params":{"session_id":"s","enabled":true}})");
  EXPECT_EQ(a.read_line(), R"({"id":"1","result":{"enabled":true}})");
  b.write_line(R"({"id":"2","method":"permission.get_yolo_mode","params":{"session_id":"s"}})");
  EXPECT_EQ(b.read_line(), R"({"id":"2","result":{"enabled":false}})");
  a.write_line(R"({"id":"3","method":"permission.get_yolo_mode","params":{"session_id":"s"}})");
  EXPECT_EQ(a.read_line(), R"({"id":"3","result":{"enabled":true}})");

  const std::string compact = base::dump(base::Json{{"id", "c"},
                                                    {"method", "agent.compact"},
                                                    {"params",
                                                     {{"session_id", "s"},
                                                      {"api_key", "k"},
                                                      {"provider_type", "anthropic"},
                                                      {"model", "m"},
                                                      {"sessions_dir", sessions.string()}}}});
  a.write_line(compact);
  b.write_line(compact);
  const std::string file = (sessions / "s.jsonl").string();
  EXPECT_EQ(a.read_line(), R"({"error":{"code":-3,"message":"failed to load session: IO error: cannot read )" + file +
                               R"(: Input/output error"},"id":"c"})");
  EXPECT_EQ(b.read_line(), R"({"error":{"code":-3,"message":"failed to load session: IO error: cannot read )" + file +
                               R"(: Permission denied"},"id":"c"})");
  // The servers end before the file systems they use.
  a.close_input();
  b.close_input();
  ASSERT_TRUE(a.finished(10s));
  ASSERT_TRUE(b.finished(10s));
}

// Holds every removal of a directory tree below `held_below` until released.
class HoldingRemovals final : public base::PosixFileSystem {
 public:
  explicit HoldingRemovals(std::filesystem::path held_below) : held_below_(std::move(held_below)) {}
  base::FsResult<std::uint64_t> remove_all(const std::filesystem::path& path) override {
    if (path.parent_path() == held_below_) {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return base::PosixFileSystem::remove_all(path);
  }
  void wait_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const std::filesystem::path held_below_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

std::size_t advancing(Services& services) {
  auto& set = services.sessions->advancing();
  base::MutexLock lock(set.mutex);
  return set.keys.size();
}

// Two servers on one sessions directory: the deletion one of them is
// advancing (held at its last stage) is pending in its own registry only, so
// the other one's request for the same deletion goes ahead on its own.
TEST(StdioServer, TwoServersOnOneDirectoryShareNoPendingDeletion) {
  testing::TempDir dir;
  const auto sessions = dir.path() / "S";
  const auto images = dir.path() / "I";
  std::filesystem::create_directories(sessions);
  std::filesystem::create_directories(images / "s");
  std::ofstream(sessions / "s.jsonl") << R"({"role":"user","content":"hi"})" << '\n';
  std::ofstream(images / "s" / "a.png") << "png";

  HoldingRemovals held_fs(images);
  // Each server makes its services on its own thread and hands them over.
  std::promise<std::shared_ptr<Services>> made_a;
  std::promise<std::shared_ptr<Services>> made_b;
  auto keep = [](std::promise<std::shared_ptr<Services>>& made, base::FileSystem* fs) {
    return [&made, fs](protocol::LineSender out) {
      auto services = Services::for_server(std::move(out), {.fs = fs});
      made.set_value(services);
      return services;
    };
  };
  InProcessServer a(real_router, 5s, keep(made_a, &held_fs));
  InProcessServer b(real_router, 5s, keep(made_b, nullptr));
  const std::shared_ptr<Services> services_a = made_a.get_future().get();
  const std::shared_ptr<Services> services_b = made_b.get_future().get();
  // A failed assertion must not leave the removal held past the servers.
  struct ReleaseAtEnd {
    HoldingRemovals& fs;
    ~ReleaseAtEnd() { fs.release(); }
  } release_at_end{held_fs};
  const std::string intent = base::dump(base::Json{
      {"id", "d"},
      {"method", "session.delete-intent"},
      {"params", {{"session_ids", {"s"}}, {"sessions_dir", sessions.string()}, {"images_dir", images.string()}}}});

  a.write_line(intent);
  ASSERT_TRUE(a.read_line());
  held_fs.wait_held();
  EXPECT_EQ(advancing(*services_a), 1u);
  EXPECT_EQ(advancing(*services_b), 0u);
  EXPECT_FALSE(std::filesystem::exists(sessions / "s.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(images / "s"));

  b.write_line(intent);
  ASSERT_TRUE(b.read_line());
  ASSERT_TRUE(services_b->sessions->wait_idle(std::chrono::seconds(30)));
  EXPECT_FALSE(std::filesystem::exists(images / "s"));
  EXPECT_EQ(advancing(*services_a), 1u);

  held_fs.release();
  ASSERT_TRUE(services_a->sessions->wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(advancing(*services_a), 0u);
  a.close_input();
  b.close_input();
  ASSERT_TRUE(a.finished(10s));
  ASSERT_TRUE(b.finished(10s));
}

// The streaming methods are the rows without a handler; a cancel reaches
// those whose row says so.
TEST(StdioMethods, StreamingAndCancellableSets) {
  auto is_streaming_method = [](std::string_view m) { return handler::method_row(m).handle == nullptr; };
  auto is_cancellable_method = [](std::string_view m) {
    return handler::method_row(m).cancel == handler::Cancel::kReached;
  };
  for (const char* m : {"agent.chat", "agent.start", "agent.compact", "agent.", "agent.nope"}) {
    EXPECT_TRUE(is_streaming_method(m)) << m;
  }
  for (const char* m : {"agent", "Agent.chat", "session.append"}) {
    EXPECT_FALSE(is_streaming_method(m)) << m;
  }
  for (const char* m : {"ocr.check",
                        "ocr.install",
                        "ocr.recognize",
                        "tool.execute",
                        "images.save",
                        "images.delete-conversation",
                        "session.append",
                        "session.append-all",
                        "session.delete",
                        "session.delete-intent",
                        "session.delete-message",
                        "session.edit-message",
                        "session.save-compaction",
                        "session.backfill-record-ids",
                        "weixin.poll-live-once",
                        "config.set-language",
                        "config.save",
                        "hooks.trust",
                        "hooks.set-enabled",
                        "agent.chat",
                        "agent.compact"}) {
    EXPECT_TRUE(is_cancellable_method(m)) << m;
  }
  for (const char* m : {"ocr.status", "tool.list", "session.list", "ping", "weixin.send-text-live", "config.load"}) {
    EXPECT_FALSE(is_cancellable_method(m)) << m;
  }
}

// ---- Through the real binary -------------------------------------------------

class StdioBinary : public ::testing::Test {
 protected:
  testing::RunResult rq(const std::vector<std::string>& lines, const testing::EnvChanges& env = {}) {
    return box_.run(lines, env);
  }
  testing::Sandbox box_;
};

TEST_F(StdioBinary, AnswersPingAndVersion) {
  auto r = rq({R"({"id":"1","method":"ping","params":{"x":1}})"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{R"({"id":"1","result":"pong"})"});
  r = rq({R"({"method":"version"})"});
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{R"({"id":null,"result":"0.2.1"})"});
}

// libcurl, libcrypto and libidn2 are loaded by the first request that needs
// them: a process that has only answered "ping" maps none of them.
TEST_F(StdioBinary, APingOnlyProcessLoadsNeitherTheHttpNorTheCryptoLibrary) {
  auto child = testing::Child::start(box_.spec());
  ASSERT_TRUE(child.has_value()) << child.error();
  (*child)->write_line(R"({"id":"1","method":"ping"})");
  EXPECT_EQ((*child)->read_line(), R"({"id":"1","result":"pong"})");
  std::ifstream maps("/proc/" + std::to_string((*child)->pid()) + "/maps");
  std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("vantorel"), std::string::npos);  // the file was read
  EXPECT_EQ(all.find("libcurl"), std::string::npos);
  EXPECT_EQ(all.find("libcrypto"), std::string::npos);
  EXPECT_EQ(all.find("libidn2"), std::string::npos);
  (*child)->close_stdin();
  EXPECT_EQ((*child)->wait(), 0);
}

// A bad line is answered with the id it was read with (null when it had
// none that could be read), and a blank line not at all.
TEST_F(StdioBinary, BadLinesAreAnsweredWithTheirIdAndBlankLinesNotAtAll) {
  auto r = rq({R"({"id":7,"method":"ping"})", "", "   \t", R"({"id":"7"})", "nope", R"({"id":"8","method":"ping"})"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.stdout_lines.size(), 4u);
  const char* ids[] = {"null", R"("7")", "null"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(r.stdout_lines[i].starts_with(R"({"id":)" + std::string(ids[i]) +
                                              R"(,"error":{"code":-2,"message":"invalid JSON: )"))
        << r.stdout_lines[i];
  }
  EXPECT_EQ(r.stdout_lines[3], R"({"id":"8","result":"pong"})");
}

// Every road by which the reader refuses a line, each with the id read and
// without: a fault the JSON reader finds (after the id, the id read from
// the line's start) and one found in a line that parsed (the id read
// wherever it stands). A host matches answers by id, so an id that was read
// is never answered as null.
TEST_F(StdioBinary, ARefusedLineIsAnsweredWithTheIdItWasReadWith) {
  const std::string method_over(base::kMaxNameBytes + 1, 'm');
  struct Fault {
    std::string what;
    std::string object_rest;  // after `{` and the members before it
    std::string array_rest;   // after `[` and the id; empty: no such fault in that form
    bool parses;              // the line is JSON: its id is read wherever it stands
  } faults[] = {
      {"a syntax error", R"("method":"ping",})", R"("ping",])", false},
      {"a line cut short", R"("method":"pi)", R"("pi)", false},
      {"a NUL byte", std::string(R"("method":"ping)") + '\0' + R"("})", std::string(R"("ping)") + '\0' + R"("])",
       false},
      {"nesting too deep", R"("method":"ping","params":)" + std::string(600, '[') + std::string(600, ']') + "}",
       R"("ping",)" + std::string(600, '[') + std::string(600, ']') + "]", false},
      {"a duplicate member", R"("method":"ping","method":"ping"})", "", false},
      {"no method", R"("params":{}})", "", true},
      {"a method that is no string", R"("method":5})", "5]", true},
      {"a method past its bound", R"("method":")" + method_over + R"("})", R"(")" + method_over + R"("])", true},
      {"too many members", "", R"("ping",{},1])", true},
  };
  struct Line {
    std::string text;
    std::string id;  // as answered
    std::string what;
  };
  std::vector<Line> lines;
  for (const Fault& f : faults) {
    if (!f.object_rest.empty()) {
      lines.push_back({R"({"id":"k",)" + f.object_rest, R"("k")", f.what + ", id first"});
      lines.push_back(
          {" \t{ \"id\" : \"k\\u00e9\\\"\" ," + f.object_rest, R"("ké\"")", f.what + ", id spaced, escaped"});
      lines.push_back({"{" + f.object_rest, "null", f.what + ", no id"});
      lines.push_back({R"({"id":7,)" + f.object_rest, "null", f.what + ", id no string"});
      // The id after the fault: read when the line parsed.
      std::string after = f.object_rest;
      after.insert(after.rfind('}') == std::string::npos ? after.size() : after.rfind('}'), R"(,"id":"z")");
      if (f.parses) lines.push_back({"{" + after, R"("z")", f.what + ", id last"});
    }
    if (!f.array_rest.empty()) {
      lines.push_back({R"(["k",)" + f.array_rest, R"("k")", f.what + ", positional"});
      lines.push_back({R"([null,)" + f.array_rest, "null", f.what + ", positional, null id"});
    }
  }
  std::vector<std::string> sent;
  for (const Line& line : lines) sent.push_back(line.text);
  sent.push_back(R"({"id":"last","method":"ping"})");
  auto r = rq(sent);
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  ASSERT_EQ(r.stdout_lines.size(), sent.size()) << r.stderr_text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].what);
    const std::string& out = r.stdout_lines[i];
    const std::string start = R"({"id":)" + lines[i].id + R"(,"error":{"code":-2,"message":"invalid JSON: )";
    EXPECT_TRUE(out.starts_with(start)) << out.substr(0, 200);
  }
  EXPECT_EQ(r.stdout_lines.back(), R"({"id":"last","result":"pong"})");
}

TEST_F(StdioBinary, UnknownMethodsAreAnsweredByTheRouter) {
  auto r = rq({R"({"id":"4","method":"Ping"})", R"({"id":"6","method":"permission.other"})"});
  std::sort(r.stdout_lines.begin(), r.stdout_lines.end());
  EXPECT_EQ(r.stdout_lines, (std::vector<std::string>{
                                R"({"id":"4","error":{"code":-1,"message":"unknown method: Ping"}})",
                                R"({"id":"6","error":{"code":-1,"message":"unknown method: permission.other"}})"}));
}

TEST_F(StdioBinary, BuiltInMethodsAnswerInInputOrder) {
  auto r =
      rq({R"({"id":"2","method":"request.cancel","params":{"target_id":"zz"}})",
          R"({"id":"4","method":"agent.cancel","params":{"target_id":"zz"}})", R"({"id":"5","method":"tool.respond"})",
          R"({"id":"7","method":"tool.respond","params":{"request_id":"toolrpc-1","result":{"content":[]}}})",
          R"({"id":"8","method":"tool.update","params":{"request_id":"toolrpc-1"}})"});
  EXPECT_EQ(r.stdout_lines, (std::vector<std::string>{
                                R"({"id":"2","error":{"code":-2,"message":"no active request with id: zz"}})",
                                R"({"id":"4","error":{"code":-2,"message":"no active agent with id: zz"}})",
                                R"({"id":"5","error":{"code":-2,"message":"missing params"}})",
                                R"({"id":"7","error":{"code":-2,"message":"unknown tool RPC request: toolrpc-1"}})",
                                R"({"id":"8","error":{"code":-2,"message":"invalid tool.update params"}})",
                            }));
}

TEST_F(StdioBinary, AgentMethodsRunAsStreamingTasks) {
  auto r = rq({R"({"id":"u","method":"agent.nope"})"});
  EXPECT_EQ(r.stdout_lines,
            std::vector<std::string>{R"({"error":{"code":-1,"message":"unknown agent method: agent.nope"},"id":"u"})"});
  r = rq({R"({"method":"agent."})"});
  EXPECT_EQ(r.stdout_lines,
            std::vector<std::string>{R"({"error":{"code":-1,"message":"unknown agent method: agent."},"id":null})"});
  // A chat without params is refused before anything runs.
  r = rq({R"({"id":"c","method":"agent.chat"})"});
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{R"({"error":{"code":-2,"message":"missing params"},"id":"c"})"});
}

// A line of a megabyte is read as written: a string full of escapes comes
// back in the answer as it was sent, many small objects are read, and a
// fault at the end of such a line is described as in a short one.
TEST_F(StdioBinary, AMegabyteOfParamsIsReadAsWritten) {
  std::string text = "start";
  while (text.size() < 1024 * 1024) text += " a \"quoted\" \\ path\tand \xC3\xA9 \xF0\x9F\x98\x80 \x01\nnext";
  text += " end";
  const std::string escaped = base::dump(base::Json(text));
  std::string objects;
  for (int i = 0; objects.size() < 1024 * 1024; ++i) {
    if (!objects.empty()) objects += ',';
    objects += R"({"n":)" + std::to_string(i) + R"(,"k":"v","ok":true})";
  }
  const std::string repeated = R"({"id":"d","method":"ping","params":{"s":)" + escaped + R"(,"k":1,"k":2}})";
  auto r = rq({R"({"id":"b","method":"weixin.plan-batch","params":{"entry":{"text":)" + escaped +
                   R"(,"has_media":false,"message_id":"m1","is_new_conv":false}}})",
               R"({"id":"o","method":"ping","params":{"items":[)" + objects + "]}}", repeated});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  ASSERT_EQ(r.stdout_lines.size(), 3u) << r.stderr_text;
  // A line this long answered from itself alone is answered off the reader,
  // so its answer may come after the others.
  std::vector<std::string> lines = r.stdout_lines;
  auto weixin =
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with(R"({"id":"b")"); });
  ASSERT_NE(weixin, lines.end());
  EXPECT_EQ(*weixin, R"({"id":"b","result":{"action":"schedule_flush","delay_ms":600,)"
                     R"("emit_pending_media":false,"state":{"has_media":false,"is_new_conv":false,)"
                     R"("message_ids":["m1"],"text":)" +
                         escaped + "}}}");
  lines.erase(weixin);
  EXPECT_EQ(lines[0], R"({"id":"o","result":"pong"})");
  // Past the second key's closing quote.
  const std::size_t column = repeated.rfind(R"("k")") + 3;
  EXPECT_EQ(lines[1], R"({"id":"d","error":{"code":-2,"message":"invalid JSON: duplicate key `k` at line 1 column )" +
                          std::to_string(column) + R"("}})");
}

// The Weixin steps that work from their parameters alone are answered where
// "ping" is, without a thread hand-over: a burst of them mixed with pings is
// answered in input order, each as before.
TEST_F(StdioBinary, PureWeixinStepsAreAnsweredInInputOrderBesidePing) {
  const std::string plan_batch =
      R"(","method":"weixin.plan-batch","params":{"entry":{"text":"hi","has_media":false,"message_id":"m1",)"
      R"("is_new_conv":false}}})";
  const std::string planned = R"(,"result":{"action":"schedule_flush","delay_ms":600,"emit_pending_media":false,)"
                              R"("state":{"has_media":false,"is_new_conv":false,"message_ids":["m1"],"text":"hi"}}})";
  const std::string poll_once = R"(","method":"weixin.poll-once","params":{"response":{},"state":)"
                                R"({"status":"connected","cursor":"c1","timeout_ms":1000,"consecutive_failures":4}}})";
  const std::string polled =
      R"(,"result":{"events":[{"action":"idle","consecutive_failures":0,"cursor":"c1",)"
      R"("kind":"status_changed","message":null,"status":"connected","timeout_ms":1000}],)"
      R"("state":{"consecutive_failures":0,"cursor":"c1","status":"connected","timeout_ms":1000}}})";
  std::vector<std::string> lines;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const std::string id = R"({"id":")" + std::to_string(i) + '"';
    switch (i % 3) {
      case 0:
        lines.push_back(id + R"(,"method":"ping"})");
        expected.push_back(id + R"(,"result":"pong"})");
        break;
      case 1:
        lines.push_back(R"({"id":")" + std::to_string(i) + plan_batch);
        expected.push_back(id + planned);
        break;
      default:
        lines.push_back(R"({"id":")" + std::to_string(i) + poll_once);
        expected.push_back(id + polled);
        break;
    }
  }
  auto r = rq(lines);
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_lines, expected);
}

TEST_F(StdioBinary, LogLinesNameNoModuleAndAnUnknownModuleSilencesNothing) {
  for (const char* filter : {"info", "nosuchmodule=debug"}) {
    SCOPED_TRACE(filter);
    auto r = rq({R"({"id":"1","method":"ping"})"}, {{"VANTOREL_LOG", filter}, {"NO_COLOR", "1"}});
    EXPECT_EQ(r.status, 0);
    // The start line is INFO: ERROR lines pass the same filter.
    auto at = r.stderr_text.find("stdio starting");
    ASSERT_NE(at, std::string::npos) << r.stderr_text;
    auto begin = r.stderr_text.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    // Time stamp and level, then the message itself.
    EXPECT_TRUE(r.stderr_text.substr(begin, at - begin).ends_with(" info ")) << r.stderr_text;
    EXPECT_EQ(r.stderr_text.find("core::"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(r.stderr_text.find("vantorel_core"), std::string::npos) << r.stderr_text;
  }
}

TEST_F(StdioBinary, DebugLogGoesToStderrAndStdoutCarriesOnlyProtocolLines) {
  auto r = rq({R"({"id":"1","method":"ping"})", "garbage", R"({"id":"2","method":"config.x"})"},
              {{"VANTOREL_LOG", "debug"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.stderr_text.find("stdio starting"), std::string::npos) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("vantorel"), std::string::npos);
  EXPECT_NE(r.stderr_text.find("0.2.1"), std::string::npos);
  EXPECT_NE(r.stderr_text.find("request received"), std::string::npos);
  EXPECT_NE(r.stderr_text.find("stdin EOF"), std::string::npos);
  ASSERT_EQ(r.stdout_lines.size(), 3u);
  for (const auto& line : r.stdout_lines) {
    auto value = base::parse_strict(line);
    ASSERT_TRUE(value.has_value()) << line;
    EXPECT_TRUE(value->is_object() && value->contains("id")) << line;
  }
}

}  // namespace
}  // namespace vantorel::core::stdio
