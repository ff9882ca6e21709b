// A request that waits, for a thread of its lane (the lane full of
// requests that wait for their own cancel) or, where its row takes locks,
// for a lock another holder has, for every row of the router's table that
// is not answered on the reader:
// - cancelled by "request.cancel", or "agent.cancel" where that reaches it,
//   it never starts and is answered once with its cancelled ending;
// - at the end of the input a long one never starts either and is answered
//   the same way, while a quick one (short by construction) runs once its
//   lane moves, and is answered by its handler;
// - requests waiting for a thread start in the order they came, those that
//   first waited for the lock watch among them.
// In process, with an injected route that records every request it is
// handed.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/mutex.h"
#include "core/handler/cancelable.h"
#include "core/router.h"
#include "core/stdio/lanes.h"
#include "core/stdio/server.h"
#include "core/tests/held_locks.h"
#include "core/tests/in_process_server.h"
#include "protocol/event.h"

namespace vantorel::core::stdio::waiting_cancel_test {

using namespace std::chrono_literals;
using namespace held_locks;
using base::Json;
using Clock = std::chrono::steady_clock;

// The rows whose requests are not answered on the reader: each waits in
// its lane.
std::vector<std::string> waiting_rows() {
  std::vector<std::string> rows;
  for (const handler::MethodRow& row : handler::method_rows()) {
    if (row.lane != handler::Lane::kReader) rows.emplace_back(row.name);
  }
  return rows;
}

// Those of them a cancel reaches: those whose row says so, and every
// "agent." one.
std::vector<std::string> cancellable_rows() {
  std::vector<std::string> rows;
  for (const std::string& name : waiting_rows()) {
    const handler::MethodRow& row = handler::method_row(name);
    if (row.cancel == handler::Cancel::kReached || row.handle == nullptr) rows.push_back(name);
  }
  return rows;
}

// The ids of every request a handler was handed, in the order it was handed
// them, and of every request handed to its lane.
struct Started {
  base::Mutex mutex;
  std::vector<std::string> order VANTOREL_GUARDED_BY(mutex);
  std::set<std::string> queued VANTOREL_GUARDED_BY(mutex);
  // Lets the requests that fill a lane go without a cancel.
  base::CancellationToken release;

  void add(const std::optional<std::string>& id) {
    base::MutexLock lock(mutex);
    order.push_back(id.value_or("<none>"));
  }
  void add_queued(const std::optional<std::string>& id) {
    base::MutexLock lock(mutex);
    queued.insert(id.value_or("<none>"));
  }
  bool contains(const std::string& id) {
    base::MutexLock lock(mutex);
    return std::find(order.begin(), order.end(), id) != order.end();
  }
  std::vector<std::string> started_with(char prefix) {
    base::MutexLock lock(mutex);
    std::vector<std::string> ids;
    for (const std::string& id : order) {
      if (id.starts_with(prefix)) ids.push_back(id);
    }
    return ids;
  }
  // Waits until `done` holds (checked under the mutex, which `done` asserts
  // for the thread-safety analysis), at most `timeout`.
  template <typename Done>
  bool wait_until(const Done& done, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      {
        base::MutexLock lock(mutex);
        if (done()) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Waits until `count` requests were handed to their handlers.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
          mutex.assert_held();
          return order.size() >= count;
        },
        timeout);
  }
};

// Holds a request that fills a lane until its cancel or the release.
void hold(const Started& started, const handler::RouterContext& context) {
  while (!started.release.is_cancelled() && !(context.cancel && context.cancel->is_cancelled())) {
    if (context.cancel) {
      context.cancel->wait_for(5ms);
    } else {
      started.release.wait_for(5ms);
    }
  }
}

