// Linux process primitives; see process_platform.h.
#if defined(__linux__) && !defined(VANTOREL_PORTABLE_POSIX)

#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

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

int close_inherited_descriptors(posix_spawn_file_actions_t* actions, short*) {
  // Whatever other threads opened without close-on-exec stays out too.
  return posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

}  // namespace vantorel::base::process_platform

#endif
