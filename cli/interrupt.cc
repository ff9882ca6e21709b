#include "cli/interrupt.h"

#include <pthread.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace vantorel::cli {

namespace {

// Whether `pid` is a child of ours not reaped yet. Until it is reaped its
// id stays reserved, and so does the id of the group it leads: a kill sent
// to that group cannot reach anyone else's processes.
bool unreaped_child(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return false;  // ECHILD: reaped
  }
  return true;
}

}  // namespace

std::expected<std::unique_ptr<base::ChildProcess>, base::ProcessError> LiveGroupRunner::spawn(
    const base::ProcessSpec& spec, base::ChildOptions options) {
  // Held across the spawn, so that an interrupt either sees the child or
  // comes before it and refuses it.
  std::lock_guard lock(mutex_);
  if (stopped_) return std::unexpected(base::ProcessError{base::ProcessError::Kind::kSpawn, "interrupted"});
  forget_reaped();
  auto child = inner_.spawn(spec, std::move(options));
  if (child) children_.push_back((*child)->pid());
  return child;
}

void LiveGroupRunner::forget_reaped() {
  std::erase_if(children_, [](pid_t pid) { return !unreaped_child(pid); });
}

void LiveGroupRunner::kill_live_groups_and_hold() {
  mutex_.lock();  // never released: the process ends next
  stopped_ = true;
  for (pid_t pid : children_) {
    if (unreaped_child(pid)) ::kill(-pid, SIGKILL);
  }
}

InterruptWatch::InterruptWatch(LiveGroupRunner& runner) : runner_(runner) {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, &old_mask_);
  thread_ = std::thread([this] { run(); });
}

InterruptWatch::~InterruptWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Directed at the watching thread, which has it blocked: its sigwait
  // returns and it sees that it is to stop.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void InterruptWatch::run() {
  for (;;) {
    int signal = 0;
    if (sigwait(&signals_, &signal) != 0) continue;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    runner_.kill_live_groups_and_hold();
    std::_Exit(signal == SIGINT ? 130 : 143);
  }
}

}  // namespace vantorel::cli
