#pragma once
// The one way this runtime starts child processes: hooks, the process tool,
// version probes, the Python runtime manager and the test harness all go
// through a ProcessRunner.
//
// A child gets its own process group, standard input from a pipe (or the
// null device), piped standard output and error, no descriptor of ours
// other than those three, and every signal at its default disposition and
// unblocked (what the runtime ignores, SIGPIPE and SIGXFSZ, is not passed
// on). Input is written and both outputs are drained
// together with poll() on the thread that drives the child, so a child that
// fills one pipe while we wait on another cannot dead-lock the pair. When a
// time-out expires, the token is cancelled or (by default) the input cannot
// be written, the whole process group is killed with SIGKILL (optionally
// after a SIGTERM and a grace period) before the child is reaped, so nothing
// it started in its group is left behind.
//
//   ChildProcess  one child, driven step by step: write input, receive
//                 output pieces through a callback as they come, stop it
//   ProcessRunner the seam: production spawns, a test refuses or scripts;
//                 its run() is a whole run: input in, both outputs kept
//
// A child's environment is an Environment (base/environment.h) with the
// variables its ProcessSpec sets or removes, and nothing else: the system
// runner of a machine hands its children that machine's Environment, so
// nothing a child sees comes from behind the seam.
//
// On Linux a child also gets SIGKILL when the thread that started it ends
// (a parent-death signal set before its exec): start a child on the
// thread that drives it to its end. Its group gets a guard besides, a
// process of ours in the group that kills the whole group when this process
// dies, however it dies (see process_platform.h), so that not even a
// runtime killed outright leaves a program of a running child behind, the
// child's own children included; only one that left the group (setsid,
// setpgid) escapes it. The guard ends with the child when the group holds
// nothing else, and otherwise stays until what the child left running in
// the background has ended; elsewhere there is none, and the orderly
// shut-down is what ends the groups. A spec
// whose program, arguments, working directory or environment holds a NUL
// byte is refused (kSpawn, "{field} contains a NUL byte") before anything
// starts.
//
// Time-outs are real time (they bound waits on real pipes). Everything here
// may be used from several threads at once; one ChildProcess is driven by
// one thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/environment.h"
#include "base/input_limits.h"

namespace vantorel::base {

// Where a bare program name (no '/') is looked up.
enum class ProgramLookup {
  kChildPath,    // the PATH the child will have (after env changes)
  kRuntimePath,  // the runtime's own PATH (its runner's Environment), whatever the child's is
};

// What to run and in which surroundings.
struct ProcessSpec {
  // A path, or a bare name looked up as `lookup` says.
  std::string program;
  // Arguments after the program name.
  std::vector<std::string> args;
  // Working directory; the caller's own when absent.
  std::optional<std::filesystem::path> cwd;
  // Start from an empty environment instead of the runner's Environment.
  bool clear_env = false;
  // Variables to set (a value) or remove (nullopt), applied over that.
  std::map<std::string, std::optional<std::string>> env;
  ProgramLookup lookup = ProgramLookup::kChildPath;

