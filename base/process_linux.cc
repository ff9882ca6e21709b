// Linux process primitives; see process_platform.h.
#if defined(__linux__) && !defined(VANTOREL_PORTABLE_POSIX)

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/executable_path.h"
#include "base/mutex.h"
#include "base/process.h"
#include "base/process_platform.h"

// The C library's clone under the name that no sanitizer intercepts: a
// thread sanitizer takes every clone for a fork and resets its own state in
// the child, which here shares this process's memory, and with it the
// sanitizer's state of every thread.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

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

// The lifeline: a pipe whose write end this process opens once and never
// writes nor closes, so that its read end reads its end exactly when the
// process is gone (both ends are close-on-exec: no program holds them).
// The guard program gets the read end on its input and, as its one
// argument, the pipe's inode number: only its starter knows it, so the
// program run by hand (a pipeline member, its input another pipe) knows it
// was not started by the runtime and leaves its group alone.
struct Lifeline {
  int read_end = -1;
  char mark[24] = {};  // the read end's inode number, in decimal
};

// The lifeline, made on first use; read_end -1 with errno set when the pipe
// cannot be made (made again on the next call then). Never destroyed: a
// guard may outlive every object of ours.
Mutex lifeline_mutex;
Lifeline lifeline_made VANTOREL_GUARDED_BY(lifeline_mutex);

Lifeline lifeline() {
  MutexLock lock(lifeline_mutex);
  Lifeline& made = lifeline_made;
  if (made.read_end < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    struct stat st {};
    if (::fstat(fds[0], &st) != 0) {
      const int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      errno = err;
      return {};
    }
    std::snprintf(made.mark, sizeof made.mark, "%llu", static_cast<unsigned long long>(st.st_ino));
    made.read_end = fds[0];
  }
  return made;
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
  // the program's output, which would never read its end), but the
  // lifeline's read end.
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
  const char* mark;  // Lifeline::mark
  int lifeline_fd;
  int max_fd;
  int error;  // set when the program could not be started
};

// The guard from its clone to its exec: it shares the child's memory (this
// process's), so it touches nothing but its own stack and `start`, through
// raw system calls.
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
    char* argv[] = {name, const_cast<char*>(start->mark), nullptr};
    char* envp[] = {nullptr};
    done = ::syscall(SYS_execve, start->program, argv, envp);
  }
  start->error = done < 0 ? errno : EIO;
  ::syscall(SYS_exit, 127);
  return 127;
}

// The program the guards run; empty when there is none to run (the copy
// stands in). Found once, beside this executable, unless set.
Mutex guard_program_mutex;
std::string& guard_program_path() VANTOREL_REQUIRES(guard_program_mutex) {
  static std::string* path = [] {
    auto* found = new std::string;
    const auto dir = infer_bin_dir();
    if (!dir) return found;
    const auto candidate = *dir / "vantorel-group-guard";
    if (::access(candidate.c_str(), X_OK) == 0) *found = candidate.string();
    return found;
  }();
  return *path;
}

// What the child needs from its clone to its exec, and what it tells its
// starter: it shares this process's memory (CLONE_VM) while its starter
// waits (CLONE_VFORK), so it writes its answers here.
struct ChildStart {
  const SpawnRequest* request;
  pid_t parent;
  int max_fd;
  Lifeline line;
  const char* guard_program;  // null: the copy guards
  char* guard_stack;          // the top of the stack of the guard's clone
  pid_t guard;                // the guard started; 0: none
  pid_t lost_guard;           // a guard that could not start its program: its starter reaps it
  int error;                  // the errno value of what failed before the exec
};

