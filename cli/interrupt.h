#pragma once
// Ctrl-C during an agent subcommand. Every program a run starts (a tool's
// command, a hook) leads a process group of its own, so the terminal's
// SIGINT, sent to our group only, would end the command and leave them
// running. While an InterruptWatch lives, SIGINT and SIGTERM are taken by a
// thread of its own instead: it kills the groups of the programs that
// `LiveGroupRunner` started and that have not been reaped yet, then ends the
// process with 130 (SIGINT) or 143 (SIGTERM).

#include <signal.h>
#include <sys/types.h>

#include <expected>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/process.h"

namespace vantorel::cli {

// A process runner that remembers the children it started, so that their
// groups can be killed at once. Thread-safe.
class LiveGroupRunner final : public base::ProcessRunner {
 public:
  explicit LiveGroupRunner(base::ProcessRunner& inner = base::system_process_runner()) : inner_(inner) {}

  std::expected<std::unique_ptr<base::ChildProcess>, base::ProcessError> spawn(const base::ProcessSpec& spec,
                                                                              base::ChildOptions options) override;

  // Sends SIGKILL to the group of every child not reaped yet; later spawns
  // are refused. Returns holding the runner's lock for good: the caller
  // ends the process next, and no spawn may slip in between.
  void kill_live_groups_and_hold();

 private:
  // Forgets the children already reaped; mutex_ held.
  void forget_reaped();

  base::ProcessRunner& inner_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::vector<pid_t> children_;
};

class InterruptWatch {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread
  // it starts afterwards; children get an empty mask) and starts the thread
  // that waits for them. Make it before any other thread of the run.
  explicit InterruptWatch(LiveGroupRunner& runner);
  // Stops the thread and restores the signal mask.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void run();

  LiveGroupRunner& runner_;
  sigset_t signals_;
  sigset_t old_mask_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vantorel::cli