// Handlers that do no work of their rows: each records its request. The
// requests that fill a lane ("h…") wait for their cancel or the release;
// every other one is answered at once, "ran".
ServerWiringOptions recording_wiring(const std::shared_ptr<Started>& started) {
  ServerWiringOptions wiring;
  wiring.shutdown_wait = 300ms;
  wiring.route = [started](Request request, const handler::RouterContext& context) {
    started->add(request.id);
    if (!request.id || !request.id->starts_with("h")) return Response::ok(request.id, "ran");
    hold(*started, context);
    return Response::err(request.id, kFailed, handler::kRequestCancelled);
  };
  wiring.route_streaming = [started](Request request, const handler::RouterContext& context) {
    started->add(request.id);
    if (!request.id || !request.id->starts_with("h")) {
      context.output.send(Response::ok(request.id, "ran").to_line());
      return;
    }
    hold(*started, context);
    protocol::send_error_response(context.output, request.id, kFailed, "stopped");
  };
  wiring.on_queued = [started](const std::optional<std::string>& id) { started->add_queued(id); };
  return wiring;
}

// Fills `lane` with requests that wait for their cancel: runs for the long
// lane (the end of the input ends them, freeing their threads at once),
// saves of an image for the quick one (the end of the server ends them, or
// the release). Returns once every one of them runs.
void fill_lane(handler::Lane lane, InProcessServer& server, Started& started, const LockedHome& home) {
  const std::size_t threads = lane == handler::Lane::kLong ? kMaxLongTasks : kMaxQuickTasks;
  for (std::size_t i = 0; i < threads; ++i) {
    if (lane == handler::Lane::kLong) {
      Json run = request_taking_the_held_locks(handler::method_row("agent.chat"), home, "h" + std::to_string(i));
      run["params"]["session_id"] = "filler" + std::to_string(i);
      server.write_line(base::dump(run));
    } else {
      server.write_line(R"({"id":"h)" + std::to_string(i) + R"(","method":"images.save","params":{}})");
    }
  }
  ASSERT_TRUE(started.wait_for(threads, 60s));
}

// Reads up to the pong of a ping: every line before it has been read.
// The lines read on the way.
std::vector<std::string> read_up_to_a_ping(InProcessServer& server) {
  std::vector<std::string> lines;
  server.write_line(R"({"id":"p","method":"ping"})");
  while (auto line = server.read_line(10s)) {
    if (*line == R"({"id":"p","result":"pong"})") return lines;
    lines.push_back(*line);
  }
  ADD_FAILURE() << "no pong";
  return lines;
}

enum class Wait { kThread, kLock };
enum class Ending { kRequestCancel, kAgentCancel };

const char* name_of(Wait wait) { return wait == Wait::kThread ? "a thread" : "a lock"; }
const char* name_of(Ending ending) {
  switch (ending) {
    case Ending::kRequestCancel: return "request.cancel";
    case Ending::kAgentCancel: return "agent.cancel";
  }
  return "";
}

// Every lock a row may take, held by another holder while this lives (when
// `hold`).
struct LocksHeld {
  LocksHeld(const LockedHome& home, bool hold) {
    if (!hold) return;
    session.emplace(home.session_file());
    tombstones.emplace(home.sessions.path() / ".delete-tombstones" / ".rewrite.lock");
    config.emplace(home.home.path() / "config.toml.lock");
  }
  std::optional<HeldLock> session, tombstones, config;
};

class EveryWaitingRow : public ::testing::TestWithParam<std::string> {
 protected:
  const handler::MethodRow& row() const { return handler::method_row(GetParam()); }

  // What a request of the row waits for: a thread, and a lock where its row
  // takes one.
  std::vector<Wait> waits() const {
    if (row().locks == handler::Locks::kNone) return {Wait::kThread};
    return {Wait::kThread, Wait::kLock};
  }

  void fill_lane(InProcessServer& server, Started& started) {
    const handler::Lane lane = row().lane == handler::Lane::kLong ? handler::Lane::kLong : handler::Lane::kQuick;
    waiting_cancel_test::fill_lane(lane, server, started, home_);
  }

