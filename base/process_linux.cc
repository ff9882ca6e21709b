// Linux process primitives; see process_platform.h.
#if defined(__linux__) && !defined(VANTOREL_PORTABLE_POSIX)

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "base/process_platform.h"

namespace vantorel::base::process_platform {

namespace {

class EventWaker final : public Waker {
 public:
  explicit EventWaker(int fd) : fd_(fd) {}
  ~EventWaker() override { ::close(fd_); }
  int fd() const override { return fd_; }
  void wake() override {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
  }
  void clear() override {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

}  // namespace

int make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

bool suppress_sigpipe(int) { return false; }

std::shared_ptr<Waker> make_waker() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::make_shared<EventWaker>(fd);
}

int open_exit_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

namespace {

// The child's report of what failed before its exec.
[[noreturn]] void fail_in_child(int report, int err) {
  [[maybe_unused]] auto n = ::write(report, &err, sizeof err);
  ::_exit(127);
}

// The child's side, between fork and exec: only async-signal-safe calls, no
// allocation. Reports the errno value of what failed on `report` and ends.
[[noreturn]] void become_child(const SpawnRequest& request, pid_t parent, int report, int max_fd) {
  auto fail = [report](int err) { fail_in_child(report, err); };
  // Every disposition back to its default (ignored ones survive exec), while
  // every signal is still blocked.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &default_action, nullptr);
  }
  if (::setpgid(0, 0) != 0) fail(errno);
  // The child dies with the thread that started it, whatever ends that
  // thread (the runtime killed with SIGKILL included). When the runtime is
  // already gone the signal will never come: give up instead.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);
  int in = request.stdin_fd;
  if (in < 0 && (in = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) fail(errno);
  if (::dup2(in, 0) < 0 || ::dup2(request.stdout_fd, 1) < 0 || ::dup2(request.stderr_fd, 2) < 0) fail(errno);
  if (request.cwd != nullptr && ::chdir(request.cwd) != 0) fail(errno);
  // Nothing of ours beyond 0..2 reaches the program, whatever other threads
  // opened without close-on-exec; the report pipe closes at the exec.
  auto close_between = [](int low, int high) {
    if (low > high) return;
    if (::close_range(static_cast<unsigned>(low), static_cast<unsigned>(high), 0) == 0) return;
    for (int fd = low; fd <= high; ++fd) ::close(fd);
  };
  close_between(3, report - 1);
  if (::close_range(static_cast<unsigned>(report + 1), ~0U, 0) != 0) close_between(report + 1, max_fd);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::execve(request.path, request.argv, request.envp);
  fail_in_child(report, errno);
}

}  // namespace

int spawn(const SpawnRequest& request, pid_t* pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  // Kept above 0..2, which the child overwrites.
  for (int& fd : report) {
    if (fd > 2) continue;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    ::close(fd);
    fd = moved;
    if (moved < 0) {
      ::close(report[0] >= 0 ? report[0] : report[1]);
      return err;
    }
  }
  rlimit limit{};
  int max_fd = 65535;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    max_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
  }
  // Every signal blocked across the fork, so that no handler of ours runs
  // in the child before its dispositions are reset.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) become_child(request, parent, report[1], max_fd);
  const int fork_error = child < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return fork_error;
  }
  // Until the exec the pipe stays open; it closes empty when the exec
  // succeeded, and holds the errno value when something failed.
  int err = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return err;
  }
  if (n != 0) {
    // Killed before it could say (the parent-death check): reaped and failed.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return EIO;
  }
  *pid = child;
  return 0;
}

}  // namespace vantorel::base::process_platform

#endif
