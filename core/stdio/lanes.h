#pragma once
// The request tasks of one stdio server, in two lanes (see core::handler::Lane
// and the table beside the router). Long requests run at most kMaxLongTasks
// at once and the rest wait in arrival order (a request that first waited
// for a lock takes its place by when it arrived), so a flood of slow requests
// holds a bounded number of threads (the input's backpressure bounds how many
// wait); quick requests have a small pool of their own and never wait behind
// a long one. Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/task_set.h"
#include "base/thread.h"
#include "core/router.h"

namespace vantorel::core::stdio {

// Long requests (agent runs, tool executions, programs, the network) at once.
inline constexpr std::size_t kMaxLongTasks = 64;
// Quick requests at once: their tasks are short by construction, so a few
// threads keep up with any burst.
inline constexpr std::size_t kMaxQuickTasks = 8;

class RequestLanes {
 public:
  // Both lanes start their threads through `start` (empty: the real one).
  explicit RequestLanes(base::ThreadStarter start = {});
  RequestLanes(const RequestLanes&) = delete;
  RequestLanes& operator=(const RequestLanes&) = delete;
  ~RequestLanes() = default;  // waits for every task of both lanes

  // Starts `body` in `lane`, or queues it behind that lane's running tasks,
  // before every waiting task of a later `arrival` (the number the reader
  // gave the request). Throws std::system_error when no thread can be
  // started (see base::TaskSet::spawn). Once the long lane gives up its
  // waiting tasks, `on_given_up` is called instead of queuing one there.
  void spawn(handler::Lane lane, std::uint64_t arrival, std::function<void()> body,
             std::function<void(const std::string&)> on_exception, std::function<void()> on_given_up);
  // From now on nothing waits for a thread of the long lane (the end of the
  // input): the tasks waiting for one now, and each later one that would,
  // never run; their `on_given_up` is called instead (here, or where they
  // are spawned). The quick lane runs whatever it holds.
  void give_up_waiting_long();

  // Tasks running or waiting, in both lanes.
  std::size_t running() const;
  // Waits until no task of either lane runs, at most `timeout` in all on
  // `clock`; true when all finished.
  bool wait_all_for(std::chrono::milliseconds timeout, const base::Clock& clock);
  // Waits for every task, then lets the idle threads go.
  void join_all();

 private:
  base::TaskSet long_;
  base::TaskSet quick_;
};

}  // namespace vantorel::core::stdio
