#pragma once
// The requests that take locks another process may hold (a session file's,
// the tombstones', the one beside the configuration file), in the order
// they arrived. A request enters with the locks it takes and the files it
// changes (core::handler::LockWait) and is parked without a thread; one
// watch starts it (hands it to its lane) once it is first for each of its
// files and its locks are free. A request keeps its turn until it lets go of
// it (LockTurn::release: when it ends), so two requests that change one
// session are applied in the order they arrived. What one look of the
// watch finds free is handed on in the order it arrived, so that its lane,
// which starts the requests waiting for a thread in their order of
// arrival, meets the earliest first.
//
// The watch is a thread of its own, started with the first parked request.
// It alone tries the locks, never under its mutex: a file system slow to
// open or lock a file holds up the watch, never the thread that enters a
// request (the stdio reader) nor the requests that take no lock. It sleeps
// while none is parked; a request that enters first for its files has its
// locks tried at once, and while some wait the watch tries each distinct
// lock once every kLockPoll (a tick costs what the number of distinct files
// costs, not the number of requests). A parked request whose token is
// cancelled starts at once, out of turn and holding no turn, once the
// server says so (wake_cancelled): it was answered already, or it is a run
// that ends without its lock. After a large burst has drained and every
// request of it has ended (the last copy of every turn given out is gone:
// a request's task keeps one until it has freed what it held), the freed
// memory goes back to the system.
// A watch that cannot be started (no thread can be made) parks nothing:
// the request starts at once, keeping its turn, and waits for its locks on
// its own thread, as after stop().
// enter() and stop() are called by the owner's one thread (the reader); the
// rest is thread-safe. stop() (or the destructor) waits for the watch to end.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/cancellation.h"
#include "base/fs.h"
#include "base/mutex.h"
#include "base/thread.h"
#include "core/router.h"

namespace vantorel::core::stdio {

// A request's turn for its files: later requests for them wait until it is
// released. Copies share one turn; releasing it again does nothing, and the
// last copy releases it when destroyed. Empty for a request that took none.
class LockTurn {
 public:
  LockTurn() = default;
  void release();
  // Says its request's task has begun. A turn let go of at the end of the
  // input by a request that never began (given up waiting for a thread)
  // gives up the requests parked behind it too: they waited at the end of
  // the input, and they never start either.
  void began();

  // What the watch keeps of a turn (lock_waiter.cc); only it makes one.
  struct Held;
  explicit LockTurn(std::shared_ptr<Held> held) : held_(std::move(held)) {}

 private:
  std::shared_ptr<Held> held_;
};

class LockWaiter {
 public:
  static constexpr std::chrono::milliseconds kLockPoll{20};
  // How long give_up_waiting waits for the watch's look.
  static constexpr std::chrono::milliseconds kGiveUpTick{1000};
  // A drain of at least this many parked requests gives freed memory back,
  // this long after its last request ended: after the lane threads it
  // started beyond those kept have retired (base::TaskSet's idle time).
  static constexpr std::size_t kTrimAfter = 1024;
  static constexpr std::chrono::milliseconds kTrimDelay{2000};

  using Start = std::function<void(LockTurn)>;
  // Answers a request given up (see give_up_waiting).
  using GiveUp = std::function<void()>;

  // The locks are tried on `files`; the watch's thread is started through
  // `start` (empty: the real one).
  explicit LockWaiter(base::FileSystem& files, base::ThreadStarter start = {});
  LockWaiter(const LockWaiter&) = delete;
  LockWaiter& operator=(const LockWaiter&) = delete;
  ~LockWaiter();

  // Enters a request without trying a lock. Parks it and returns nothing:
  // `start` is called later on the watch's thread (it only hands the request
  // to its lane, and answers it itself when that fails). Returns its turn
  // instead, for the caller to start it now, when it takes no lock, when the
  // watch is stopping or when it cannot be started. `cancel` is the
  // request's token; `give_up` answers it when it is given up. On an
  // exception nothing was entered.
  std::optional<LockTurn> enter(handler::LockWait wait, std::optional<base::CancellationToken> cancel, Start start,
                                GiveUp give_up = {});

  // From now on (the end of the input) no request waits for a lock another
  // holder has: each parked one whose locks, once it is first for its
  // files, are found held is given up, on the watch's thread: its
  // `give_up` is called and it never starts. One behind an earlier request
  // of its files still waits for that one's turn, unless that one never
  // began (LockTurn::began). Returns once the watch
  // has looked at every request parked now (their locks tried, the free
  // ones handed on, the others given up), or after kGiveUpTick when a lock
  // is slow to try.
  void give_up_waiting();

  // Tells the watch that tokens were cancelled: the parked requests whose
  // token is start at once.
  void wake_cancelled();

  // Requests parked, or handed on by the watch and not yet in their lane.
  std::size_t parked() const;
  // Waits until nothing is parked, at most `timeout`; true then.
  bool wait_unparked_for(std::chrono::milliseconds timeout) const;

  // Starts every parked request now (where it waits for its lock as any
  // other would, or ends at once when it was answered) and ends the watch.
  void stop();

 private:
  friend struct LockTurn::Held;
  struct Entry;
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vantorel::core::stdio
