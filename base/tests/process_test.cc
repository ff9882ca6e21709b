#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/executable_path.h"
#include "base/process.h"
#include "testing/proc.h"

namespace vantorel::base {
namespace {

using namespace std::chrono_literals;

// SIGKILL is delivered asynchronously; give the kernel a moment to finish.
bool group_gone(int pgid) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (vantorel::testing::live_group_members(pgid) == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

ProcessOptions with_timeout(std::chrono::milliseconds t) {
  ProcessOptions o;
  o.timeout = t;
  return o;
}

TEST(RunProcess, ReportsExitCodeSignalAndBothOutputs) {
  struct Case {
    const char* command;
    ProcessEnd end;
    int code;
    int signal;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"printf out; printf err >&2", ProcessEnd::kExited, 0, 0, "out", "err"},
      {"exit 7", ProcessEnd::kExited, 7, 0, "", ""},
      {"kill -TERM $$", ProcessEnd::kSignaled, 0, SIGTERM, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = system_process_runner().run(ProcessSpec::shell(c.command), with_timeout(10s));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->end, c.end);
    EXPECT_EQ(r->exit_code, c.code);
    EXPECT_EQ(r->term_signal, c.signal);
    EXPECT_EQ(r->stdout_bytes, c.out);
    EXPECT_EQ(r->stderr_bytes, c.err);
    EXPECT_FALSE(r->input_error.has_value());
  }
}

TEST(RunProcess, LargeInputAndLargeOutputsDoNotDeadlock) {
  // The child echoes 4 MB on stdout and writes 4 MB to stderr while we are
  // still writing its input: every pipe fills up at some point.
  std::string input(4 << 20, 'x');
  auto r = system_process_runner().run(ProcessSpec::shell("cat; head -c 4194304 /dev/zero >&2"), [&] {
    auto o = with_timeout(60s);
    o.input = input;
    return o;
  }());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->end, ProcessEnd::kExited);
  EXPECT_EQ(r->stdout_bytes.size(), input.size());
  EXPECT_EQ(r->stdout_bytes, input);
  EXPECT_EQ(r->stderr_bytes.size(), 4u << 20);
}

TEST(RunProcess, OutputCapDropsTheRestButKeepsDraining) {
  auto o = with_timeout(30s);
  o.max_output_bytes = 10;
  auto r = system_process_runner().run(ProcessSpec::shell("head -c 1000000 /dev/zero | tr '\\0' a; echo done >&2"), o);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->end, ProcessEnd::kExited);
  EXPECT_EQ(r->stdout_bytes, std::string(10, 'a'));
  EXPECT_TRUE(r->stdout_truncated);
  EXPECT_EQ(r->stderr_bytes, "done\n");
  EXPECT_FALSE(r->stderr_truncated);
}

TEST(RunProcess, TimeoutKillsTheWholeProcessGroup) {
  auto start = std::chrono::steady_clock::now();
  auto r = system_process_runner().run(ProcessSpec::shell("sleep 30 & sleep 30"), with_timeout(300ms));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->end, ProcessEnd::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(group_gone(r->pid));
}

TEST(RunProcess, DeadlineCoversAnInputWriteThatNeverCompletes) {
  // The child neither reads nor exits; the input is far larger than a pipe.
  auto o = with_timeout(300ms);
  o.input.assign(8 << 20, 'y');
  auto r = system_process_runner().run(ProcessSpec::shell("sleep 30"), o);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->end, ProcessEnd::kTimedOut);
  EXPECT_TRUE(group_gone(r->pid));
}

TEST(RunProcess, ChildThatExitsWithoutReadingFailsTheWrite) {
  ProcessOptions o = with_timeout(30s);
  o.input.assign(1 << 20, 'z');
  auto r = system_process_runner().run(ProcessSpec::shell("exit 0"), o);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->end, ProcessEnd::kWriteFailed);
  ASSERT_TRUE(r->input_error.has_value());
  EXPECT_FALSE(r->input_error->empty());

  // In continue mode the run goes on and reports the child's own end.
  o.on_input_error = OnInputError::kContinue;
  r = system_process_runner().run(ProcessSpec::shell("echo bye; exit 3"), o);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->end, ProcessEnd::kExited);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->stdout_bytes, "bye\n");
  EXPECT_TRUE(r->input_error.has_value());
}

TEST(RunProcess, CancellationKillsTheGroup) {
  CancellationToken token;
  ProcessOptions o;
  o.cancel = token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    token.cancel();
  });
  auto r = system_process_runner().run(ProcessSpec::shell("sleep 30 & sleep 30"), o);
  canceller.join();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->end, ProcessEnd::kCancelled);
  EXPECT_TRUE(group_gone(r->pid));

  // Already cancelled: the child is killed at once.
  r = system_process_runner().run(ProcessSpec::shell("sleep 30"), o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->end, ProcessEnd::kCancelled);
}