// The end of a child that could not become its program.
[[noreturn]]
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address", "thread", "undefined")))
#endif
void child_failed(ChildStart* start, int err) {
  start->error = err != 0 ? err : EIO;
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// The child's side, from its clone to its exec. It runs in this process's
// memory on a stack of its own while the thread that started it waits, and
// other threads of ours run on: it touches nothing but its stack and
// `start`, through raw system calls only (no C library state, no
// sanitizer's, is shared safely with it).
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address", "thread", "undefined")))
#endif
int become_child(void* arg) {
  auto* start = static_cast<ChildStart*>(arg);
  const SpawnRequest& request = *start->request;
  // Every disposition back to its default (ignored ones survive exec, and a
  // handler of ours must never run here), while every signal is still
  // blocked. The kernel's form of the action: all zero is SIG_DFL, no
  // flags, an empty mask.
  struct {
    unsigned long words[4];
  } default_action{};
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) {
      ::syscall(SYS_rt_sigaction, signal, &default_action, 0UL, static_cast<unsigned long>(NSIG / 8));
    }
  }
  if (::syscall(SYS_setpgid, 0, 0) != 0) child_failed(start, errno);
  // The child dies with the thread that started it, whatever ends that
  // thread (the runtime killed with SIGKILL included). When the runtime is
  // already gone the signal will never come: give up instead.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0UL, 0UL, 0UL) != 0) child_failed(start, errno);
  if (::syscall(SYS_getppid) != start->parent) ::syscall(SYS_exit_group, 127);
  // The signal above reaches this process alone; the guard, a child of the
  // runtime (CLONE_PARENT) in this group, ends every member when the
  // runtime dies. Its program is started from a clone that shares this
  // memory while this process waits for the exec. Where it cannot be
  // started, a bare copy of this process guards instead (the bare system
  // call: no fork handler of the C library runs in this copy of a
  // many-threaded process).
  long guard = -1;
  if (start->guard_program != nullptr) {
    GuardStart guard_start{start->guard_program, start->line.mark, start->line.read_end, start->max_fd, 0};
    guard = ::__clone(exec_guard, start->guard_stack, CLONE_VM | CLONE_VFORK | CLONE_PARENT | SIGCHLD, &guard_start);
    if (guard > 0 && guard_start.error != 0) {
      start->lost_guard = static_cast<pid_t>(guard);
      guard = -1;
    }
  }
  if (guard < 0) {
    guard = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0UL, 0UL, 0UL, 0UL);
    if (guard < 0) child_failed(start, errno);
    if (guard == 0) guard_group(start->line.read_end, start->max_fd);
  }
  start->guard = static_cast<pid_t>(guard);
  long in = request.stdin_fd;
  if (in < 0 && (in = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
    child_failed(start, errno);
  }
  // The three descriptors are above 2 (process_platform.h), so dup3 never
  // meets its own target.
  if (::syscall(SYS_dup3, in, 0, 0) < 0 || ::syscall(SYS_dup3, request.stdout_fd, 1, 0) < 0 ||
      ::syscall(SYS_dup3, request.stderr_fd, 2, 0) < 0) {
    child_failed(start, errno);
  }
  if (request.cwd != nullptr && ::syscall(SYS_chdir, request.cwd) != 0) child_failed(start, errno);
  // Nothing of ours beyond 0..2 reaches the program, whatever other threads
  // opened without close-on-exec.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd <= start->max_fd; ++fd) ::syscall(SYS_close, fd);
  }
  const unsigned long empty = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &empty, 0UL, sizeof empty);
  ::syscall(SYS_execve, request.path, request.argv, request.envp);
  child_failed(start, errno);
}

// The stacks of a child's clone and of its guard's, in one mapping, used
// only while the thread that starts the child waits for its exec. Below
// each stack lies a page no one may touch, so that a stack that overflows
// faults in the child instead of writing over memory the runtime's threads
// are using.
constexpr std::size_t kChildStack = 64 * 1024;
constexpr std::size_t kGuardStack = 32 * 1024;

class StartStacks {
 public:
  // Maps the two stacks with their guard pages; null (errno set) when the
  // system refuses.
  static StartStacks* make() {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto round_up = [&](std::size_t n) { return (n + page - 1) / page * page; };
    const std::size_t child = round_up(kChildStack);
    const std::size_t guard = round_up(kGuardStack);
    const std::size_t size = page + child + page + guard;
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto* bytes = static_cast<char*>(base);
    if (::mprotect(bytes, page, PROT_NONE) != 0 || ::mprotect(bytes + page + child, page, PROT_NONE) != 0) {
      const int err = errno;
      ::munmap(base, size);
      errno = err;
      return nullptr;
    }
    return new StartStacks(bytes, size, {bytes + page, child}, {bytes + page + child + page, guard});
  }
  StartStacks(const StartStacks&) = delete;
  StartStacks& operator=(const StartStacks&) = delete;
  ~StartStacks() { ::munmap(base_, size_); }

