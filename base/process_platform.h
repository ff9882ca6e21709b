#pragma once
// What the process driver (child_process.cc) needs from the system, one
// file per platform behind this header:
//
//   process_linux.cc  Linux: pipe2, eventfd, a pidfd for the child's exit,
//                     fork and exec with a parent-death signal set in
//                     between
//   process_posix.cc  any POSIX system, macOS included: a self-pipe, polling
//                     waitid for the child's exit, posix_spawn, closing
//                     inherited descriptors by the spawn flag where the
//                     system has one (POSIX_SPAWN_CLOEXEC_DEFAULT) or one by
//                     one
//
// The build picks process_posix.cc off Linux, and on Linux too when
// VANTOREL_PORTABLE_POSIX is defined, so the portable path is tested here.
// Internal to base/.

#include <sys/types.h>

#include <memory>

namespace vantorel::base::process_platform {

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
// included, so that not even a killed runtime leaves it running; the
// starter drives the child to its end on that thread (see process.h).
// 0 or an errno value (the exec's own failure included).
int spawn(const SpawnRequest& request, pid_t* pid);

}  // namespace vantorel::base::process_platform
