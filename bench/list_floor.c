/* The floor of the session listing benchmark: a fresh process that reads a
 * directory and opens, examines, reads whole and closes every entry, as a
 * plain program doing the listing's file work would, and prints the
 * milliseconds that took (from the opening of the directory to the closing
 * of its last file), as the runtime's figure runs from the request to its
 * answer in a process that is already up. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char buffer[64 * 1024];

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const double start = now_ms();
  DIR *listing = opendir(argv[1]);
  if (listing == NULL) return 1;
  size_t bytes = 0;
  const struct dirent *entry;
  while ((entry = readdir(listing)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    int fd = openat(dirfd(listing), entry->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    fstat(fd, &st);
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes += (size_t)got;
    close(fd);
  }
  closedir(listing);
  const double end = now_ms();
  if (bytes == 0) return 1;
  printf("%.3f\n", end - start);
  return 0;
}