TEST(RunProcess, WorkingDirectoryEnvironmentAndArguments) {
  auto dir = std::filesystem::temp_directory_path() / ("proc-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Environment own = process_environment().with("VANTOREL_PROCESS_TEST_DROP", "1");
  SystemProcessRunner runner(own);
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "pwd; echo \"$A|${VANTOREL_PROCESS_TEST_DROP-unset}|$1\"", "zero", "one two"};
  spec.cwd = dir;
  spec.env["A"] = "set";
  spec.env["VANTOREL_PROCESS_TEST_DROP"] = std::nullopt;
  auto r = runner.run(spec, with_timeout(10s));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->stdout_bytes, std::filesystem::canonical(dir).string() + "\nset|unset|one two\n");
  std::filesystem::remove_all(dir);
}

TEST(RunProcess, ChildGetsOnlyTheThreeStandardDescriptorsAndDefaultSignals) {
  // A descriptor of ours without close-on-exec must not leak into the child.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // What the runtime ignores (a closed pipe, a file-size limit), ignored and
  // blocked here besides: passed on neither way.
  constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
  std::vector<void (*)(int)> old;
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  for (int signal : kIgnored) {
    old.push_back(::signal(signal, SIG_IGN));
    sigaddset(&blocked, signal);
  }
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  auto r = system_process_runner().run(
      ProcessSpec::shell("ls /proc/self/fd | wc -l; exec grep -E '^Sig(Ign|Blk)' /proc/self/status"), with_timeout(10s));
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  for (std::size_t i = 0; i < old.size(); ++i) ::signal(kIgnored[i], old[i]);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // 0, 1, 2 and the directory descriptor `ls` itself holds open.
  EXPECT_EQ(r->stdout_bytes.substr(0, r->stdout_bytes.find('\n')), "4");
  for (const char* mask : {"SigIgn:\t", "SigBlk:\t"}) {
    auto at = r->stdout_bytes.find(mask);
    ASSERT_NE(at, std::string::npos) << r->stdout_bytes;
    auto set = std::stoull(r->stdout_bytes.substr(at + 8, 16), nullptr, 16);
    for (int signal : kIgnored) EXPECT_EQ(set & (1ull << (signal - 1)), 0u) << mask << signal << r->stdout_bytes;
  }
}

TEST(RunProcess, SpawnFailuresAreReportedAsSuch) {
  ProcessSpec missing;
  missing.program = "vantorel-no-such-program";
  auto r = system_process_runner().run(missing, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ProcessError::Kind::kSpawn);
  EXPECT_EQ(r.error().message, "No such file or directory");

  auto spec = ProcessSpec::shell("true");
  spec.cwd = "/nonexistent/dir/for/process/test";
  r = system_process_runner().run(spec, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ProcessError::Kind::kSpawn);
}

// A NUL byte would cut the C string the system gets short, and something
// else than what was asked would run: every field is refused before the
// spawn, and the marker the cut text would have made never appears.
TEST(RunProcess, ANulByteInAnyFieldIsRefusedBeforeAnythingRuns) {
  const auto dir = std::filesystem::temp_directory_path() / ("proc-nul-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string marker = (dir / "marker").string();
  const std::string nul("\0", 1);
  struct Case {
    std::string what;
    std::function<void(ProcessSpec&)> change;
  };
  const std::vector<Case> cases = {
      {"program", [&](ProcessSpec& s) { s.program = "touch" + nul + "x"; }},
      {"argument", [&](ProcessSpec& s) { s.args = {marker + nul + "x"}; }},
      {"working directory", [&](ProcessSpec& s) { s.cwd = dir.string() + nul + "x"; }},
      {"environment", [&](ProcessSpec& s) { s.env["A" + nul + "B"] = "1"; }},
      {"environment", [&](ProcessSpec& s) { s.env["A"] = "1" + nul; }},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = "touch";
    spec.args = {marker};
    c.change(spec);
    auto r = system_process_runner().run(spec, with_timeout(10s));
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, ProcessError::Kind::kSpawn);
    EXPECT_EQ(r.error().message, c.what + " contains a NUL byte");
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.what;
  }
  std::filesystem::remove_all(dir);
}

// The running executable's path is this test program's own, whole: what
// the runtime ships beside itself is looked for in its folder.
TEST(ExecutablePath, NamesTheRunningProgram) {
  const auto self = executable_path();
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->is_absolute()) << *self;
  EXPECT_TRUE(std::filesystem::is_regular_file(*self)) << *self;
  // base_tests, or the portable process tests.
  EXPECT_TRUE(self->filename().string().ends_with("_tests")) << *self;
}

}  // namespace
}  // namespace vantorel::base
