// A cancelled request that waits never starts. For every row of the
// router's table that a cancel reaches, the request waits for a thread of
// its lane (the lane full of requests that wait for their own cancel) or,
// where its row takes locks, for a lock another holder has; it is then
// cancelled by "request.cancel", by "agent.cancel" where that reaches it,
// and, for a run, by the end of the input. Every time it is answered once with its
// cancelled ending, and its handler is never called. In process, with an
// injected route that records every request it is handed.

#include <chrono>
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

// The rows a cancel reaches that are not answered on the reader: those
// whose row says so, and every "agent." one.
std::vector<std::string> cancellable_rows() {
  std::vector<std::string> rows;
  for (const handler::MethodRow& row : handler::method_rows()) {
    if (row.lane == handler::Lane::kReader) continue;
    if (row.cancel == handler::Cancel::kReached || row.handle == nullptr) rows.emplace_back(row.name);
  }
  return rows;
}

// The ids of every request a handler was handed.
struct Started {
  base::Mutex mutex;
  std::set<std::string> ids VANTOREL_GUARDED_BY(mutex);

  void add(const std::optional<std::string>& id) {
    base::MutexLock lock(mutex);
    ids.insert(id.value_or("<none>"));
  }
  bool contains(const std::string& id) {
    base::MutexLock lock(mutex);
    return ids.contains(id);
  }
  // Waits until `count` requests were handed to their handlers.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      {
        base::MutexLock lock(mutex);
        if (ids.size() >= count) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

// Handlers that do no work of their rows: each records its request, and one
// a cancel reaches waits for it.
ServerWiringOptions recording_wiring(const std::shared_ptr<Started>& started) {
  ServerWiringOptions wiring;
  wiring.shutdown_wait = 300ms;
  wiring.route = [started](Request request, const handler::RouterContext& context) {
    started->add(request.id);
    if (context.cancel) context.cancel->wait();
    return Response::err(request.id, kFailed, handler::kRequestCancelled);
  };
  wiring.route_streaming = [started](Request request, const handler::RouterContext& context) {
    started->add(request.id);
    if (context.cancel) context.cancel->wait();
    protocol::send_error_response(context.output, request.id, kFailed, "stopped");
  };
  return wiring;
}

enum class Wait { kThread, kLock };
enum class Ending { kRequestCancel, kAgentCancel, kEndOfInput };

const char* name_of(Wait wait) { return wait == Wait::kThread ? "a thread" : "a lock"; }
const char* name_of(Ending ending) {
  switch (ending) {
    case Ending::kRequestCancel: return "request.cancel";
    case Ending::kAgentCancel: return "agent.cancel";
    case Ending::kEndOfInput: return "the end of the input";
  }
  return "";
}

class EveryWaitingRow : public ::testing::TestWithParam<std::string> {
 protected:
  const handler::MethodRow& row() const { return handler::method_row(GetParam()); }

  // Fills the lane `row` runs in with requests that wait for their cancel:
  // runs for the long lane (the end of the input ends them, freeing their
  // threads at once), saves of an image for the quick one (the end of the
  // server ends them).
  // Returns once every one of them runs.
  void fill_lane(InProcessServer& server, Started& started) {
    const std::size_t threads = row().lane == handler::Lane::kLong ? kMaxLongTasks : kMaxQuickTasks;
    if (row().lane == handler::Lane::kLong) {
      for (std::size_t i = 0; i < kMaxLongTasks; ++i) {
        Json run = request_taking_the_held_locks(handler::method_row("agent.chat"), home_, "h" + std::to_string(i));
        run["params"]["session_id"] = "filler" + std::to_string(i);
        server.write_line(base::dump(run));
      }
    } else {
      for (std::size_t i = 0; i < kMaxQuickTasks; ++i) {
        server.write_line(R"({"id":"h)" + std::to_string(i) + R"(","method":"images.save","params":{}})");
      }
    }
    ASSERT_TRUE(started.wait_for(threads, 60s));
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

TEST_P(EveryWaitingRow, ACancelledOneNeverStartsAndIsAnsweredAtOnce) {
  std::vector<Wait> waits = {Wait::kThread};
  if (row().locks != handler::Locks::kNone) waits.push_back(Wait::kLock);
  // The end of the input cancels the runs; every other request sent before
  // it is still served.
  std::vector<Ending> endings = {Ending::kRequestCancel};
  if (row().handle == nullptr) endings.push_back(Ending::kAgentCancel);
  if (is_run(row())) endings.push_back(Ending::kEndOfInput);
  for (Wait wait : waits) {
    for (Ending ending : endings) {
      SCOPED_TRACE(std::string("waiting for ") + name_of(wait) + ", ended by " + name_of(ending));
      auto started = std::make_shared<Started>();
      std::optional<HeldLock> session_lock, tombstones_lock, config_lock;
      if (wait == Wait::kLock) {
        session_lock.emplace(home_.session_file());
        tombstones_lock.emplace(home_.sessions.path() / ".delete-tombstones" / ".rewrite.lock");
        config_lock.emplace(home_.home.path() / "config.toml.lock");
      }
      InProcessServer server(recording_wiring(started));
      if (wait == Wait::kThread) {
        ASSERT_NO_FATAL_FAILURE(fill_lane(server, *started));
      }
      server.write_line(base::dump(request_taking_the_held_locks(row(), home_, "m")));
      // Read by now: the reader answers in input order.
      server.write_line(R"({"id":"p","method":"ping"})");
      while (auto line = server.read_line(10s)) {
        if (*line == R"({"id":"p","result":"pong"})") break;
      }
      switch (ending) {
        case Ending::kRequestCancel:
        case Ending::kAgentCancel: {
          const std::string method = ending == Ending::kAgentCancel ? "agent.cancel" : "request.cancel";
          server.write_line(R"({"id":"c","method":")" + method + R"(","params":{"target_id":"m"}})");
          auto took = until_cancelled(server, "m", 10s);
          ASSERT_TRUE(took) << "never answered";
          EXPECT_LT(*took, 1s);
          server.close_input();
          break;
        }
        case Ending::kEndOfInput: {
          server.close_input();
          // Within the wait for what still runs, and the graces after it.
          ASSERT_TRUE(until_cancelled(server, "m", 10s)) << "never answered";
          break;
        }
      }
      auto report = server.finished(15s);
      ASSERT_TRUE(report);
      EXPECT_FALSE(report->leftover);
      EXPECT_FALSE(started->contains("m"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EveryWaitingRow, ::testing::ValuesIn(cancellable_rows()), row_test_name);

}  // namespace vantorel::core::stdio::waiting_cancel_test
