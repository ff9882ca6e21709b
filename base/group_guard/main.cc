// vantorel-group-guard: the guard of one process group the runtime started
// (base/process_linux.cc). The runtime starts it inside the group, with
// every signal but SIGKILL and SIGSTOP blocked, no environment, on standard
// input the read end of a pipe whose write end only the runtime holds, and
// as its one argument that pipe's inode number, which only the runtime
// knows. When the runtime is gone, however it went (killed outright
// included), the pipe reads its end and the guard kills its whole group,
// itself with it, so that no program the runtime started outlives it. While
// the runtime lives, the runtime ends the guard once the group holds nothing
// else.
//
// Started any other way (without the argument, its input not that pipe,
// or leading a group of its own) it exits 2 and kills nothing: run by hand,
// as a pipeline member say, the end of its input must not kill the shell's
// group.

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Whether `mark` is the decimal inode number of the pipe on standard input.
bool started_by_the_runtime(int argc, char** argv) {
  if (argc != 2 || ::getpgrp() == ::getpid()) return false;
  struct stat in {};
  if (::fstat(0, &in) != 0 || !S_ISFIFO(in.st_mode)) return false;
  const char* mark = argv[1];
  if (*mark < '0' || *mark > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long inode = std::strtoull(mark, &end, 10);
  return errno == 0 && *end == '\0' && inode == static_cast<unsigned long long>(in.st_ino);
}

}  // namespace

int main(int argc, char** argv) {
  if (!started_by_the_runtime(argc, argv)) {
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
