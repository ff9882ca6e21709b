/*
 * Runs one command from target resolution to result text, blocking the caller until the child has
 * ended. The resolver supplies the program and environment, an optional check may refuse it, and
 * the runner then feeds each piece of output to a callback that fills two bounded buffers and
 * sends progress snapshots. When the wait returns, the way the child ended selects the result: a
 * plain error text for a failed wait, a time-out or a cancel, otherwise the buffered output with
 * its exit status. Log lines use masked copies of the program and arguments, while the child gets
 * the real ones.
 */
#include "tools/run_process/run_once.h"

#include <cmath>

#include <fmt/format.h>

#include "base/log.h"

namespace vantorel::tools::run_process {

using types::ToolResult;

namespace {

// Milliseconds since `start` on `clock`.
struct Elapsed {
  const base::Clock& clock;
  // Members are initialised in the order they are declared, so `clock` has to stay above `start`,
  // which reads it.
  base::Clock::SteadyTime start = clock.steady_now();
  std::uint64_t operator()() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
    // A negative difference would turn into a huge number in the unsigned type, so it counts as 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
};

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    // Credentials in URLs are masked item by item; quotes inside an item aren't escaped, as the
    // text is for reading in the log.
    out += fmt::format("\"{}\"", mask_url_credentials(items[i]));
  }
  return out + "]";
}

std::string optional_text(const std::optional<std::uint64_t>& v) { return v ? fmt::to_string(*v) : "none"; }

}  // namespace

std::chrono::milliseconds timeout_duration(double seconds) {
  constexpr double kYear = 365.0 * 24 * 3600;
  // Written as a negated comparison because every comparison with NaN is false; `seconds <= 0`
  // would let NaN through to the conversion.
  if (!(seconds > 0)) seconds = 0;  // NaN too
  // The cap comes before the conversion, since casting a double too large for the integer type is
  // undefined. It also turns infinity into a year.
  seconds = std::min(seconds, kYear);
  // Rounds up, so a time-out is never shortened: 0.0004 s is 0.4 ms and becomes 1 ms, 1.5 s
  // becomes 1500 ms. The minimum below matters for zero, which would otherwise stay 0 ms.
  auto ms = static_cast<std::chrono::milliseconds::rep>(std::ceil(seconds * 1000.0));
  return std::chrono::milliseconds(std::max<std::chrono::milliseconds::rep>(ms, 1));
}

std::string timed_out_text(double seconds) { return fmt::format("Command timed out after {}s", seconds); }

