// Linux process primitives; see process_platform.h.
#if defined(__linux__) && !defined(VANTOREL_PORTABLE_POSIX)

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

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

// What the child tells its starter through the report pipe before its exec:
// the guard it started, then, if something fails, the errno value. The pipe
// closes empty of an error when the exec succeeds.
struct Report {
  // kLostGuard: a guard that could not start its program and ended; its
  // starter reaps it.
  enum Kind : int { kGuard = 1, kError = 2, kLostGuard = 3 };
  int kind;
  int value;
};

void send_report(int report, Report message) { [[maybe_unused]] auto n = ::write(report, &message, sizeof message); }

// The child's report of what failed before its exec.
[[noreturn]] void fail_in_child(int report, int err) {
  send_report(report, Report{Report::kError, err});
  ::_exit(127);
}

// The read end of the lifeline: a pipe whose write end this process opens
// once and never writes nor closes, so that it reads its end exactly when
// the process is gone (both ends are close-on-exec: no program holds them).
// -1 with errno set when the pipe cannot be made; made again on the next
// call then. Never destroyed: a guard may outlive every object of ours.
int lifeline() {
  static std::mutex mutex;
  static int read_end = -1;
  std::lock_guard lock(mutex);
  if (read_end < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    read_end = fds[0];
  }
  return read_end;
}

