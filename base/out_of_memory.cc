#include "base/out_of_memory.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#if defined(__GLIBC__)
#include <execinfo.h>
#endif

namespace vantorel::base {

namespace {

constexpr char kLine[] = "error: out of memory\n";

void on_failed_allocation() { leave_out_of_memory(); }

}  // namespace

void leave_out_of_memory() noexcept {
  const char* at = kLine;
  std::size_t left = sizeof kLine - 1;
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(kOutOfMemoryStatus);
}

void end_process_when_memory_runs_out() {
  std::set_new_handler(&on_failed_allocation);
#if defined(__GLIBC__)
  // The C library opens its unwinder (libgcc_s) the first time a thread
  // unwinds or a backtrace is taken, and aborts without a word when that
  // open finds no memory; a backtrace now opens it while there is some.
  void* frame = nullptr;
  (void)::backtrace(&frame, 1);
#endif
}

}  // namespace vantorel::base