ToolResult execute_run_process_once(const RunOnce& run) {
  const base::Clock& clock = *run.clock;
  const Elapsed elapsed_ms{clock};
  const ProcessRequest& req = run.request;
  // The caller may pass the same stats to several runs; a failed check of an earlier run must not
  // be read as this one's.
  if (run.stats) run.stats->check_failed.reset();
  // The resolver may itself block and prepare an environment, and `elapsed_ms` is already running,
  // so the logged times include it.
  auto target = run.resolve ? run.resolve(req) : std::unexpected(std::string("no target resolver"));
  if (!target) return ToolResult::error(target.error());
  if (run.check_python) {
    if (auto refused = run.check_python(target->program, req.cwd)) return ToolResult::error(*refused);
  }

  std::vector<std::string> env_keys;
  // Collects the names without their values, so this list can be logged.
  for (const auto& [name, value] : target->env) env_keys.push_back(name);
  // For log lines only; the child is started from `target->program`, which a masked text could not
  // replace.
  const std::string program = mask_url_credentials(target->program);
  base::log::info(kLogTarget, "run_process command spawn start",
                  {{"phase", "spawn_start"},
                   {"program", program},
                   {"args", list_text(target->args)},
                   {"cwd", req.cwd.string()},
                   {"timeout_secs", run.timeout_secs},
                   {"environment_keys", list_text(env_keys)},
                   {"environment_summary", summarize_environment(&target->env)}});

  base::ProcessSpec spec;
  spec.program = target->program;
  spec.args = target->args;
  spec.cwd = req.cwd;
  // Assignment by name makes the later pair win: A=1 followed by A=2 leaves A=2.
  for (const auto& [name, value] : target->env) spec.env[name] = value;
  spec.lookup = target->lookup;

  StreamTail out(run.stream_limit);
  StreamTail err(run.stream_limit);
  RunStats local_stats;
  // Gives the callback a place to count even when the caller wants no stats.
  RunStats& stats = run.stats ? *run.stats : local_stats;
  // Counts from now, so output within the first kProgressInterval doesn't send a snapshot by
  // itself.
  auto last_report = clock.steady_now();

  base::ChildOptions options;
  options.stdin_mode = base::StdinMode::kNull;
  options.max_chunk = kRunChunkBytes;
  // Restarts with each piece of output: with 15 s, a command that prints every 10 s may run for
  // minutes, while one silent for 15 s is stopped.
  options.inactivity_timeout = timeout_duration(run.timeout_secs);
  options.cancel = run.cancel;
  // SIGTERM to the group, then SIGKILL to the whole group right after it, so
  // descendants that ignore SIGTERM are gone as well.
  options.term_grace = std::chrono::milliseconds::zero();
  options.collect_after_exit = kCollectAfterExit;
  // Captures the buffers, stats and `last_report` by reference, so it must not be called once this
  // function has returned.
  options.on_output = [&](base::OutputStream stream, std::string_view bytes) {
    const bool is_out = stream == base::OutputStream::kStdout;
    auto& first = is_out ? stats.first_stdout_ms : stats.first_stderr_ms;
    if (!first) first = elapsed_ms();
    (is_out ? out : err).append(bytes);
    ++stats.chunks;
    stats.largest_chunk = std::max(stats.largest_chunk, bytes.size());
    if (run.progress) {
      auto now = clock.steady_now();
      // Checked when output arrives, so a silent command sends nothing here. With pieces at 60,
      // 120, 180 and 230 ms, snapshots go out at 120 and 230.
      if (now - last_report > kProgressInterval) {
        ++stats.snapshots;
        run.progress(finalize_output(out, err, StillRunning{}, true));
        last_report = now;
      }
    }
  };

  base::ProcessRunner& runner = *run.runner;
  auto child = runner.spawn(spec, std::move(options));
  if (!child) {
    base::log::warn(kLogTarget, "run_process command failed to start",
                    {{"phase", "spawn_error"},
                     {"program", program},
                     {"elapsed_ms", elapsed_ms()},
                     {"error", child.error().message}});
    return ToolResult::error("Error: " + child.error().message);
  }
  const int pid = (*child)->pid();
  stats.pid = pid;
  base::log::info(kLogTarget, "run_process command spawn done",
                  {{"phase", "spawn_done"}, {"program", program}, {"pid", pid}, {"elapsed_ms", elapsed_ms()}});

  auto exit = (*child)->wait();
  stats.peak_stream_bytes = std::max(out.peak(), err.peak());
  // Sent whatever the interval says and before the ending is looked at: it carries the last output
  // that was held back above, also for a run that timed out or was cancelled, whose result has no
  // output.
  if (run.progress) {
    ++stats.snapshots;
    run.progress(finalize_output(out, err, StillRunning{}, true));
  }
  if (!exit) {
    base::log::warn(kLogTarget, "run_process command wait error",
                    {{"phase", "wait_error"},
                     {"program", program},
                     {"pid", pid},
                     {"elapsed_ms", elapsed_ms()},
                     {"error", exit.error().message}});
    const auto& stream = exit.error().stream;
    // An error tied to one stream names that stream; without one, it is a failure of the wait
    // itself.
    if (!stream) return ToolResult::error("Error: " + exit.error().message);
    return ToolResult::error(
        (*stream == base::OutputStream::kStdout ? "Error reading stdout: " : "Error reading stderr: ") +
        exit.error().message);
  }
  stats.output_cut = exit->output_cut;

  if (exit->end == base::ProcessEnd::kTimedOut || exit->end == base::ProcessEnd::kCancelled) {
    const bool cancelled = exit->end == base::ProcessEnd::kCancelled;
    base::log::warn(kLogTarget, "run_process command interrupted",
                    {{"phase", cancelled ? "cancelled" : "timeout"},
                     {"program", program},
                     {"pid", pid},
                     {"elapsed_ms", elapsed_ms()},
                     {"timeout_secs", run.timeout_secs}});
    base::log::warn(kLogTarget, "run_process command interrupt cleanup done",
                    {{"phase", "interrupt_cleanup_done"},
                     {"program", program},
                     {"pid", pid},
                     {"elapsed_ms", elapsed_ms()}});
    return ToolResult::error(cancelled ? std::string("Command cancelled") : timed_out_text(run.timeout_secs));
  }

  // Stays empty when the child didn't exit by itself with a status, so such an end is never a
  // success and is reported as killed by a signal below.
  std::optional<int> code;
  if (exit->end == base::ProcessEnd::kExited) code = exit->exit_code;
  const bool success = code && *code == 0;
  const std::string out_text = decode_process_output(out.bytes());
  const std::string err_text = decode_process_output(err.bytes());
  base::log::info(kLogTarget, "run_process command wait done",
                  {{"phase", "wait_done"},
                   {"program", program},
                   {"pid", pid},
                   {"elapsed_ms", elapsed_ms()},
                   {"status", code ? fmt::to_string(*code) : std::string("none")},
                   {"stdout_len", out.dropped_bytes() + out_text.size()},
                   {"stderr_len", err.dropped_bytes() + err_text.size()},
                   {"first_stdout_ms", optional_text(stats.first_stdout_ms)},
                   {"first_stderr_ms", optional_text(stats.first_stderr_ms)}});
  if (!success) {
    base::log::warn(kLogTarget, "run_process command exited with error",
                    {{"phase", "process_error"},
                     {"program", program},
                     {"pid", pid},
                     {"elapsed_ms", elapsed_ms()},
                     {"status", code ? fmt::to_string(*code) : std::string("none")},
                     {"message", process_error_message(code, err_text)}});
  }
  // Asked after exit status 0 only; a command that failed already reports its own error.
  if (success && target->check_after) {
    if (auto left = target->check_after()) {
      base::log::warn(kLogTarget, "run_process check after the command failed",
                      {{"phase", "check_after"}, {"program", program}, {"pid", pid}, {"error", *left}});
      // Lets the caller tell this failure from a non-zero exit, which the error result alone
      // doesn't show.
      stats.check_failed = *left;
      return finalize_output_failed_check(out, err, *left);
    }
  }
  ExitStatus status = code ? ExitStatus{ExitedWith{*code}} : ExitStatus{KilledBySignal{}};
  return finalize_output(out, err, status, success);
}

}  // namespace vantorel::tools::run_process
