#pragma once
// What the process driver (child_process.cc) needs from the system, one
// file per platform behind this header:
//
//   process_linux.cc  Linux: pipe2, eventfd, a pidfd for the child's exit,
//                     posix_spawn_file_actions_addclosefrom_np
//   process_posix.cc  any POSIX system, macOS included: a self-pipe, polling
//                     waitid for the child's exit, closing inherited
//                     descriptors by the spawn flag where the system has one
//                     (POSIX_SPAWN_CLOEXEC_DEFAULT) or one by one
//
// The build picks process_posix.cc off Linux, and on Linux too when
// VANTOREL_PORTABLE_POSIX is defined, so the portable path is tested here.
// Internal to base/.

#include <spawn.h>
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

// Adds to a spawn what keeps every descriptor above 2 out of the child,
// other than those the file actions place on 0..2. 0 or an errno value.
int close_inherited_descriptors(posix_spawn_file_actions_t* actions, short* flags);

}  // namespace vantorel::base::process_platform