  // Each stack's lowest byte and size.
  std::pair<char*, std::size_t> child() const { return child_; }
  std::pair<char*, std::size_t> guard() const { return guard_; }

 private:
  StartStacks(char* base, std::size_t size, std::pair<char*, std::size_t> child, std::pair<char*, std::size_t> guard)
      : base_(base), size_(size), child_(child), guard_(guard) {}

  char* base_;
  std::size_t size_;
  std::pair<char*, std::size_t> child_;
  std::pair<char*, std::size_t> guard_;
};

// Stacks no start is using, kept for the next: mapping a pair and its
// guard pages, and unmapping it (which makes every other thread's
// processor drop what it cached of our memory map), costs more than the
// start itself. As many are kept as starts have run at once, up to
// kKeptStacks; past that a start maps its own and unmaps it after. Never
// destroyed: a thread may start a child while the process ends.
constexpr std::size_t kKeptStacks = 64;

struct StackPool {
  Mutex mutex;
  std::vector<StartStacks*> idle VANTOREL_GUARDED_BY(mutex);
};

StackPool& stack_pool() {
  static auto* pool = new StackPool;
  return *pool;
}

// A pair of stacks for one start, its own until it is handed back; null
// (errno set) when none can be mapped.
StartStacks* take_stacks() {
  auto& pool = stack_pool();
  {
    MutexLock lock(pool.mutex);
    if (!pool.idle.empty()) {
      StartStacks* stacks = pool.idle.back();
      pool.idle.pop_back();
      return stacks;
    }
  }
  return StartStacks::make();
}

// Hands back stacks take_stacks gave, once no process runs on them.
void give_back(StartStacks* stacks) {
  auto& pool = stack_pool();
  {
    MutexLock lock(pool.mutex);
    if (pool.idle.size() < kKeptStacks) {
      if (pool.idle.capacity() < kKeptStacks) pool.idle.reserve(kKeptStacks);
      pool.idle.push_back(stacks);
      return;
    }
  }
  delete stacks;
}

// The top of a stack that begins at `bottom`, aligned as every ABI wants.
char* stack_top(char* bottom, std::size_t size) {
  return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(bottom) + size) & ~std::uintptr_t{63});
}

// Waits for child `pid` to end and reaps it.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void end_guard(pid_t guard) {
  if (guard <= 0) return;
  // Not reaped yet, so the id is still ours.
  ::kill(guard, SIGKILL);
  reap(guard);
}

namespace {

// The guards kept past their leader's end, by group. Never destroyed: a
// thread may spawn while the process ends.
struct KeptGuards {
  Mutex mutex;
  std::vector<std::pair<pid_t, pid_t>> groups VANTOREL_GUARDED_BY(mutex);  // group, guard
  std::chrono::steady_clock::time_point last_sweep VANTOREL_GUARDED_BY(mutex);
};

KeptGuards& kept_guards() {
  static auto* kept = new KeptGuards;
  return *kept;
}

constexpr std::chrono::milliseconds kSweepEvery{200};

// Whether `pid` is a child of ours that has ended (or was reaped).
bool guard_ended(pid_t pid) { return child_state(pid) != ChildState::kRunning; }

// The group of process `pid` while it lives (a zombie holds nothing),
// read from /proc; none when it is gone or a zombie.
std::optional<pid_t> live_group_of(pid_t pid) {
  char path[64];
  char text[512];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  // "pid (name) state ppid pgrp ...": the name may hold anything but
  // ends at the last ')'.
  const std::string_view stat(text, static_cast<std::size_t>(n));
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return std::nullopt;
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X') return std::nullopt;
  // The space after the parent's id, before the group's.
  const std::size_t at = stat.find(' ', close + 4);
  if (at == std::string_view::npos || at + 1 >= stat.size()) return std::nullopt;
  pid_t group = 0;
  std::from_chars(stat.data() + at + 1, stat.data() + stat.size(), group);
  return group;
}

// Calls `each(pid, group)` for every live process (a zombie holds
// nothing) whose id `wanted` takes, read from /proc, until it returns
// false. False when /proc cannot be read.
template <class Wanted, class Each>
bool each_process(Wanted wanted, Each each) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return false;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || !wanted(pid)) continue;
    const auto group = live_group_of(pid);
    if (group && !each(pid, *group)) break;
  }
  ::closedir(dir);
  return true;
}

