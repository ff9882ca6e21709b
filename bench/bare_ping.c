/* The floor the stdio benchmark compares against: a bare dynamic C program
 * that answers each line of standard input with one short line, the way the
 * runtime answers "ping". */
#include <stdio.h>
#include <string.h>

int main(void) {
  char line[4096];
  setvbuf(stdout, NULL, _IOLBF, 0);
  while (fgets(line, sizeof line, stdin) != NULL) {
    if (strchr(line, '\n') == NULL) continue;
    fputs("{\"id\":\"1\",\"result\":\"pong\"}\n", stdout);
  }
  return 0;
}
