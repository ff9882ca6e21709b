#include "base/live_groups.h"

#include "base/process_platform.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace vantorel::base {

namespace {

// Whether `pid` is a child of ours not reaped yet (running or a zombie).
bool unreaped_child(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return false;  // ECHILD: reaped
  }
  return true;
}

// Whether the group led by child `pid` is still ours: its leader not
// reaped, or its guard kept for what the leader left running.
bool group_live(pid_t pid) { return unreaped_child(pid) || process_platform::group_kept(pid); }

// Whether the group of `pid` has ended: its leader exited (reaped or not)
// and no guard kept for the rest.
bool group_ended(pid_t pid) {
  if (process_platform::group_kept(pid)) return false;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid == pid;
}

constexpr std::chrono::milliseconds kEndPoll{10};

}  // namespace

std::expected<std::unique_ptr<ChildProcess>, ProcessError> LiveGroupRunner::spawn(const ProcessSpec& spec,
                                                                                  ChildOptions options) {
  // Held across the spawn, so that the end of the groups either sees the
  // child or comes before it and refuses it.
  std::lock_guard lock(mutex_);
  if (stopped_) return std::unexpected(ProcessError{ProcessError::Kind::kSpawn, "shutting down"});
  std::erase_if(children_, [](pid_t pid) { return !group_live(pid); });
  auto child = inner_.spawn(spec, std::move(options));
  if (child) children_.push_back((*child)->pid());
  return child;
}

std::vector<pid_t> LiveGroupRunner::stop_and_list() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  std::erase_if(children_, [](pid_t pid) { return !group_live(pid); });
  return children_;
}

void LiveGroupRunner::end_live_groups(std::chrono::milliseconds grace) {
  const std::vector<pid_t> children = stop_and_list();
  if (children.empty()) return;
  for (pid_t pid : children) process_platform::signal_group(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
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
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (pid_t pid : children_) process_platform::signal_group(pid, SIGKILL);
}

std::size_t LiveGroupRunner::live_count() {
  process_platform::sweep_kept_guards(true);
  std::lock_guard lock(mutex_);
  std::erase_if(children_, [](pid_t pid) { return !group_live(pid); });
  return children_.size();
}

}  // namespace vantorel::base