  // Reads until `id` is ended as a cancelled request; the time it took.
  std::optional<Clock::duration> until_cancelled(InProcessServer& server, const std::string& id,
                                                 std::chrono::milliseconds timeout) {
    const auto from = Clock::now();
    while (Clock::now() - from < timeout) {
      auto line = server.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
      if (!line) return std::nullopt;
      if (line->find(R"("id":")" + id + '"') != std::string::npos) {
        EXPECT_FALSE(line->find("stopped") != std::string::npos) << *line;
        if (ends_cancelled(*line, id, is_run(row()))) return Clock::now() - from;
      }
    }
    return std::nullopt;
  }

  LockedHome home_;
};

// The rows a cancel reaches.
class EveryCancellableRow : public EveryWaitingRow {};

TEST_P(EveryCancellableRow, ACancelledOneNeverStartsAndIsAnsweredAtOnce) {
  std::vector<Ending> endings = {Ending::kRequestCancel};
  if (row().handle == nullptr) endings.push_back(Ending::kAgentCancel);
  for (Wait wait : waits()) {
    for (Ending ending : endings) {
      SCOPED_TRACE(std::string("waiting for ") + name_of(wait) + ", ended by " + name_of(ending));
      auto started = std::make_shared<Started>();
      const LocksHeld held(home_, wait == Wait::kLock);
      InProcessServer server(recording_wiring(started));
      if (wait == Wait::kThread) {
        ASSERT_NO_FATAL_FAILURE(fill_lane(server, *started));
      }
      server.write_line(base::dump(request_taking_the_held_locks(row(), home_, "m")));
      read_up_to_a_ping(server);
      const std::string method = ending == Ending::kAgentCancel ? "agent.cancel" : "request.cancel";
      server.write_line(R"({"id":"c","method":")" + method + R"(","params":{"target_id":"m"}})");
      auto took = until_cancelled(server, "m", 10s);
      ASSERT_TRUE(took) << "never answered";
      EXPECT_LT(*took, 1s);
      server.close_input();
      auto report = server.finished(15s);
      ASSERT_TRUE(report);
      EXPECT_FALSE(report->leftover);
      EXPECT_FALSE(started->contains("m"));
    }
  }
}

// The end of the input: a long request that waits for a thread (the lane
// full of runs, which the end of the input cancels, freeing their threads
// at once) or for a lock another holder has never starts, whatever its
// row, and is answered at once with its cancelled ending; a quick one that
// waits for a thread runs once its lane moves (the lane's requests let go
// after the end) and is answered by its handler.
TEST_P(EveryWaitingRow, AtTheEndOfTheInputALongOneNeverStartsAndAQuickOneRuns) {
  const bool quick = row().lane != handler::Lane::kLong;
  for (Wait wait : waits()) {
    SCOPED_TRACE(std::string("waiting for ") + name_of(wait));
    auto started = std::make_shared<Started>();
    const LocksHeld held(home_, wait == Wait::kLock);
    ServerWiringOptions wiring = recording_wiring(started);
    // Longer than any pause of a loaded machine between the end of the
    // input and the release: the quick lane moves within it.
    wiring.shutdown_wait = 5s;
    InProcessServer server(std::move(wiring));
    if (wait == Wait::kThread) {
      ASSERT_NO_FATAL_FAILURE(fill_lane(server, *started));
    }
    server.write_line(base::dump(request_taking_the_held_locks(row(), home_, "m")));
    const std::vector<std::string> before = read_up_to_a_ping(server);
    if (row().cached && std::any_of(before.begin(), before.end(), [](const std::string& line) {
          return line.find(R"("id":"m")") != std::string::npos;
        })) {
      started->release.cancel();
      GTEST_SKIP() << "a getter answered from what is at hand on the reader: it never waits";
    }
    const auto closed = Clock::now();
    server.close_input();
    if (quick) {
      started->release.cancel();
      bool ran = false;
      while (auto line = server.read_line(10s)) {
        if (*line == R"({"id":"m","result":"ran"})") {
          ran = true;
          break;
        }
        EXPECT_EQ(line->find(R"("id":"m")"), std::string::npos) << *line;
      }
      EXPECT_TRUE(ran);
      EXPECT_TRUE(started->contains("m"));
    } else {
      auto took = until_cancelled(server, "m", 10s);
      ASSERT_TRUE(took) << "never answered";
      // At once: the runs ahead of it end after it was answered.
      EXPECT_LT(Clock::now() - closed, 1s);
      EXPECT_FALSE(started->contains("m"));
    }
    auto report = server.finished(15s);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->leftover);
    EXPECT_EQ(started->contains("m"), quick);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryCancellableRow, ::testing::ValuesIn(cancellable_rows()), row_test_name);