// The guard of a group, from its clone to its end: raw system calls only
// (it is a copy of a process that had many threads, made without the C
// library's or a sanitizer's knowledge). Every signal but SIGKILL and
// SIGSTOP stays blocked, as the child blocked them before its clone: a
// SIGTERM to the group leaves the guard in place, to end what the SIGTERM
// does not should the runtime die meanwhile.
[[noreturn]]
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address", "thread", "undefined")))
#endif
void guard_group(int lifeline_fd, int max_fd) {
  ::syscall(SYS_prctl, PR_SET_NAME, reinterpret_cast<unsigned long>("group-guard"), 0UL, 0UL, 0UL);
  // Nothing of the runtime's or of the child's stays open here (no pipe of
  // the program's output, which would never read its end, no report pipe),
  // but the lifeline's read end.
  // Written out without helpers: no code here may be a sanitizer's.
  if (lifeline_fd > 0 && ::syscall(SYS_close_range, 0U, static_cast<unsigned>(lifeline_fd - 1), 0U) != 0) {
    for (int fd = 0; fd < lifeline_fd; ++fd) ::syscall(SYS_close, fd);
  }
  if (::syscall(SYS_close_range, static_cast<unsigned>(lifeline_fd + 1), ~0U, 0U) != 0) {
    for (int fd = lifeline_fd + 1; fd <= max_fd; ++fd) ::syscall(SYS_close, fd);
  }
  char byte = 0;
  long n;
  do {
    n = ::syscall(SYS_read, lifeline_fd, &byte, 1UL);
  } while (n < 0 && errno == EINTR);
  // The end of the pipe: the runtime is gone, and with it the group.
  if (n == 0) ::syscall(SYS_kill, 0, SIGKILL);
  ::syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

// What the guard started as a program needs; shared with the child it was
// cloned from, which waits (CLONE_VFORK) until the program runs or fails.
struct GuardStart {
  const char* program;
  int lifeline_fd;
  int max_fd;
  int error;  // set when the program could not be started
};

// The guard from its clone to its exec: it shares the child's memory, so it
// touches nothing but its own stack and `start`, through raw system calls.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address", "thread", "undefined")))
#endif
int exec_guard(void* arg) {
  auto* start = static_cast<GuardStart*>(arg);
  // The lifeline's read end becomes standard input, open across the exec;
  // nothing else stays open.
  long done =
      start->lifeline_fd == 0 ? ::syscall(SYS_fcntl, 0, F_SETFD, 0) : ::syscall(SYS_dup3, start->lifeline_fd, 0, 0);
  if (done >= 0 && ::syscall(SYS_close_range, 1U, ~0U, 0U) != 0) {
    for (int fd = 1; fd <= start->max_fd; ++fd) ::syscall(SYS_close, fd);
  }
  if (done >= 0) {
    char name[] = "vantorel-group-guard";
    char* argv[] = {name, nullptr};
    char* envp[] = {nullptr};
    done = ::syscall(SYS_execve, start->program, argv, envp);
  }
  start->error = done < 0 ? errno : EIO;
  ::syscall(SYS_exit, 127);
  return 127;
}

// The program the guards run; empty when there is none to run (the copy
// stands in). Found once, beside this executable, unless set.
std::mutex guard_program_mutex;
std::string& guard_program_path() {
  static std::string* path = [] {
    auto* found = new std::string;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return found;
    const auto candidate = self.parent_path() / "vantorel-group-guard";
    if (::access(candidate.c_str(), X_OK) == 0) *found = candidate.string();
    return found;
  }();
  return *path;
}

// A stack for the guard's clone, in the child's own copy of memory.
alignas(64) char guard_stack[64 * 1024];

// The child's side, between fork and exec: only async-signal-safe calls, no
// allocation. Reports the errno value of what failed on `report` and ends.
[[noreturn]] void become_child(const SpawnRequest& request, pid_t parent, int report, int max_fd, int lifeline_fd,
                               const char* guard_program) {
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
  // The signal above reaches this process alone; the guard, a child of the
  // runtime (CLONE_PARENT) in this group, ends every member when the
  // runtime dies. Its program is started from a clone that shares this
  // process's memory (no copy of the runtime's page tables, none of its
  // pages kept) while this process waits for the exec. Where it cannot be
  // started, a bare copy of this process guards instead (the bare system
  // call: no fork handler of the C library runs in this copy of a
  // many-threaded process).
  long guard = -1;
  if (guard_program != nullptr) {
    GuardStart start{guard_program, lifeline_fd, max_fd, 0};
    guard =
        ::clone(exec_guard, guard_stack + sizeof guard_stack, CLONE_VM | CLONE_VFORK | CLONE_PARENT | SIGCHLD, &start);
    if (guard > 0 && start.error != 0) {
      send_report(report, Report{Report::kLostGuard, static_cast<int>(guard)});
      guard = -1;
    }
  }
  if (guard < 0) {
    guard = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0UL, 0UL, 0UL, 0UL);
    if (guard < 0) fail(errno);
    if (guard == 0) guard_group(lifeline_fd, max_fd);
  }
  send_report(report, Report{Report::kGuard, static_cast<int>(guard)});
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

void end_guard(pid_t guard) {
  if (guard <= 0) return;
  // Not reaped yet, so the id is still ours.
  ::kill(guard, SIGKILL);
  int status = 0;
  while (::waitpid(guard, &status, 0) < 0 && errno == EINTR) {
  }
}

namespace {

// The guards kept past their leader's end, by group. Never destroyed: a
// thread may spawn while the process ends.
struct KeptGuards {
  std::mutex mutex;
  std::vector<std::pair<pid_t, pid_t>> groups;  // group, guard
  std::chrono::steady_clock::time_point last_sweep;
};

KeptGuards& kept_guards() {
  static auto* kept = new KeptGuards;
  return *kept;
}

constexpr std::chrono::milliseconds kSweepEvery{200};

// Whether `pid` is a child of ours that has ended (or was reaped).
bool guard_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

// Calls `each(pid, group)` for every live process (a zombie holds
// nothing) read from /proc until it returns false. False when /proc cannot
// be read.
template <class Each>
bool each_process(Each each) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return false;
  char path[64];
  char text[512];
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size()) continue;
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    // "pid (name) state ppid pgrp ...": the name may hold anything but
    // ends at the last ')'.
    const std::string_view stat(text, static_cast<std::size_t>(n));
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 >= stat.size()) continue;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X') continue;
    // The space after the parent's id, before the group's.
    const std::size_t at = stat.find(' ', close + 4);
    if (at == std::string_view::npos || at + 1 >= stat.size()) continue;
    pid_t group = 0;
    std::from_chars(stat.data() + at + 1, stat.data() + stat.size(), group);
    if (!each(pid, group)) break;
  }
  ::closedir(dir);
  return true;
}