  // "sh" "-c" `command`: the command text is run by the shell, on purpose.
  static ProcessSpec shell(std::string_view command);
};

// The executable a bare `program` names on `search_path` (directories
// separated by ':'; an empty entry is the current directory), found as a
// shell would: the first regular file there with execute permission. A
// program containing '/' is returned unchanged. Fails with
// errc::no_such_file_or_directory, or errc::permission_denied when only
// files without execute permission matched.
std::expected<std::string, std::errc> find_executable(std::string_view program, std::string_view search_path);

// What to do when the child stops accepting its input before it was all
// written (it exited or closed its standard input).
enum class OnInputError {
  kKill,      // give up on the child: kill its group and report kWriteFailed
  kContinue,  // close the input, keep collecting output; input_error is set
};

enum class ProcessEnd {
  kExited,       // exit_code holds the status
  kSignaled,     // term_signal holds the signal (not one we sent)
  kTimedOut,     // a time-out expired; the group was killed
  kCancelled,    // the token was cancelled or the owner stopped it; the group was killed
  kWriteFailed,  // the input could not be written; the group was killed
};

enum class OutputStream { kStdout, kStderr };

struct ProcessError {
  enum class Kind {
    kSpawn,  // the child could not be started
    kWait,   // waiting for or reading from the started child failed
  };
  Kind kind = Kind::kSpawn;
  std::string message;  // the system's error text
  // kWait: the output stream whose pipe could not be read, when that was
  // the failure.
  std::optional<OutputStream> stream = std::nullopt;
};

// ---- ChildProcess ----

enum class StdinMode {
  kPipe,  // written through write_stdin, closed by close_stdin
  kNull,  // the null device: the child reads end of input at once
};

struct ChildOptions {
  StdinMode stdin_mode = StdinMode::kPipe;
  // Receives each piece of output as it is read, in order per stream, on the
  // thread driving the child (inside pump or wait). It may call write_stdin,
  // close_stdin, kill_group and stop_pump, but not pump or wait. Without it output is
  // read and dropped.
  std::function<void(OutputStream stream, std::string_view bytes)> on_output;
  // Largest piece handed to on_output at once (held between 1 and 1 MiB).
  std::size_t max_chunk = 64 * 1024;
  // Per stream: bytes beyond the cap are read and dropped (the child is never
  // blocked by a full pipe) and the stream is marked truncated.
  std::optional<std::size_t> max_output_bytes;
  // Counted from the spawn; covers input, output and the wait.
  std::optional<std::chrono::milliseconds> timeout;
  // Restarted by each piece of output; runs out also while both pipes are
  // closed and the child lives on. Ends the run as kTimedOut.
  std::optional<std::chrono::milliseconds> inactivity_timeout;
  // Cancelling it stops the child; the run ends with kCancelled.
  std::optional<CancellationToken> cancel;
  // When the child is stopped (time-out, cancel, kill_group, failed input):
  // SIGTERM to the group first and SIGKILL after this long, or as soon as
  // the child itself has ended. Zero: SIGTERM and SIGKILL right after it.
  // None: SIGKILL alone.
  std::optional<std::chrono::milliseconds> term_grace;
  // After the child has ended, how long output is still collected from
  // pipes its descendants hold open; then the pipes are closed and the run
  // ends with what was read. None: until the pipes close.
  std::optional<std::chrono::milliseconds> collect_after_exit;
  // Once the child itself has ended, SIGKILL what is left of its group
  // (before the child is reaped, so its id still names the group): a caller
  // whose answer is complete when the child exits is not held up by, and
  // leaves nothing of, descendants that keep its pipes open.
  bool kill_group_at_exit = false;
  OnInputError on_input_error = OnInputError::kKill;
};

// How a ChildProcess run ended.
struct ChildExit {
  ProcessEnd end = ProcessEnd::kExited;
  // The child's wait status as observed, whatever the end: its exit code,
  // or the signal that ended it (SIGKILL after a group kill).
  int exit_code = 0;
  int term_signal = 0;
  // The system's text for a failed input write, and its error number.
  std::optional<std::string> input_error;
  int input_errno = 0;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  // kTimedOut came from the inactivity time-out, not the overall one.
  bool inactivity = false;
  // The collection bound closed pipes that descendants still held.
  bool output_cut = false;
  int pid = 0;  // also the id of the process group the child led
};

// One running child. The owner drives it (pump or wait) on one thread at a
// time; nothing runs in the background. Destroying an unfinished child kills
// its group with SIGKILL and reaps it.
class ChildProcess {
 public:
  // Starts `spec` in a process group of its own, with `env` (and the
  // variables `spec.env` sets or removes) as its whole environment; a bare
  // program name is looked up on `env`'s PATH or the child's, as
  // `spec.lookup` chooses. A start the system refuses for the moment
  // (EAGAIN: its process limit reached, its process ids run out) is tried
  // again, waiting a little longer each time on `clock` (the options'
  // token ends the wait), for up to about a second; then its error is the
  // answer.
  static std::expected<std::unique_ptr<ChildProcess>, ProcessError> spawn(const ProcessSpec& spec, ChildOptions options,
                                                                          const Environment& env,
                                                                          const Clock& clock = system_clock());
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const;

