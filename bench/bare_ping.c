/* The floor the stdio benchmark compares against: a bare dynamic C program
 * that answers each line of standard input with one short line carrying the
 * line's "id", the way the runtime answers "ping". Like the runtime's output
 * writer it answers in batches: every line completed by one read of the pipe
 * is answered by one write, not one write a line. Lines of any length pass
 * through a fixed buffer; only the start of a line, where its id stands, is
 * kept. */
#define _GNU_SOURCE /* memmem */
#include <errno.h>
#include <string.h>
#include <unistd.h>

static char input[64 * 1024];
static char output[256 * 1024];
static size_t output_used;

static int flush_output(void) {
  size_t done = 0;
  while (done < output_used) {
    ssize_t n = write(1, output + done, output_used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  output_used = 0;
  return 0;
}

/* Appends the answer to a line that begins with `head`. */
static int answer(const char *head, size_t length) {
  static const char key[] = "\"id\":\"";
  const char *id = "";
  size_t id_length = 0;
  const char *at = memmem(head, length, key, sizeof key - 1);
  if (at != NULL) {
    id = at + sizeof key - 1;
    const char *end = memchr(id, '"', length - (size_t)(id - head));
    id_length = end != NULL ? (size_t)(end - id) : 0;
  }
  if (output_used + id_length + 64 > sizeof output && flush_output() != 0) return -1;
  static const char before[] = "{\"id\":\"";
  static const char after[] = "\",\"result\":\"pong\"}\n";
  memcpy(output + output_used, before, sizeof before - 1);
  output_used += sizeof before - 1;
  memcpy(output + output_used, id, id_length);
  output_used += id_length;
  memcpy(output + output_used, after, sizeof after - 1);
  output_used += sizeof after - 1;
  return 0;
}

int main(void) {
  char head[128];
  size_t head_length = 0;
  for (;;) {
    ssize_t got = read(0, input, sizeof input);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const char *p = input;
    const char *end = input + got;
    while (p < end) {
      const char *newline = memchr(p, '\n', (size_t)(end - p));
      const char *stop = newline != NULL ? newline : end;
      size_t take = (size_t)(stop - p);
      if (take > sizeof head - head_length) take = sizeof head - head_length;
      memcpy(head + head_length, p, take);
      head_length += take;
      if (newline == NULL) break;
      if (head_length > 0 && answer(head, head_length) != 0) return 1;
      head_length = 0;
      p = newline + 1;
    }
    if (output_used > 0 && flush_output() != 0) return 1;
  }
  return 0;
}