// Whether a live process of `group` other than `guard` got its id from
// the system after `from` up to `to`, asking for each id in turn instead
// of reading all of /proc: for a short span of ids, which is what the ids
// given out since a short-lived leader started are, a few system calls
// where a reading of /proc costs one per process of the machine. None,
// having read nothing, when the span is longer than that is worth, or
// wraps.
std::optional<bool> member_given_between(pid_t group, pid_t guard, pid_t from, pid_t to) {
  constexpr pid_t kLongestSpan = 2048;
  if (to < from || to - from > kLongestSpan) return std::nullopt;
  for (pid_t pid = from + 1; pid <= to; ++pid) {
    if (pid == guard) continue;
    const pid_t its = ::getpgid(pid);
    // No process by that id, or one of another group: nothing to read.
    if ((its < 0 && errno == ESRCH) || (its >= 0 && its != group)) continue;
    if (live_group_of(pid) == group) return true;
  }
  return false;
}

bool every_id(pid_t) { return true; }

// The number in a file of the kernel's (/proc/sys/...), if it holds one.
std::optional<pid_t> read_id(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[32];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  pid_t id = 0;
  if (n <= 0 || std::from_chars(text, text + n, id).ec != std::errc()) return std::nullopt;
  return id;
}

// Shorter than the system could take to give out every process id once
// more: no fork rate comes near a whole id space in this time.
constexpr std::chrono::milliseconds kIdsCannotComeRound{100};

// Whether `id` is among those the system gave out after `from` up to `to`
// (in turn, wrapping at its maximum).
bool given_between(pid_t id, pid_t from, pid_t to) {
  return to >= from ? id > from && id <= to : id > from || id <= to;
}

// Rounds of reading what moved while /proc was read, before a group is
// taken for busy (its guard kept, and let go by a later sweep).
constexpr int kRescans = 4;

// Called between the first reading of /proc and the next (tests).
std::atomic<void (*)(pid_t)> between_scans{nullptr};

// Whether `group` holds a live process other than `guard` (true when that
// cannot be told), its leader having started `lived` ago. The other
// members are the leader's descendants, which got their ids after the
// leader's: the system gives ids out in turn, wrapping at its maximum. So
// for a leader started too short a time ago for the ids to come round, only
// the ids given out since its own are read (a handful, where reading all of
// /proc costs milliseconds on a busy machine); for any other, every one.
// A member may fork while /proc is read and end before it is read, its
// child getting an id the reading does not cover: so the ids given out
// meanwhile are read too, until no more were. A process of another group that moves
// itself into this one (setpgid, within the runtime's session) is none of
// the leader's and is not looked for.
bool holds_others(pid_t group, pid_t guard, std::chrono::steady_clock::duration lived) {
  std::optional<pid_t> last = read_id("/proc/sys/kernel/ns_last_pid");
  bool found = false;
  auto member = [&](pid_t pid, pid_t its_group) {
    found = its_group == group && pid != guard;
    return !found;
  };
  // The ids given out after `from` up to `to`: asked for one by one where
  // they are few, else read from /proc.
  const auto read_between = [&](pid_t from, pid_t to) {
    if (auto asked = member_given_between(group, guard, from, to)) {
      found = *asked;
      return true;
    }
    return each_process([from, to](pid_t pid) { return given_between(pid, from, to); }, member);
  };
  bool read = last && lived < kIdsCannotComeRound ? read_between(group, *last) : each_process(every_id, member);
  if (auto* hook = between_scans.load()) hook(group);
  for (int round = 0; read && !found && last; ++round) {
    const std::optional<pid_t> now = read_id("/proc/sys/kernel/ns_last_pid");
    if (now == last) break;
    if (!now || round == kRescans) return true;
    read = read_between(*last, *now);
    last = now;
  }
  return found || !read;
}

}  // namespace

