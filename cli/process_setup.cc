#include "cli/process_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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

}  // namespace

void setup_process() {
  ::signal(SIGPIPE, SIG_IGN);
  mark_inherited_close_on_exec();
  set_thread_stack_size();
}

}  // namespace vantorel::cli
