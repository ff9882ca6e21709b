#pragma once
// Drives a real child process over pipes for integration tests: start the
// built binary with a chosen environment, write lines to its standard input,
// read its standard output line by line with a time-out, close its input,
// wait for its exit with a time-out, and collect its standard error.
//
// The child is a base::ChildProcess started through the process runner, the
// one way this code base starts processes. Nothing runs in the background:
// the calls below drive the child (write its input, collect both outputs)
// while they wait. A Child may be used from several threads; the calls take
// turns.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/process.h"
#include "testing/temp_dir.h"

namespace vantorel::testing {

using namespace std::chrono_literals;

struct ChildSpec {
  std::string program;            // a path
  std::vector<std::string> args;  // after the program name
  // Applied over the inherited environment: a value sets, nullopt removes.
  std::map<std::string, std::optional<std::string>> env;
  // The working directory; the test's own when absent.
  std::optional<std::filesystem::path> cwd;
};

class Child {
 public:
  // Starts `spec` through `runner` (the real one by default).
  static std::expected<std::unique_ptr<Child>, std::string> start(
      const ChildSpec& spec, base::ProcessRunner& runner = base::system_process_runner());

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the child's process group (SIGKILL) when it still runs, and reaps
  // it. A sanitizer's report in what it wrote to standard error fails the
  // running test.
  ~Child();

  // Writes `line` and a line feed; false when the child's input is closed.
  // Returns once the child has taken the bytes (or is gone).
  bool write_line(std::string_view line);
  bool write(std::string_view bytes);
  // Queues a line without waiting for the child to take it; it is written
  // while later calls drive the child.
  bool queue_line(std::string_view line);
  // Closes the input once what is queued is written.
  void close_stdin();

  // The next line of standard output without its line feed; nullopt when
  // none arrives within `timeout` or the output has ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s);
  // Every remaining line until the output ends (or `timeout` passes).
  std::vector<std::string> read_all_lines(std::chrono::milliseconds timeout = 10s);
  bool stdout_ended() const;

  // The exit status (128 + signal number when a signal ended it), or nullopt
  // when the child still runs after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = 10s);
  // Kills the child's process group (SIGKILL); wait() then reports it.
  void kill();

  // Everything the child wrote to standard error so far.
  std::string stderr_text();
  // Waits (up to `timeout`) until standard error has ended, then returns it.
  std::string stderr_until_end(std::chrono::milliseconds timeout = 10s);

  pid_t pid() const { return pid_; }

 private:
  Child() = default;
  // Drives the child until `until`, a line of output or its end.
  void pump_until(std::chrono::steady_clock::time_point until) VANTOREL_REQUIRES(mutex_);

  mutable base::Mutex mutex_;
  std::unique_ptr<base::ChildProcess> process_ VANTOREL_GUARDED_BY(mutex_);
  pid_t pid_ = -1;
  std::string program_;
  std::string stdout_buffer_ VANTOREL_GUARDED_BY(mutex_);
  std::size_t stdout_start_ VANTOREL_GUARDED_BY(mutex_) = 0;  // unread output is stdout_buffer_[stdout_start_, size())
  std::string stderr_ VANTOREL_GUARDED_BY(mutex_);
  std::optional<int> status_ VANTOREL_GUARDED_BY(mutex_);
};

// Result of a whole run: lines written, input closed, output read to its end.
struct RunResult {
  std::optional<int> status;  // nullopt: did not exit in time (then killed)
  std::vector<std::string> stdout_lines;
  std::string stderr_text;
};

RunResult run_with_input(const ChildSpec& spec, const std::vector<std::string>& input_lines,
                         std::chrono::milliseconds timeout = 10s);

// The first sanitizer report in a process's standard error, from the start
// of its line (cut to a few kilobytes); nullopt when there is none.
std::optional<std::string> sanitizer_report(std::string_view text);

// The last non-empty line of a text, without its line end.
std::string last_line(std::string_view text);

}  // namespace vantorel::testing
