#pragma once
// One supervised run of a process for the process tools: the target is
// resolved, the child started in its own process group (standard input the
// null device, both outputs piped and read in pieces of at most
// kRunChunkBytes), progress snapshots sent while it runs, the whole group
// stopped on time-out or cancel, and the result text built. Never fails to
// its caller: every failure is an error result.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/process.h"
#include "tools/run_process/output.h"
#include "tools/types.h"

namespace vantorel::tools::run_process {

inline constexpr std::string_view kLogTarget = "tools::run_process";
inline constexpr std::size_t kRunChunkBytes = 1024;
inline constexpr std::chrono::milliseconds kProgressInterval{100};
// How long output is still read from pipes that descendants hold open after
// the child itself has ended.
inline constexpr std::chrono::seconds kCollectAfterExit{2};

// What the caller asks to run, before target resolution.
struct ProcessRequest {
  std::optional<std::string> program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  EnvList env;
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> runtime_cwd;
  bool terminal = false;
  // The arguments are exactly what an interpreter receives: code after "-c"
  // is not joined with the arguments that follow it (python_execute).
  bool verbatim_args = false;
  // Paces the wait for the managed Python environment (never null when the
  // call waits for it); the wait ends early when the call is cancelled.
  const base::Clock* clock = nullptr;
  std::optional<base::CancellationToken> cancel;
  // The runtime's own environment: where a terminal's shell is found (SHELL,
  // PATH) and the PATH and PYTHONPATH a virtual environment's run extends.
  // Never null.
  const base::Environment* runtime_env = &base::Environment::empty();
  // Where a virtual environment's site-packages are looked for; never null
  // when the target is resolved.
  base::FileSystem* files = nullptr;
};

// What is started: program, arguments and the variables set on top of the
// runtime's environment (a later pair of one name wins).
struct ResolvedProcessTarget {
  std::string program;
  std::vector<std::string> args;
  EnvList env;
  // Where a bare program name is looked up: a shell chosen on the runtime's
  // own PATH is started from there even when the call overrides PATH.
  base::ProgramLookup lookup = base::ProgramLookup::kChildPath;
  // Asked once the command exited with 0, before its success is reported:
  // a text is what it left undone (a package it installed again that is
  // still not whole), and the call then fails with that text after the
  // command's own output. Empty: the exit status alone decides.
  std::function<std::optional<std::string>()> check_after = {};
};

using TargetResolver = std::function<std::expected<ResolvedProcessTarget, std::string>(const ProcessRequest&)>;
// Checks a Python target before it starts: an error text refuses it.
using PythonTargetCheck =
    std::function<std::optional<std::string>(std::string_view program, const std::filesystem::path& cwd)>;

// What a run observed, for callers that look closer than its result (the
// package-index attempts, tests, benchmarks).
struct RunStats {
  std::optional<std::uint64_t> first_stdout_ms;
  std::optional<std::uint64_t> first_stderr_ms;
  std::size_t chunks = 0;
  std::size_t largest_chunk = 0;
  std::size_t snapshots = 0;
  // The most bytes either stream's buffer held at once.
  std::size_t peak_stream_bytes = 0;
  // Pipes held open by descendants were closed by the collection bound.
  bool output_cut = false;
  int pid = 0;
  // The command exited with 0 but the target's check after it failed, with
  // this text (the result is an error).
  std::optional<std::string> check_failed;
};

struct RunOnce {
  ProcessRequest request;
  // The longest wait for the child's exit or its next piece of output.
  double timeout_secs = 120;
  std::optional<base::CancellationToken> cancel;
  types::Tool::Progress progress;
  TargetResolver resolve;
  // Runs after resolution, before the start (an interpreter named by path
  // must live in a virtual environment); empty: everything passes.
  PythonTargetCheck check_python;
  base::ProcessRunner* runner = nullptr;  // never null
  // Paces the progress snapshots and measures the logged and reported times.
  // The inactivity time-out is the runner's own: it bounds a wait on real
  // pipes. Never null.
  const base::Clock* clock = nullptr;
  RunStats* stats = nullptr;
  // Per-stream memory bound (tests lower it).
  std::size_t stream_limit = StreamTail::kDefaultLimit;
};

types::ToolResult execute_run_process_once(const RunOnce& run);

// The time-out as a duration: clamped to a year, at least a millisecond.
std::chrono::milliseconds timeout_duration(double seconds);
// "Command timed out after 15s", the seconds in shortest decimal form.
std::string timed_out_text(double seconds);

}  // namespace vantorel::tools::run_process
