#pragma once
// A process runner that remembers the process group of every child it
// started, so that an owner can end them all at once: the services of a
// server own one and end what still runs at shut-down (a signal, the end of
// the host's input, a failing output); the command line's agent run ends
// them on an interrupt. Each child still ends on its own cancellation and
// time-out as its options say; this is the net under all of them.
//
// A group stays in the table until it is empty, not until its leader is
// reaped: a program the leader left running in the background (a server
// started with "&") is ended with the rest. A group is signalled only while
// its leader is a child of ours that has not been reaped or, after that,
// while its guard (process.h) stays in it: either keeps the group's id
// reserved, so a signal cannot reach anyone else's processes. Where there
// are no guards, a group leaves the table with its leader.
//
// Starts run side by side: no lock is held while a child starts. A start
// is counted while it runs; one that ends after the groups were ended has
// its child killed and reaped at once and is refused ("shutting down"), as
// a start after the end is, and the end waits (within its grace) for the
// starts in flight, so that no group born meanwhile outlives it.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "base/process.h"

namespace vantorel::base {

// Thread-safe.
class LiveGroupRunner final : public ProcessRunner {
 public:
  explicit LiveGroupRunner(ProcessRunner& inner = system_process_runner()) : inner_(inner) {}

  // Starts through the inner runner, beside any other start, and
  // remembers the child; refused ("shutting down") once the groups were
  // ended, also when the end came while the child started (that child is
  // killed and reaped before this returns).
  std::expected<std::unique_ptr<ChildProcess>, ProcessError> spawn(const ProcessSpec& spec, ChildOptions options)
      override VANTOREL_EXCLUDES(mutex_);

  // Refuses later spawns, sends SIGTERM to every group in the table, waits
  // until each of those groups has ended (its leader, and what a kept guard
  // stayed for) and the starts in flight have ended, or `grace` has passed,
  // then sends SIGKILL to the groups still in the table (members that
  // outlived their leader included). Blocks the caller for at most `grace`
  // and a little more.
  void end_live_groups(std::chrono::milliseconds grace) VANTOREL_EXCLUDES(mutex_);

  // Refuses later spawns and sends SIGKILL to every group in the table, at
  // once (a start in flight kills its own child when it ends). May run
  // while end_live_groups waits.
  void kill_live_groups() VANTOREL_EXCLUDES(mutex_);

  // Groups started and not ended yet (leaders not reaped, and groups whose
  // kept guard still has a program beside it).
  std::size_t live_count() VANTOREL_EXCLUDES(mutex_);

 private:
  // The groups still live, and from now on no new one.
  std::vector<pid_t> stop_and_list() VANTOREL_EXCLUDES(mutex_);
  // Drops the groups that have ended from the table.
  void prune() VANTOREL_REQUIRES(mutex_);

  ProcessRunner& inner_;
  Mutex mutex_;
  bool stopped_ VANTOREL_GUARDED_BY(mutex_) = false;
  // Starts begun and not yet ended (the child in the table, or refused).
  std::size_t starting_ VANTOREL_GUARDED_BY(mutex_) = 0;
  // Signalled when a start ends.
  CondVar start_ended_;
  std::vector<pid_t> children_ VANTOREL_GUARDED_BY(mutex_);
};

}  // namespace vantorel::base
