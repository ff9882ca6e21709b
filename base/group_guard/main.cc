// vantorel-group-guard: the guard of one process group the runtime started
// (base/process_linux.cc). The runtime starts it inside the group, with
// every signal but SIGKILL and SIGSTOP blocked, no environment, and on
// standard input the read end of a pipe whose write end only the runtime
// holds. When the runtime is gone, however it went (killed outright
// included), the pipe reads its end and the guard kills its whole group,
// itself with it, so that no program the runtime started outlives it. While
// the runtime lives, the runtime ends the guard once the group holds nothing
// else.
//
// Started any other way (its input not a pipe, or leading a group of its
// own) it refuses to act: end of input on a terminal must not kill the
// shell's group.

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main() {
  struct stat in {};
  if (::fstat(0, &in) != 0 || !S_ISFIFO(in.st_mode) || ::getpgrp() == ::getpid()) {
    std::fputs("vantorel-group-guard: started by the runtime only\n", stderr);
    return 2;
  }
  char byte = 0;
  for (;;) {
    const ssize_t n = ::read(0, &byte, 1);
    if (n == 0) break;  // the runtime is gone
    if (n < 0 && errno != EINTR) break;
  }
  ::kill(0, SIGKILL);
  return 0;
}