// Whether `group` holds a live process other than `guard` (true when that
// cannot be told).
bool holds_others(pid_t group, pid_t guard) {
  bool found = false;
  const bool read = each_process([&](pid_t pid, pid_t its_group) {
    found = its_group == group && pid != guard;
    return !found;
  });
  return found || !read;
}

}  // namespace

void keep_guard(pid_t group, pid_t guard) {
  if (guard <= 0) return;
  // Most groups end with their leader: their guard goes at once.
  if (!holds_others(group, guard)) {
    end_guard(guard);
    return;
  }
  auto& kept = kept_guards();
  std::lock_guard lock(kept.mutex);
  kept.groups.emplace_back(group, guard);
}

bool signal_group(pid_t group, int signal) {
  auto& kept = kept_guards();
  std::lock_guard lock(kept.mutex);
  for (const auto& [kept_group, guard] : kept.groups) {
    if (kept_group != group) continue;
    // The guard, reaped only under this lock, keeps the id the group's.
    ::kill(-group, signal);
    return true;
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return false;  // reaped
  }
  ::kill(-group, signal);
  return true;
}

bool group_kept(pid_t group) {
  auto& kept = kept_guards();
  std::lock_guard lock(kept.mutex);
  return std::any_of(kept.groups.begin(), kept.groups.end(), [&](const auto& g) { return g.first == group; });
}

void sweep_kept_guards(bool now) {
  auto& kept = kept_guards();
  std::lock_guard lock(kept.mutex);
  if (kept.groups.empty()) return;
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - kept.last_sweep < kSweepEvery) return;
  kept.last_sweep = at;
  // Guards a kill of their group took are only reaped.
  std::erase_if(kept.groups, [](const auto& g) {
    if (!guard_ended(g.second)) return false;
    end_guard(g.second);
    return true;
  });
  if (kept.groups.empty()) return;
  std::unordered_set<pid_t> guards;
  for (const auto& g : kept.groups) guards.insert(g.second);
  std::unordered_set<pid_t> busy;
  const bool read = each_process([&](pid_t pid, pid_t group) {
    if (!guards.contains(pid)) busy.insert(group);
    return true;
  });
  if (!read) return;
  std::erase_if(kept.groups, [&](const auto& g) {
    if (busy.contains(g.first)) return false;
    end_guard(g.second);
    return true;
  });
}

void set_guard_program(std::string path) {
  std::lock_guard lock(guard_program_mutex);
  guard_program_path() = std::move(path);
}

int spawn(const SpawnRequest& request, pid_t* pid, pid_t* guard) {
  *guard = 0;
  sweep_kept_guards();
  const int lifeline_fd = lifeline();
  if (lifeline_fd < 0) return errno;
  std::string guard_program;
  {
    std::lock_guard lock(guard_program_mutex);
    guard_program = guard_program_path();
  }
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
  if (child == 0) {
    become_child(request, parent, report[1], max_fd, lifeline_fd,
                 guard_program.empty() ? nullptr : guard_program.c_str());
  }
  const int fork_error = child < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return fork_error;
  }
  // Until the exec the pipe stays open: it brings the guard's id, then
  // closes when the exec succeeded, or brings the errno value of what
  // failed. Each report is one write of a few bytes, read whole.
  pid_t started_guard = 0;
  int err = 0;
  while (true) {
    Report message{};
    ssize_t n = 0;
    while ((n = ::read(report[0], &message, sizeof message)) < 0 && errno == EINTR) {
    }
    if (n == 0) break;  // the exec
    if (n != static_cast<ssize_t>(sizeof message)) {
      err = EIO;  // killed before it could say (the parent-death check)
      break;
    }
    if (message.kind == Report::kGuard) {
      started_guard = message.value;
      continue;
    }
    if (message.kind == Report::kLostGuard) {
      int status = 0;
      while (::waitpid(message.value, &status, 0) < 0 && errno == EINTR) {
      }
      continue;
    }
    err = message.value != 0 ? message.value : EIO;
    break;
  }
  ::close(report[0]);
  if (err != 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    end_guard(started_guard);
    return err;
  }
  *pid = child;
  *guard = started_guard;
  return 0;
}

}  // namespace vantorel::base::process_platform

#endif
