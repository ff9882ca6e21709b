#pragma once
// A process runner that remembers the process group of every child it
// started, so that an owner can end them all at once: the services of a
// server own one and end what still runs at shut-down (a signal, the end of
// the host's input, a failing output); the command line's agent run ends
// them on an interrupt. Each child still ends on its own cancellation and
// time-out as its options say; this is the net under all of them.
//
// A group is signalled only while its leader is a child of ours that has
// not been reaped: until then the leader's id, and so the group's, stays
// reserved, and a signal cannot reach anyone else's processes.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "base/process.h"

namespace vantorel::base {

// Thread-safe.
class LiveGroupRunner final : public ProcessRunner {
 public:
  explicit LiveGroupRunner(ProcessRunner& inner = system_process_runner()) : inner_(inner) {}

  // Starts through the inner runner and remembers the child; refused
  // ("shutting down") once the groups were ended.
  std::expected<std::unique_ptr<ChildProcess>, ProcessError> spawn(const ProcessSpec& spec,
                                                                   ChildOptions options) override;

  // Refuses later spawns, sends SIGTERM to the group of every child not
  // reaped yet, waits until each of those children has ended or `grace`
  // has passed, then sends SIGKILL to the groups whose leaders are still
  // not reaped (members that outlived their leader included). Blocks the
  // caller for at most `grace` and a little more.
  void end_live_groups(std::chrono::milliseconds grace);

  // Refuses later spawns and sends SIGKILL to the group of every child not
  // reaped yet, at once. May run while end_live_groups waits.
  void kill_live_groups();

  // Children started and not reaped yet.
  std::size_t live_count();

 private:
  // The children not reaped yet, and from now on no new one; mutex_ not held.
  std::vector<pid_t> stop_and_list();

  ProcessRunner& inner_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::vector<pid_t> children_;
};

}  // namespace vantorel::base
