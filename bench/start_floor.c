/* The floor of the starts-at-once benchmark: a small fresh process that
 * forks, execs and waits for as many children as were started at once, one
 * after another, each in a group of its own, and prints the milliseconds
 * that took (from the first fork to the last wait). */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int count = atoi(argv[2]);
  const double start = now_ms();
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      setpgid(0, 0);
      execl(argv[1], argv[1], (char*)NULL);
      _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  printf("%.3f\n", now_ms() - start);
  return 0;
}
