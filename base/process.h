#pragma once
// The one way this runtime starts child processes: hooks, the process tool,
// version probes and the Python runtime manager all go through run_process.
//
// A child gets its own process group, piped standard input, output and error,
// and no descriptor of ours other than those three. Input is written and both
// outputs are drained together with poll(), so a child that fills one pipe
// while we wait on another cannot dead-lock the pair. One deadline covers the
// input write as well as the wait; when it expires, when the token is
// cancelled or (by default) when the input cannot be written, the whole
// process group is killed with SIGKILL and the child is reaped, so nothing it
// started in its group is left behind.
//
// run_process blocks the calling thread until the child is reaped. It is safe
// to call from several threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancellation.h"

namespace vantorel::base {

// What to run and in which surroundings.
struct ProcessSpec {
  // A path, or a bare name looked up on the child's PATH (after env changes).
  std::string program;
  // Arguments after the program name.
  std::vector<std::string> args;
  // Working directory; the caller's own when absent.
  std::optional<std::filesystem::path> cwd;
  // Start from an empty environment instead of inheriting ours.
  bool clear_env = false;
  // Variables to set (a value) or remove (nullopt), applied after inheriting.
  std::map<std::string, std::optional<std::string>> env;

  // "sh" "-c" `command`: the command text is run by the shell, on purpose.
  static ProcessSpec shell(std::string_view command);
};

// What to do when the child stops accepting its input before it was all
// written (it exited or closed its standard input).
enum class OnInputError {
  kKill,      // give up on the child: kill its group and report kWriteFailed
  kContinue,  // close the input, keep collecting output; input_error is set
};

struct ProcessOptions {
  // Bytes written to the child's standard input, which is then closed.
  std::string input;
  // Counted from the spawn; covers the input write and the wait.
  std::optional<std::chrono::milliseconds> timeout;
  // Cancelling it kills the child's group; the run ends with kCancelled.
  std::optional<CancellationToken> cancel;
  // Per stream: bytes beyond the cap are read and dropped (the child is never
  // blocked by a full pipe) and the stream is marked truncated.
  std::optional<std::size_t> max_output_bytes;
  OnInputError on_input_error = OnInputError::kKill;
};

enum class ProcessEnd {
  kExited,       // exit_code holds the status
  kSignaled,     // term_signal holds the signal (not one we sent)
  kTimedOut,     // the deadline expired; the group was killed
  kCancelled,    // the token was cancelled; the group was killed
  kWriteFailed,  // the input could not be written; the group was killed
};

struct ProcessResult {
  ProcessEnd end = ProcessEnd::kExited;
  int exit_code = 0;
  int term_signal = 0;
  // The system's text for the failed input write (kWriteFailed, or kContinue
  // mode with any end).
  std::optional<std::string> input_error;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  int pid = 0;  // also the id of the process group the child led
};

struct ProcessError {
  enum class Kind {
    kSpawn,  // the child could not be started
    kWait,   // waiting for or reading from the started child failed
  };
  Kind kind = Kind::kSpawn;
  std::string message;  // the system's error text
};

std::expected<ProcessResult, ProcessError> run_process(const ProcessSpec& spec, const ProcessOptions& options);

}  // namespace vantorel::base
