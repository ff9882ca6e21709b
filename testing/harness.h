#pragma once
// Drives a real child process over pipes for integration tests: start the
// built binary with a chosen environment, write lines to its standard input,
// read its standard output line by line with a time-out, close its input,
// wait for its exit with a time-out, and collect its standard error.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace vantorel::testing {

using namespace std::chrono_literals;

struct ChildSpec {
  std::string program;             // a path
  std::vector<std::string> args;   // after the program name
  // Applied over the inherited environment: a value sets, nullopt removes.
  std::map<std::string, std::optional<std::string>> env;
};

class Child {
 public:
  static std::expected<std::unique_ptr<Child>, std::string> start(const ChildSpec& spec);

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the child (SIGKILL) when it still runs, and reaps it.
  ~Child();

  // Writes `line` and a line feed; false when the child's input is closed.
  bool write_line(std::string_view line);
  bool write(std::string_view bytes);
  void close_stdin();

  // The next line of standard output without its line feed; nullopt when
  // none arrives within `timeout` or the output has ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s);
  // Every remaining line until the output ends (or `timeout` passes).
  std::vector<std::string> read_all_lines(std::chrono::milliseconds timeout = 10s);
  bool stdout_ended() const { return stdout_eof_ && stdout_buffer_.empty(); }

  // The exit status (128 + signal number when a signal ended it), or nullopt
  // when the child still runs after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s);

  // Everything the child wrote to standard error so far.
  std::string stderr_text() const;
  // Waits (up to `timeout`) until standard error has ended, then returns it.
  std::string stderr_until_end(std::chrono::milliseconds timeout = 10s);

  pid_t pid() const { return pid_; }

 private:
  Child() = default;
  bool fill_stdout(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string stdout_buffer_;
  bool stdout_eof_ = false;
  std::optional<int> status_;

  mutable std::mutex stderr_mutex_;
  std::string stderr_;
  bool stderr_eof_ = false;
  std::thread stderr_thread_;
};

// Result of a whole run: lines written, input closed, output read to its end.
struct RunResult {
  std::optional<int> status;  // nullopt: did not exit in time (then killed)
  std::vector<std::string> stdout_lines;
  std::string stderr_text;
};

RunResult run_with_input(const ChildSpec& spec, const std::vector<std::string>& input_lines,
                         std::chrono::milliseconds timeout = 10s);

// The last non-empty line of a text, without its line end.
std::string last_line(std::string_view text);

}  // namespace vantorel::testing
