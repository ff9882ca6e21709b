// The floor of a session load in the session listing benchmark: a fresh
// process that reads one session file whole and parses each of its lines
// once with RapidJSON (Document::Parse), as a plain program doing the
// load's work would, and prints the milliseconds that took (from the
// opening of the file to the last line parsed), as the runtime's figure
// runs from the request to its answer in a process that is already up.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include <rapidjson/document.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 1;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n <= 0) return 1;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::size_t objects = 0;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    rapidjson::Document line;
    line.Parse(text.data() + from, nl - from);
    if (!line.HasParseError() && line.IsObject()) ++objects;
    from = nl + 1;
  }
  const auto end = std::chrono::steady_clock::now();
  if (objects == 0) return 1;
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(end - start).count());
  return 0;
}
