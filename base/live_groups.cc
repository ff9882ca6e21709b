#include "base/live_groups.h"

#include "base/process_platform.h"

#include <signal.h>

#include <thread>
#include <utility>

namespace vantorel::base {

namespace {

// Whether the group led by child `pid` is still ours: its leader not
// reaped, or its guard kept for what the leader left running (signal 0
// reaches it exactly then).
bool group_live(pid_t pid) { return process_platform::signal_group(pid, 0); }

// Whether the group of `pid` has ended: its leader exited (reaped or not)
// and no guard kept for the rest.
bool group_ended(pid_t pid) {
  return !process_platform::group_kept(pid) &&
         process_platform::child_state(pid) != process_platform::ChildState::kRunning;
}

constexpr std::chrono::milliseconds kEndPoll{10};

}  // namespace

void LiveGroupRunner::prune() {
  std::erase_if(children_, [](pid_t pid) { return !group_live(pid); });
}

std::expected<std::unique_ptr<ChildProcess>, ProcessError> LiveGroupRunner::spawn(const ProcessSpec& spec,
                                                                                  ChildOptions options) {
  auto refused = [] { return std::unexpected(ProcessError{ProcessError::Kind::kSpawn, "shutting down"}); };
  {
    MutexLock lock(mutex_);
    if (stopped_) return refused();
    prune();
    ++starting_;
  }
  // No lock while the child starts: starts run side by side. The end of
  // the groups either finds the child in the table or the child finds the
  // end below.
  auto child = inner_.spawn(spec, std::move(options));
  bool too_late = false;
  {
    MutexLock lock(mutex_);
    --starting_;
    too_late = stopped_ && child.has_value();
    if (child && !too_late) children_.push_back((*child)->pid());
  }
  start_ended_.notify_all();
  if (too_late) {
    // Born after the end: killed and reaped now, on the thread that started
    // it, and refused as a start after the end is.
    child->reset();
    return refused();
  }
  return child;
}

std::vector<pid_t> LiveGroupRunner::stop_and_list() {
  MutexLock lock(mutex_);
  stopped_ = true;
  prune();
  return children_;
}

void LiveGroupRunner::end_live_groups(std::chrono::milliseconds grace) {
  const std::vector<pid_t> children = stop_and_list();
  for (pid_t pid : children) process_platform::signal_group(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  {
    // A start in flight ends soon: with its child killed, since the end has
    // come. Waiting for it here means no group it made outlives this call.
    MutexLock lock(mutex_);
    start_ended_.wait_until(lock, until, [&] {
      mutex_.assert_held();
      return starting_ == 0;
    });
  }
  if (children.empty()) return;
  auto all_ended = [&] {
    // Kept groups whose programs the signal ended let their guards go.
    process_platform::sweep_kept_guards();
    for (pid_t pid : children) {
      if (!group_ended(pid)) return false;
    }
    return true;
  };
  while (!all_ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kEndPoll);
  kill_live_groups();
}

void LiveGroupRunner::kill_live_groups() {
  // Under the lock: the list is the runner's own, and spawn may not add to
  // it meanwhile (it is refused from now on anyway).
  MutexLock lock(mutex_);
  stopped_ = true;
  for (pid_t pid : children_) process_platform::signal_group(pid, SIGKILL);
}

std::size_t LiveGroupRunner::live_count() {
  process_platform::sweep_kept_guards(true);
  MutexLock lock(mutex_);
  prune();
  return children_.size();
}

}  // namespace vantorel::base