void keep_guard(pid_t group, pid_t guard, std::chrono::steady_clock::duration lived) {
  if (guard <= 0) return;
  // Most groups end with their leader: their guard goes at once.
  if (!holds_others(group, guard, lived)) {
    end_guard(guard);
    return;
  }
  auto& kept = kept_guards();
  MutexLock lock(kept.mutex);
  kept.groups.emplace_back(group, guard);
}

bool signal_group(pid_t group, int signal) {
  auto& kept = kept_guards();
  MutexLock lock(kept.mutex);
  for (const auto& [kept_group, guard] : kept.groups) {
    if (kept_group != group) continue;
    // The guard, reaped only under this lock, keeps the id the group's.
    ::kill(-group, signal);
    return true;
  }
  if (child_state(group) == ChildState::kReaped) return false;
  ::kill(-group, signal);
  return true;
}

bool group_kept(pid_t group) {
  auto& kept = kept_guards();
  MutexLock lock(kept.mutex);
  return std::any_of(kept.groups.begin(), kept.groups.end(), [&](const auto& g) { return g.first == group; });
}

void sweep_kept_guards(bool now) {
  auto& kept = kept_guards();
  MutexLock lock(kept.mutex);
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
  const bool read = each_process(every_id, [&](pid_t pid, pid_t group) {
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

void call_between_scans(void (*hook)(pid_t group)) { between_scans.store(hook); }

void set_guard_program(std::string path) {
  MutexLock lock(guard_program_mutex);
  guard_program_path() = std::move(path);
}

int spawn(const SpawnRequest& request, pid_t* pid, pid_t* guard) {
  *guard = 0;
  sweep_kept_guards();
  ChildStart start{};
  start.request = &request;
  start.line = lifeline();
  if (start.line.read_end < 0) return errno;
  std::string guard_program;
  {
    MutexLock lock(guard_program_mutex);
    guard_program = guard_program_path();
  }
  start.guard_program = guard_program.empty() ? nullptr : guard_program.c_str();
  errno = 0;
  StartStacks* stacks = take_stacks();
  if (stacks == nullptr) return errno != 0 ? errno : ENOMEM;
  start.guard_stack = stack_top(stacks->guard().first, stacks->guard().second);
  rlimit limit{};
  start.max_fd = 65535;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    start.max_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
  }
  start.parent = ::getpid();
  // The child shares this memory until its exec (no copy of the runtime's
  // page tables, so a start costs the same in a large process and starts
  // run side by side), while this thread waits. Every signal blocked
  // across the clone, so that no handler of ours runs in the child before
  // its dispositions are reset: by the system call itself, as the C
  // library's own spawn does, since pthread_sigmask leaves the two signals
  // the C library keeps for itself (thread cancellation, set*id) open.
  const std::uint64_t all = ~std::uint64_t{0};
  std::uint64_t old = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, sizeof all);
  const int child = ::__clone(become_child, stack_top(stacks->child().first, stacks->child().second),
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int clone_error = child < 0 ? errno : 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, sizeof old);
  // The child has run its program or ended, and its guard likewise (each
  // clone waited for the exec of the one it made): no one is on the stacks.
  give_back(stacks);
  if (child < 0) return clone_error;
  if (start.lost_guard > 0) reap(start.lost_guard);
  if (start.error != 0) {
    reap(child);
    end_guard(start.guard);
    return start.error;
  }
  *pid = child;
  *guard = start.guard;
  return 0;
}

}  // namespace vantorel::base::process_platform

#endif