  // Queues bytes for standard input; they are written as the child reads
  // them, while pump or wait runs. False when input is closed (kNull, after
  // close_stdin, or after a failed write).
  bool write_stdin(std::string_view bytes);
  // Closes standard input once the queued bytes are written.
  void close_stdin();
  // Bytes queued and not yet written.
  std::size_t stdin_pending() const;

  // Drives the child until `until` passes or the run ends (reaped); true
  // when it has ended. Output reaches on_output on this thread.
  bool pump(std::chrono::steady_clock::time_point until);
  bool pump_for(std::chrono::milliseconds duration);
  // Called from on_output: the running pump returns (false) once the piece
  // is handled, so a caller waiting for some output (a whole line, say)
  // can look at it without waiting for `until`.
  void stop_pump();
  // True while the child's `stream` has not reached its end (its pipe is
  // open); false once the run has ended.
  bool output_open(OutputStream stream) const;
  // Drives the child to its end; the same answer on every later call.
  std::expected<ChildExit, ProcessError> wait();
  bool ended() const;

  // Stops the child as the options say (SIGTERM and grace, then SIGKILL to
  // the group); the run ends with kCancelled once pump or wait sees it.
  void kill_group();

 private:
  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- A whole run ----

struct ProcessOptions {
  // Bytes written to the child's standard input, which is then closed.
  std::string input;
  // Counted from the spawn; covers the input write and the wait.
  std::optional<std::chrono::milliseconds> timeout;
  // Cancelling it kills the child's group; the run ends with kCancelled.
  std::optional<CancellationToken> cancel;
  // As ChildOptions::term_grace: SIGTERM to the group first and SIGKILL
  // after this long; none, SIGKILL alone.
  std::optional<std::chrono::milliseconds> term_grace;
  // Per stream: bytes beyond the cap are read and dropped (the child is never
  // blocked by a full pipe) and the stream is marked truncated. Both
  // outputs are kept whole in memory: a caller that names no smaller cap
  // keeps at most what any input may hold.
  std::optional<std::size_t> max_output_bytes = kMaxInputBytes;
  OnInputError on_input_error = OnInputError::kKill;
};

struct ProcessResult {
  ProcessEnd end = ProcessEnd::kExited;
  int exit_code = 0;
  int term_signal = 0;
  // The system's text for the failed input write (kWriteFailed, or kContinue
  // mode with any end), and its error number (EPIPE: the child did not read
  // all of its input).
  std::optional<std::string> input_error;
  int input_errno = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  int pid = 0;  // also the id of the process group the child led
};

// The seam for starting processes. A test implements it to refuse a spawn
// (return a kSpawn error), to record what would have run, or to script one
// (spawn another program through the system runner instead).
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual std::expected<std::unique_ptr<ChildProcess>, ProcessError> spawn(const ProcessSpec& spec,
                                                                           ChildOptions options) = 0;

  // A whole run through spawn(): the input written, both outputs kept, the
  // child reaped. Blocks the calling thread until then.
  std::expected<ProcessResult, ProcessError> run(const ProcessSpec& spec, const ProcessOptions& options);
};

// The runner that starts real processes (ChildProcess::spawn), each with
// `env` as the environment it starts from: the Environment of the machine
// it belongs to, and waiting on `clock` between the tries of a start the
// system refuses for the moment. It refers to both, which must outlive it,
// and holds no other state.
class SystemProcessRunner final : public ProcessRunner {
 public:
  explicit SystemProcessRunner(const Environment& env, const Clock& clock = system_clock())
      : env_(env), clock_(clock) {}
  explicit SystemProcessRunner(const Environment&& env,
                               const Clock& clock = system_clock()) = delete;  // would outlive it
  std::expected<std::unique_ptr<ChildProcess>, ProcessError> spawn(const ProcessSpec& spec,
                                                                   ChildOptions options) override;

 private:
  const Environment& env_;
  const Clock& clock_;
};

// The system runner of the real machine: its children start from
// process_environment().
ProcessRunner& system_process_runner();

}  // namespace vantorel::base
