// The supervised run: real children through sh, their output, time-outs,
// cancellation and the process group.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/manual_clock.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"
#include "tools/run_process/run_once.h"
#include "tools/tests/tool_test_util.h"

namespace vantorel::tools::run_process {
namespace {

using tools::testing::text_of;
using types::ToolResult;

// Starts the program as given, as a direct call without any rewrite does.
std::expected<ResolvedProcessTarget, std::string> as_given(const ProcessRequest& req) {
  // The program must be set, as it is dereferenced without a check.
  return ResolvedProcessTarget{*req.program, req.args, req.env};
}

// The counters and snapshots live as long as the Runner and sh() does not reset the snapshots, so
// a test that counts them for two runs takes a new Runner for each.
struct Runner {
  vantorel::testing::TempDir dir;
  RunStats stats;
  std::vector<ToolResult> snapshots;
  bool with_progress = true;
  std::size_t stream_limit = StreamTail::kDefaultLimit;
  const base::Clock* clock = nullptr;

  // Builds a fresh RunOnce for each call and runs it to its end on this thread. The run borrows
  // stats and the clock by pointer, so a clock set by a test must live until the call returns.
  ToolResult sh(const std::string& script, double timeout = 30,
                std::optional<base::CancellationToken> cancel = std::nullopt,
                std::function<void(const ToolResult&)> on_progress = nullptr) {
    RunOnce run;
    run.request.program = "sh";
    run.request.args = {"-c", script};
    run.request.cwd = dir.path();
    run.timeout_secs = timeout;
    run.cancel = std::move(cancel);
    run.resolve = as_given;
    run.stats = &stats;
    run.stream_limit = stream_limit;
    run.clock = clock ? clock : &base::system_clock();
    run.runner = &base::system_process_runner();
    if (with_progress) {
      // The snapshot is stored before the test's callback runs, so the callback already finds it
      // in the list.
      run.progress = [this, on_progress](ToolResult r) {
        snapshots.push_back(r);
        if (on_progress) on_progress(r);
      };
    }
    return execute_run_process_once(run);
  }

