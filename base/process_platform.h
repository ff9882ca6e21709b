#pragma once
// What the process driver (child_process.cc) needs from the system, one
// file per platform behind this header:
//
//   process_linux.cc  Linux: pipe2, eventfd, a pidfd for the child's exit,
//                     a clone that shares our memory until its exec (as
//                     vfork: no copy of the runtime's page tables) with a
//                     parent-death signal set before the exec, and a guard
//                     of the child's group kept until the group is empty
//   process_posix.cc  any POSIX system, macOS included: a self-pipe, polling
//                     waitid for the child's exit, posix_spawn, closing
//                     inherited descriptors by the spawn flag where the
//                     system has one (POSIX_SPAWN_CLOEXEC_DEFAULT) or one by
//                     one
//
// The build picks process_posix.cc off Linux, and on Linux too when
// VANTOREL_PORTABLE_POSIX is defined, so the portable path is tested here.
// Internal to base/.

#include <errno.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>

namespace vantorel::base::process_platform {

// What the system says of child `pid`, without reaping it: while it is not
// reaped its id, and so the id of the group it led, stays reserved.
enum class ChildState {
  kRunning,
  kEnded,   // terminated, not reaped yet (a zombie)
  kReaped,  // no child of ours by that id any more
};
inline ChildState child_state(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return ChildState::kReaped;
  }
  return info.si_pid == pid ? ChildState::kEnded : ChildState::kRunning;
}

// A pipe whose two ends are close-on-exec. 0 or an errno value.
int make_pipe(int fds[2]);

// Stops SIGPIPE for writes to `fd` where the system can do that per
// descriptor; false when it cannot (the driver then blocks the signal around
// its writes).
bool suppress_sigpipe(int fd);

// Wakes the thread blocked in poll() from any thread (a cancellation).
class Waker {
 public:
  virtual ~Waker() = default;
  // Polled for POLLIN.
  virtual int fd() const = 0;
  // Any thread, any time; never blocks.
  virtual void wake() = 0;
  // Consumes pending wake-ups (the polling thread).
  virtual void clear() = 0;
};
// Null when the system refuses the descriptors.
std::shared_ptr<Waker> make_waker();

// A descriptor that turns readable once `pid` has terminated, or -1 where
// the system has none (the driver then polls waitid).
int open_exit_descriptor(pid_t pid);

// What a child is started with. The three descriptors are above 2; none
// for standard input: the null device.
struct SpawnRequest {
  const char* path;   // the executable, resolved
  char* const* argv;  // null-terminated
  char* const* envp;  // null-terminated
  const char* cwd;    // null: ours
  int stdin_fd;       // -1: /dev/null
  int stdout_fd;
  int stderr_fd;
};

// Starts the child: a process group of its own led by it, the three
// descriptors on 0..2 and no other descriptor of ours, an empty signal mask
// and every signal at its default action. Where the system can (Linux) it
// also gets SIGKILL when the thread that started it ends, the runtime
// included; the starter drives the child to its end on that thread (see
// process.h). There, too, the group gets a guard: a process of ours in the
// group (a child of this process) that holds nothing but the read end of a
// pipe whose write end only this process keeps open; when this process
// dies, however it dies, the pipe reads its end and the guard kills the
// whole group (itself included), so that no program of the group outlives
// the runtime, the leader's descendants included. The guard is the small
// program vantorel-group-guard beside this executable, started without a
// copy of this process; where that program cannot be run, a copy of the
// child that never execs (named "group-guard") does the same. The guard's
// id goes to `guard` (0 where there is none). Once the child has ended by
// itself, the caller hands the guard to keep_guard before reaping the
// child, or ends it with end_guard (a group it killed). 0 or an errno value
// (the exec's own failure included; nothing is left running then).
int spawn(const SpawnRequest& request, pid_t* pid, pid_t* guard);

// Ends and reaps a guard that spawn() started, without touching the rest
// of its group; nothing for 0.
void end_guard(pid_t guard);

// Keeps the guard of `group`, whose leader started `lived` ago, has ended
// and is about to be reaped, for as long as the group holds another
// process (a program left running in the background): the group stays
// guarded, and the guard keeps its id from being given to anyone else, so
// signal_group still reaches exactly it. Ended (by a later spawn's sweep,
// or by sweep_kept_guards) once the group holds nothing else. Nothing
// where there are no guards, and for 0.
void keep_guard(pid_t group, pid_t guard, std::chrono::steady_clock::duration lived);

// Sends `signal` to `group` while it is ours: its leader is a child not
// reaped yet, or its guard is kept. False when it is not (any more).
bool signal_group(pid_t group, int signal);

// Whether `group`'s guard is kept (its leader is reaped).
bool group_kept(pid_t group);

// Ends the kept guards whose group holds nothing else, and reaps those a
// group kill ended. At most every few hundred milliseconds unless `now`.
void sweep_kept_guards(bool now = false);

// Tests: `hook` (null: none) is called with the group whose guard
// keep_guard weighs, after its first reading of /proc and before it reads
// what moved meanwhile; a process the hook forks into the group is one
// the group's members could have forked then.
void call_between_scans(void (*hook)(pid_t group));

// Tests: the next `count` starts fail with `error` before anything starts,
// as the system's clone fails at its process limit (EAGAIN); 0 clears it.
// Returns how many failures set before were left untaken.
int fail_next_spawns(int count, int error);
// Takes one failure fail_next_spawns set; 0 when none is left.
int take_failed_spawn();

// The guard program to start instead of the one beside this executable
// (test programs, which do not stand beside it); empty: the copy.
void set_guard_program(std::string path);

}  // namespace vantorel::base::process_platform
