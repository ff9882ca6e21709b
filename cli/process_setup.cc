#include "cli/process_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vantorel::cli {

namespace {

void mark_inherited_close_on_exec() {
  // /dev/fd lists the open descriptors on both Linux and macOS.
  DIR* dir = ::opendir("/dev/fd");
  if (dir == nullptr) return;
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    if (fd > STDERR_FILENO && fd != ::dirfd(dir)) fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  for (int fd : fds) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Every request runs on a thread of its own. With glibc's 8 MiB default
// stacks only a handful fit in its cache of freed stacks, and mapping and
// unmapping the rest dominates the cost of a short request; 1 MiB stacks
// (still twice the default of secondary threads on macOS) stay cached.
void set_thread_stack_size() {
#if defined(__GLIBC__)
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return;
  if (::pthread_attr_setstacksize(&attr, 1024 * 1024) == 0) ::pthread_setattr_default_np(&attr);
  ::pthread_attr_destroy(&attr);
#endif
}

// A standard descriptor the caller closed is held by the null device, open
// for reading only: the next file the runtime opens would otherwise take its
// number, and output meant for the terminal would land in it. Writes to it
// fail (EBADF), so output that cannot be written is still reported; reads
// give end of input.
void hold_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

void setup_process() {
  hold_closed_standard_descriptors();
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  mark_inherited_close_on_exec();
  set_thread_stack_size();
}

}  // namespace vantorel::cli
