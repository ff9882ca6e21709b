// Portable POSIX process primitives (macOS, and Linux when
// VANTOREL_PORTABLE_POSIX is defined); see process_platform.h.
#if !defined(__linux__) || defined(VANTOREL_PORTABLE_POSIX)

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/process_platform.h"

namespace vantorel::base::process_platform {

namespace {

bool set_flags(int fd) {
  const int fd_flags = ::fcntl(fd, F_GETFD);
  const int fl_flags = ::fcntl(fd, F_GETFL);
  return fd_flags >= 0 && fl_flags >= 0 && ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) == 0 &&
         ::fcntl(fd, F_SETFL, fl_flags | O_NONBLOCK) == 0;
}

// The classic self-pipe: a byte written wakes poll(); both ends non-blocking
// so neither a burst of wake-ups nor the clearing read ever blocks.
class PipeWaker final : public Waker {
 public:
  PipeWaker(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  ~PipeWaker() override {
    ::close(read_fd_);
    ::close(write_fd_);
  }
  int fd() const override { return read_fd_; }
  void wake() override {
    const char one = 1;
    [[maybe_unused]] auto n = ::write(write_fd_, &one, 1);
  }
  void clear() override {
    char buf[64];
    while (::read(read_fd_, buf, sizeof buf) > 0) {
    }
  }

 private:
  int read_fd_;
  int write_fd_;
};

}  // namespace

int make_pipe(int fds[2]) {
  // Without pipe2 the ends are open without close-on-exec for a moment; a
  // child that another thread spawns then is covered by our own spawns
  // closing every inherited descriptor.
  if (::pipe(fds) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    const int flags = ::fcntl(fds[i], F_GETFD);
    if (flags < 0 || ::fcntl(fds[i], F_SETFD, flags | FD_CLOEXEC) != 0) {
      const int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return err;
    }
  }
  return 0;
}

bool suppress_sigpipe(int fd) {
#ifdef F_SETNOSIGPIPE
  return ::fcntl(fd, F_SETNOSIGPIPE, 1) == 0;
#else
  (void)fd;
  return false;
#endif
}

std::shared_ptr<Waker> make_waker() {
  int fds[2];
  if (::pipe(fds) != 0) return nullptr;
  if (!set_flags(fds[0]) || !set_flags(fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return nullptr;
  }
  return std::make_shared<PipeWaker>(fds[0], fds[1]);
}

int open_exit_descriptor(pid_t) { return -1; }

namespace {

// Adds to a spawn what keeps every descriptor above 2 out of the child,
// other than those the file actions place on 0..2. 0 or an errno value.
int close_inherited_descriptors(posix_spawn_file_actions_t* actions, short* flags) {
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  // Only what the file actions name reaches the child.
  (void)actions;
  *flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  return 0;
#else
  (void)flags;
  // One close action per descriptor open now. A descriptor another thread
  // opens without close-on-exec between this listing and the spawn can slip
  // through; closing one that was closed meanwhile is harmless.
  std::vector<int> open_fds;
  if (DIR* dir = ::opendir("/dev/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name(entry->d_name);
      int fd = -1;
      auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
      if (ec == std::errc() && ptr == name.data() + name.size() && fd > 2 && fd != own) open_fds.push_back(fd);
    }
    ::closedir(dir);
  } else {
    const long max_fd = std::min<long>(::sysconf(_SC_OPEN_MAX), 65536);
    for (int fd = 3; fd < max_fd; ++fd) {
      if (::fcntl(fd, F_GETFD) != -1) open_fds.push_back(fd);
    }
  }
  for (int fd : open_fds) {
    if (int err = posix_spawn_file_actions_addclose(actions, fd)) return err;
  }
  return 0;
#endif
}

class SpawnParts {
 public:
  SpawnParts() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnParts(const SpawnParts&) = delete;
  SpawnParts& operator=(const SpawnParts&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

// No system call here sets a parent-death signal and no group gets a guard:
// the orderly shut-down, which ends every group the services started, is
// what ends the children.
void end_guard(pid_t) {}
void keep_guard(pid_t, pid_t, std::chrono::steady_clock::duration) {}
bool group_kept(pid_t) { return false; }
void sweep_kept_guards(bool) {}
void set_guard_program(std::string) {}
void call_between_scans(void (*)(pid_t)) {}

bool signal_group(pid_t group, int signal) {
  // Only while the leader is not reaped: until then its id names the group.
  if (child_state(group) == ChildState::kReaped) return false;
  ::kill(-group, signal);
  return true;
}

int spawn(const SpawnRequest& request, pid_t* pid, pid_t* guard) {
  *guard = 0;
  SpawnParts parts;
  if (request.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&parts.actions_, request.stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&parts.actions_, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&parts.actions_, request.stdout_fd, 1);
  posix_spawn_file_actions_adddup2(&parts.actions_, request.stderr_fd, 2);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Nothing of ours beyond the three standard descriptors reaches the child,
  // whatever other threads opened without close-on-exec.
  if (int e = close_inherited_descriptors(&parts.actions_, &flags)) return e;
  if (request.cwd != nullptr) posix_spawn_file_actions_addchdir_np(&parts.actions_, request.cwd);

  posix_spawnattr_setflags(&parts.attr_, flags);
  posix_spawnattr_setpgroup(&parts.attr_, 0);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&parts.attr_, &empty);
  // Ignored signals survive exec; the child starts with every disposition at
  // its default (SIGPIPE in particular, which the runtime may ignore).
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigdefault(&parts.attr_, &defaults);
  return ::posix_spawn(pid, request.path, &parts.actions_, &parts.attr_, request.argv, request.envp);
}

}  // namespace vantorel::base::process_platform

#endif