INSTANTIATE_TEST_SUITE_P(Rows, EveryWaitingRow, ::testing::ValuesIn(waiting_rows()), row_test_name);

// The rows of `lane` whose requests wait in it: not a getter answered from
// what is at hand on the reader.
std::vector<const handler::MethodRow*> rows_of(handler::Lane lane) {
  std::vector<const handler::MethodRow*> rows;
  for (const handler::MethodRow& row : handler::method_rows()) {
    const handler::Lane runs_in = row.lane == handler::Lane::kLong ? handler::Lane::kLong : handler::Lane::kQuick;
    if (row.lane != handler::Lane::kReader && runs_in == lane && !row.cached) rows.push_back(&row);
  }
  return rows;
}

class WaitingOrder : public ::testing::TestWithParam<handler::Lane> {};

// With every thread of a lane taken, a request of each row of the lane
// waits, twice (in the table's order, then the other way round, so that
// requests parked with the lock watch first sit between those that take no
// lock); each changes files of its own, so none waits for another's turn.
// One thread comes free: the waiting requests run on it one after another,
// in the order they came.
TEST_P(WaitingOrder, RequestsWaitingForAThreadStartInTheOrderTheyCame) {
  const handler::Lane lane = GetParam();
  auto started = std::make_shared<Started>();
  LockedHome home;
  InProcessServer server(recording_wiring(started));
  ASSERT_NO_FATAL_FAILURE(fill_lane(lane, server, *started, home));
  std::vector<const handler::MethodRow*> rows = rows_of(lane);
  ASSERT_FALSE(rows.empty());
  std::vector<const handler::MethodRow*> both = rows;
  both.insert(both.end(), rows.rbegin(), rows.rend());
  std::vector<std::string> sent;
  for (const handler::MethodRow* row : both) {
    const std::string n = std::to_string(sent.size());
    Json request = request_taking_the_held_locks(*row, home, "w" + n);
    Json& params = request["params"];
    params["session_id"] = "s" + n;
    if (params.contains("session_ids")) params["session_ids"] = Json::array({"s" + n});
    params["sessions_dir"] = (home.sessions.path() / ("d" + n)).string();
    params["config_path"] = (home.home.path() / ("c" + n) / "config.toml").string();
    server.write_line(base::dump(request));
    sent.push_back("w" + n);
  }
  ASSERT_TRUE(started->wait_until(
      [&] {
        started->mutex.assert_held();
        return std::all_of(sent.begin(), sent.end(), [&](const std::string& id) {
          started->mutex.assert_held();
          return started->queued.contains(id);
        });
      },
      30s));
  EXPECT_TRUE(started->started_with('w').empty());
  const std::string cancel = lane == handler::Lane::kLong ? "agent.cancel" : "request.cancel";
  server.write_line(R"({"id":"c","method":")" + cancel + R"(","params":{"target_id":"h0"}})");
  ASSERT_TRUE(started->wait_until(
      [&] {
        started->mutex.assert_held();
        return started->order.size() >= sent.size() + (lane == handler::Lane::kLong ? kMaxLongTasks : kMaxQuickTasks);
      },
      30s));
  EXPECT_EQ(started->started_with('w'), sent);
  started->release.cancel();
  server.close_input();
  auto report = server.finished(15s);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->leftover);
}

INSTANTIATE_TEST_SUITE_P(Lanes, WaitingOrder, ::testing::Values(handler::Lane::kLong, handler::Lane::kQuick),
                         [](const ::testing::TestParamInfo<handler::Lane>& info) {
                           return std::string(info.param == handler::Lane::kLong ? "Long" : "Quick");
                         });

}  // namespace vantorel::core::stdio::waiting_cancel_test