  // Returns 0 when the file is missing or holds no number. Callers must check for that before
  // signalling, since kill() with pid 0 reaches the caller's own process group.
  int read_pid(const char* name) {
    std::ifstream in(dir.path() / name);
    int pid = 0;
    in >> pid;
    return pid;
  }
};

// True once no live process of the group is left; a kill already sent may
// take a moment to be scheduled on a loaded machine.
bool group_gone(int pgid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The count is asked for before the deadline, so a group that is already empty succeeds without
  // any delay.
  while (vantorel::testing::live_group_members(pgid) != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// A process that still runs (a killed one may linger as a zombie until its
// new parent reaps it).
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(stat, line)) return false;
  // The name in parentheses may itself hold spaces or a closing parenthesis, so the last one is
  // searched for and the state letter stands two places on. In "42 (a) b) S" that is index 8, and
  // the state is at index 10.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(RunOnce, PiecesOfAtMost1024Bytes) {
  Runner r;
  auto result = r.sh("head -c 3000 /dev/zero | tr '\\000' a");
  EXPECT_EQ(text_of(result), std::string(3000, 'a'));
  EXPECT_FALSE(result.is_error);
  // 3000 bytes in pieces of at most 1024 need at least three: 1024 + 1024 + 952. The pipe may
  // deliver smaller ones, so only a lower bound is checked.
  EXPECT_GE(r.stats.chunks, 3u);
  EXPECT_LE(r.stats.largest_chunk, kRunChunkBytes);
}

TEST(RunOnce, FirstOutputTimesPerStream) {
  Runner r;
  auto result = r.sh("echo oops >&2");
  EXPECT_EQ(text_of(result), "oops\n");
  EXPECT_TRUE(r.stats.first_stderr_ms.has_value());
  // A stream that wrote nothing has no time at all, which is not the same as a time of zero.
  EXPECT_FALSE(r.stats.first_stdout_ms.has_value());
}

TEST(RunOnce, EachPieceRestartsTheTimeOut) {
  Runner r;
  // The script takes about one second in all, twice the limit, but is silent for only about 0.1 s
  // at a time. It can finish only if the limit counts from the last piece of output.
  auto result = r.sh("for i in 1 2 3 4 5 6 7 8 9 10; do echo $i; sleep 0.1; done", 0.5);
  EXPECT_FALSE(result.is_error) << text_of(result);
  EXPECT_EQ(text_of(result), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
}

TEST(RunOnce, SilentChildTimesOut) {
  Runner r;
  auto result = r.sh("sleep 30", 0.5);
  EXPECT_EQ(text_of(result), "Command timed out after 0.5s");
  EXPECT_TRUE(result.is_error);
  // The child's pid serves as the group id here, which holds because the child is started as
  // leader of its own process group.
  EXPECT_TRUE(group_gone(r.stats.pid));
}

TEST(RunOnce, TimeOutEndsTheWholeGroup) {
  // The shell waits silently, so the limit passes while its background child is alive. An ignored
  // SIGTERM is inherited, so in the second script the sleep ignores it too and only SIGKILL ends
  // it.
  const std::string scripts[] = {
      "sleep 30 & echo $! > bg.pid; wait",
      // A descendant that ignores SIGTERM is killed all the same.
      "trap '' TERM; sleep 30 & echo $! > bg.pid; wait",
  };
  for (const auto& script : scripts) {
    Runner r;
    auto result = r.sh(script, 1);
    EXPECT_EQ(text_of(result), "Command timed out after 1s") << script;
    int bg = r.read_pid("bg.pid");
    // Without this check a missing pid file would pass unnoticed, as alive(0) is false.
    ASSERT_GT(bg, 0) << script;
    EXPECT_TRUE(group_gone(r.stats.pid)) << script;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (alive(bg) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_FALSE(alive(bg)) << script;
  }
}

TEST(RunOnce, CancelStopsTheRun) {
  Runner r;
  // The run gets a copy of the token, and cancelling this one reaches it because copies share
  // their state.
  base::CancellationToken token;
  // Cancelled once a snapshot sent while the child runs holds both lines,
  // however late a loaded machine lets the second one come.
  auto result = r.sh("echo ready; sleep 0.3; echo again; sleep 30", 30, token, [&](const ToolResult& snapshot) {
    if (text_of(snapshot).find("again") != std::string::npos) token.cancel();
  });
  EXPECT_EQ(text_of(result), "Command cancelled");
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(group_gone(r.stats.pid));
  ASSERT_FALSE(r.snapshots.empty());
  // Snapshots carry only the output; the cancellation text appears in the result alone.
  EXPECT_EQ(text_of(r.snapshots.back()), "ready\nagain\n");
}

TEST(RunOnce, MissingProgramIsAnErrorWithoutSnapshot) {
  Runner r;
  RunOnce run;
  run.runner = &base::system_process_runner();
  run.clock = &base::system_clock();
  // as_given accepts any name, so the failure comes from starting the child. Even the closing
  // snapshot of a finished run is left out then.
  run.request.program = "definitely-not-a-program-here";
  run.request.cwd = r.dir.path();
  run.resolve = as_given;
  run.progress = [&](ToolResult res) { r.snapshots.push_back(res); };
  auto result = execute_run_process_once(run);
  EXPECT_TRUE(text_of(result).starts_with("Error: ")) << text_of(result);
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(r.snapshots.empty());
}

TEST(RunOnce, ResolutionAndPythonCheckErrorsPassUnchanged) {
  Runner r;
  RunOnce run;
  run.runner = &base::system_process_runner();
  run.clock = &base::system_clock();
  run.request.cwd = r.dir.path();
  // No program is set in the request, so the resolver's error has to end the call before anything
  // reads it.
  run.resolve = [](const ProcessRequest&) -> std::expected<ResolvedProcessTarget, std::string> {
    return std::unexpected(std::string("no target"));
  };
  EXPECT_EQ(text_of(execute_run_process_once(run)), "no target");
  run.resolve = as_given;
  run.request.program = "true";
  // The check sees the program after resolution, and its text becomes the result without the
  // "Error: " prefix that a failed start gets.
  run.check_python = [](std::string_view program, const std::filesystem::path&) -> std::optional<std::string> {
    return "refused " + std::string(program);
  };
  EXPECT_EQ(text_of(execute_run_process_once(run)), "refused true");
}

TEST(RunOnce, StandardInputIsTheNullDevice) {
  Runner r;
  // $$ is the shell's own pid, so readlink shows where its descriptor 0 leads. cat meets the end
  // of input at once; with an open terminal or pipe it would block until the time-out.
  auto result = r.sh("readlink /proc/$$/fd/0; cat; echo end");
  EXPECT_EQ(text_of(result), "/dev/null\nend\n");
}

// A clock whose monotonic time moves on by `step` at every reading, so
// every piece of output finds the snapshot interval passed.
class SteppingClock final : public base::Clock {
 public:
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  SystemTime system_now() const override { return base::system_clock().system_now(); }
  // The counter goes up before it is used: with a step of 5 ms the first readings are 5, 10 and 15
  // ms. It is atomic and mutable because this const method may be called from several threads.
  SteadyTime steady_now() const override { return SteadyTime{} + step_ * ++readings_; }
  bool sleep_for(std::chrono::nanoseconds duration, const base::CancellationToken* token) const override {
    return base::system_clock().sleep_for(duration, token);
  }
  bool wait_until(base::MutexLock& lock, base::CondVar& cv, SteadyTime deadline,
                  const std::function<bool()>& pred) const override {
    return base::system_clock().wait_until(lock, cv, deadline, pred);
  }

 private:
  std::chrono::milliseconds step_;
  mutable std::atomic<std::int64_t> readings_{0};
};

TEST(RunOnce, ProgressSnapshotsFollowTheClock) {
  const std::string script = "head -c 3000 /dev/zero | tr '\\000' a; exit 3";
  const std::string text = std::string(3000, 'a');

  // A clock that stands still: no snapshot during the run however the
  // output arrives, one after it.
  vantorel::testing::ManualClock still;
  Runner r;
  r.clock = &still;
  auto result = r.sh(script);
  // The exit code is added to the final result, which is marked as an error, while the snapshot
  // below holds the bare output and no error mark.
  EXPECT_EQ(text_of(result), text + "\n[Exit code: 3]");
  EXPECT_TRUE(result.is_error);
  EXPECT_GE(r.stats.chunks, 3u);
  ASSERT_EQ(r.snapshots.size(), 1u);
  EXPECT_FALSE(r.snapshots[0].is_error);
  EXPECT_EQ(text_of(r.snapshots[0]), text);
  // Zero because the clock never moves; the value is set all the same.
  EXPECT_EQ(r.stats.first_stdout_ms, 0u);

  // A clock past the interval at every reading: one snapshot per piece,
  // each the output so far and none marked as the end, then the last.
  SteppingClock stepping(kProgressInterval + std::chrono::milliseconds(1));
  Runner s;
  s.clock = &stepping;
  s.sh(script);
  // One snapshot for each piece read, plus the closing one.
  ASSERT_EQ(s.snapshots.size(), s.stats.chunks + 1);
  std::size_t previous = 0;
  // The closing snapshot is left out of the loop because it repeats the last text and would fail
  // the growth check. With pieces of 1024, 1024 and 952 bytes the sizes seen are 1024, 2048 and
  // 3000.
  for (std::size_t i = 0; i + 1 < s.snapshots.size(); ++i) {
    EXPECT_FALSE(s.snapshots[i].is_error);
    const std::string so_far = text_of(s.snapshots[i]);
    EXPECT_EQ(so_far, std::string(so_far.size(), 'a'));
    EXPECT_GT(so_far.size(), previous);
    previous = so_far.size();
  }
  EXPECT_EQ(previous, text.size());
  EXPECT_EQ(text_of(s.snapshots.back()), text);
}

TEST(RunOnce, LastWordsAndNoReceiver) {
  Runner r;
  r.with_progress = false;
  // The output has no final newline, so an unfinished last line must be delivered too.
  auto result = r.sh("printf last");
  EXPECT_EQ(text_of(result), "last");
  EXPECT_EQ(r.stats.snapshots, 0u);
}

TEST(RunOnce, HugeOutputKeepsBoundedTailsAndExactText) {
  Runner r;
  r.with_progress = false;
  constexpr int kLines = 14'000'000;  // about 107 MB
  auto result = r.sh(fmt::format("seq 1 {}", kLines));
  std::string whole;
  whole.reserve(110'000'000);
  for (int i = 1; i <= kLines; ++i) fmt::format_to(std::back_inserter(whole), "{}\n", i);
  // The full text is rebuilt here and put through the same finalize_output, so what the run makes
  // from its bounded tail must equal what the unbounded text gives.
  EXPECT_EQ(result, finalize_output(whole, "", ExitedWith{0}, true));
  // The final newline opens one more, empty line, so 14,000,001 lines are counted; with 100 kept,
  // the notice says 13,999,901.
  EXPECT_TRUE(text_of(result).starts_with(fmt::format("[... {} lines truncated ...]\n", kLines + 1 - 100)));
  // The tail may grow past its limit by an eighth and one more piece before this check fails, so
  // memory stays bounded however long the output is.
  EXPECT_LE(r.stats.peak_stream_bytes, StreamTail::kDefaultLimit + StreamTail::kDefaultLimit / 8 + kRunChunkBytes);
}

TEST(RunOnce, DescendantHoldingPipesIsCutAfterTheBound) {
  Runner r;
  auto started = std::chrono::steady_clock::now();
  // The shell exits at once, but the sleep has inherited its output pipes, so their end would not
  // come for 30 seconds. The run must stop collecting by itself and still return what was written.
  auto result = r.sh("sleep 30 & echo $! > bg.pid; echo done");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(text_of(result), "done\n");
  EXPECT_TRUE(r.stats.output_cut);
  EXPECT_LT(took, kCollectAfterExit + std::chrono::seconds(5));
  int bg = r.read_pid("bg.pid");
  // The sleep may have outlived the run, so the test ends it. The check keeps a missing pid, read
  // as 0, from signalling the test's own group.
  if (bg > 0) ::kill(bg, SIGKILL);
}

TEST(RunOnce, HugeTimeOutIsClamped) {
  Runner r;
  auto result = r.sh("echo ok", 1e300);
  EXPECT_EQ(text_of(result), "ok\n");
  // 365 days are 31,536,000,000 ms. A value like 1e300 seconds does not fit the millisecond count,
  // so it must be capped before the conversion.
  EXPECT_EQ(timeout_duration(1e300), std::chrono::milliseconds(365LL * 24 * 3600 * 1000));
  EXPECT_EQ(timed_out_text(15), "Command timed out after 15s");
  EXPECT_EQ(timed_out_text(2.5), "Command timed out after 2.5s");
}

// Starts children through the system runner, then makes reading one of
// their output pipes fail: this process's end of the pipe (found through
// /proc by the pipe the child holds as its descriptor 1 or 2) is replaced by
// a directory, whose reads fail with EISDIR.
class FailingPipeRunner final : public base::ProcessRunner {
 public:
  explicit FailingPipeRunner(int child_fd) : child_fd_(child_fd) {}

  std::expected<std::unique_ptr<base::ChildProcess>, base::ProcessError> spawn(const base::ProcessSpec& spec,
                                                                               base::ChildOptions options) override {
    auto child = base::system_process_runner().spawn(spec, std::move(options));
    // A failed start goes back to the run as it is, and swapped stays false.
    if (!child) return child;
    namespace fs = std::filesystem;
    std::error_code ec;
    // Both ends of a pipe show the same link text, which lets the child's descriptor identify
    // ours. If the link cannot be read the path is empty, and the check in the loop keeps it from
    // matching anything.
    const auto pipe = fs::read_symlink(fmt::format("/proc/{}/fd/{}", (*child)->pid(), child_fd_), ec);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
      std::error_code link_ec;
      if (!pipe.empty() && fs::read_symlink(entry.path(), link_ec) == pipe) {
        const int ours = std::stoi(entry.path().filename().string());
        const int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // dup3 puts the directory under the same descriptor number, so the code reading the pipe
        // keeps its number and meets the error on its next read. The close-on-exec flag is not
        // copied by a duplication and has to be asked for again.
        swapped = dir >= 0 && ::dup3(dir, ours, O_CLOEXEC) == ours;
        if (dir >= 0) ::close(dir);
        break;
      }
    }
    return child;
  }

  bool swapped = false;

 private:
  int child_fd_;
};

TEST(RunOnce, APipeReadErrorNamesTheStream) {
  for (const auto& [fd, want] :
       {std::pair{1, std::string("Error reading stdout: ")}, std::pair{2, std::string("Error reading stderr: ")}}) {
    Runner r;
    FailingPipeRunner runner(fd);
    RunOnce run;
    run.request.program = "sh";
    // The child writes nothing and sleeps for 30 seconds, with the time-out at 60, so a return
    // within the 20 seconds checked below can come only from the read error.
    run.request.args = {"-c", "sleep 30"};
    run.request.cwd = r.dir.path();
    run.timeout_secs = 60;
    run.resolve = as_given;
    run.stats = &r.stats;
    run.clock = &base::system_clock();
    run.runner = &runner;
    const auto started = std::chrono::steady_clock::now();
    const ToolResult result = execute_run_process_once(run);
    // Without the replaced descriptor no read would fail and the checks below would say nothing
    // about the error path.
    ASSERT_TRUE(runner.swapped) << "fd " << fd;
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(text_of(result), want + std::strerror(EISDIR)) << "fd " << fd;
    // The child's group was ended rather than waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

}  // namespace
}  // namespace vantorel::tools::run_process
