#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/process_platform.h"
#include "testing/manual_clock.h"
#include "testing/proc.h"

namespace vantorel::base {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Members of a child's group that are ours, beside its programs: the
// group's guard where there is one (base/process.h).
#if defined(__linux__) && !defined(VANTOREL_PORTABLE_POSIX)
constexpr int kGuards = 1;
// This program does not stand beside the guard program: it is named.
constexpr const char* kGuardProgram = VANTOREL_BUILD_DIR "/vantorel-group-guard";
const bool guard_program_named = [] {
  process_platform::set_guard_program(kGuardProgram);
  return true;
}();
#else
constexpr int kGuards = 0;
#endif

// SIGKILL is delivered asynchronously; give the kernel a moment to finish.
bool group_gone(int pgid) {
  auto until = Steady::now() + 5s;
  while (Steady::now() < until) {
    if (vantorel::testing::live_group_members(pgid) == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Drives `child` until `done()` holds (true) or 10 s pass (false).
bool pump_until(ChildProcess& child, const std::function<bool()>& done) {
  const auto until = Steady::now() + 10s;
  while (!done()) {
    if (Steady::now() >= until) return false;
    if (child.pump_for(50ms)) return done();
  }
  return true;
}

// Output gathered per stream, with the pieces as they came.
struct Gathered {
  std::string out;
  std::string err;
  std::vector<std::size_t> piece_sizes;
  std::function<void(OutputStream, std::string_view)> sink() {
    return [this](OutputStream s, std::string_view bytes) {
      (s == OutputStream::kStdout ? out : err).append(bytes);
      piece_sizes.push_back(bytes.size());
    };
  }
};

std::unique_ptr<ChildProcess> start(const std::string& command, ChildOptions options) {
  auto child = ChildProcess::spawn(ProcessSpec::shell(command), std::move(options), process_environment());
  EXPECT_TRUE(child.has_value()) << child.error().message;
  return child ? std::move(*child) : nullptr;
}

class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("child-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& text, std::filesystem::perms perms) {
  std::ofstream(path) << text;
  std::filesystem::permissions(path, perms);
}

TEST(ChildProcess, StreamsOutputWhileTheChildRunsAndTakesInputInteractively) {
  Gathered got;
  ChildOptions options;
  options.on_output = got.sink();
  options.timeout = 30s;
  // Echoes each line back and ends at end of input.
  auto child = start("echo ready; while read line; do echo \"got $line\"; echo \"err $line\" >&2; done; exit 4",
                     std::move(options));
  ASSERT_TRUE(child);
  ASSERT_TRUE(pump_until(*child, [&] { return got.out == "ready\n"; })) << got.out;
  EXPECT_FALSE(child->ended());

  for (std::string line : {"one", "two"}) {
    ASSERT_TRUE(child->write_stdin(line + "\n"));
    ASSERT_TRUE(pump_until(*child, [&] { return got.out.ends_with("got " + line + "\n"); })) << got.out;
    EXPECT_FALSE(child->ended());
  }
  child->close_stdin();
  EXPECT_FALSE(child->write_stdin("late\n"));
  auto exit = child->wait();
  ASSERT_TRUE(exit.has_value()) << exit.error().message;
  EXPECT_EQ(exit->end, ProcessEnd::kExited);
  EXPECT_EQ(exit->exit_code, 4);
  EXPECT_EQ(got.out, "ready\ngot one\ngot two\n");
  EXPECT_EQ(got.err, "err one\nerr two\n");
  // The same answer again.
  EXPECT_EQ(child->wait()->exit_code, 4);
}

TEST(ChildProcess, PiecesNeverExceedTheChosenSize) {
  Gathered got;
  ChildOptions options;
  options.on_output = got.sink();
  options.max_chunk = 1024;
  options.timeout = 30s;
  auto child = start("head -c 3000 /dev/zero | tr '\\0' x", std::move(options));
  ASSERT_TRUE(child);
  auto exit = child->wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(got.out, std::string(3000, 'x'));
  EXPECT_GE(got.piece_sizes.size(), 3u);
  for (auto size : got.piece_sizes) EXPECT_LE(size, 1024u);
}

TEST(ChildProcess, OutputCapHandsOverTheHeadAndKeepsDraining) {
  Gathered got;
  ChildOptions options;
  options.on_output = got.sink();
  options.max_output_bytes = 10;
  options.timeout = 30s;
  auto child = start("head -c 1000000 /dev/zero | tr '\\0' a; echo done >&2", std::move(options));
  ASSERT_TRUE(child);
  auto exit = child->wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->end, ProcessEnd::kExited);
  EXPECT_EQ(got.out, std::string(10, 'a'));
  EXPECT_TRUE(exit->stdout_truncated);
  EXPECT_EQ(got.err, "done\n");
  EXPECT_FALSE(exit->stderr_truncated);
}

TEST(ChildProcess, GroupKillLeavesNoMemberAlive) {
  Gathered got;
  ChildOptions options;
  options.on_output = got.sink();
  auto child = start("sleep 30 & sleep 30 & echo started; wait", std::move(options));
  ASSERT_TRUE(child);
  ASSERT_TRUE(pump_until(*child, [&] { return got.out == "started\n"; }));
  EXPECT_EQ(vantorel::testing::live_group_members(child->pid()), 3 + kGuards);
  child->kill_group();
  auto exit = child->wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->end, ProcessEnd::kCancelled);
  EXPECT_EQ(exit->term_signal, SIGKILL);
  EXPECT_TRUE(group_gone(exit->pid));
}

#if defined(__linux__) && !defined(VANTOREL_PORTABLE_POSIX)
// A process killed outright (SIGKILL: nothing of it runs any more) takes
// every member of its children's groups with it, not only their leaders:
// programs the leader started in the background or in a subshell, and the
// guard itself; with either guard, the small program or the copy that
// stands in where that cannot be run. The starter is this test program run
// afresh (a death test), which starts the child, drives it until its group
// is whole and kills itself.
void expect_starter_killed_outright_takes_the_group(const std::string& guard_program) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    // The starter runs this test again up to the statement: it takes the
    // file the shell writes its id to from the environment.
    constexpr const char* kReadyVariable = "VANTOREL_CHILD_TEST_READY";
    std::optional<TempDir> dir;
    std::filesystem::path ready;
    if (const char* inherited = std::getenv(kReadyVariable)) {
      ready = inherited;
    } else {
      dir.emplace();
      ready = dir->path() / "ready";
      ::setenv(kReadyVariable, ready.c_str(), 1);
    }
    auto read_ready = [&] {
      std::ifstream in(ready);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string command = "sleep 61 & (sleep 62; true) & echo $$ > " + ready.string() + "; wait";
    EXPECT_EXIT(
        {
          process_platform::set_guard_program(guard_program);
          auto child = ChildProcess::spawn(ProcessSpec::shell(command), ChildOptions{}, process_environment());
          if (!child) std::_Exit(1);
          // Once the shell, its two sleeps, the subshell and the guard run.
          const auto until = Steady::now() + 10s;
          while ((read_ready().find('\n') == std::string::npos ||
                  vantorel::testing::live_group_members((*child)->pid()) < 4 + kGuards) &&
                 Steady::now() < until) {
            (*child)->pump_for(10ms);
          }
          if (vantorel::testing::live_group_members((*child)->pid()) != 4 + kGuards) std::_Exit(2);
          ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(kReadyVariable);
    const std::string text = read_ready();
    ASSERT_NE(text.find('\n'), std::string::npos);
    const int group = std::stoi(text);
    EXPECT_TRUE(group_gone(group));
    if (vantorel::testing::live_group_members(group) > 0) ::kill(-group, SIGKILL);
  }
}

TEST(ChildProcess, AStarterKilledOutrightTakesEveryMemberOfItsChildsGroup) {
  expect_starter_killed_outright_takes_the_group(kGuardProgram);
}

TEST(ChildProcess, AStarterKilledOutrightTakesTheGroupWithTheCopyGuardToo) {
  expect_starter_killed_outright_takes_the_group("");
  process_platform::set_guard_program(kGuardProgram);
}

// The guard program acts only when the runtime started it: run by hand as a
// pipeline member (a pipe on its input, not the group's leader), without
// its argument or with one that is not the inode of the pipe on its input,
// it exits 2 at once and kills nothing of the script's group, its
// background job included.
TEST(ChildProcess, TheGuardProgramRunByHandKillsNothing) {
  const std::string guard = kGuardProgram;
  const char* const runs[] = {"", " 1", " 12345678901234567890", " x", " 1 2"};
  std::string command = "sleep 61 >/dev/null 2>&1 & echo job=$!; ";
  for (const char* args : runs) command += "(echo; sleep 0.2) | " + guard + args + "; echo status=$?; ";
  Gathered got;
  ChildOptions options;
  options.on_output = got.sink();
  options.timeout = 30s;
  auto child = start(command, std::move(options));
  ASSERT_TRUE(child);
  const int group = child->pid();
  auto exit = child->wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->end, ProcessEnd::kExited);
  EXPECT_EQ(exit->exit_code, 0);
  const auto job = got.out.substr(0, got.out.find('\n'));
  std::string statuses = got.out.substr(job.size() + 1);
  EXPECT_EQ(statuses, "status=2\nstatus=2\nstatus=2\nstatus=2\nstatus=2\n");
  EXPECT_NE(got.err.find("vantorel-group-guard: started by the runtime only"), std::string::npos) << got.err;
  // The background job lives on beside its guard.
  EXPECT_EQ(vantorel::testing::live_group_members(group), 1 + kGuards);
  ASSERT_TRUE(job.starts_with("job="));
  ::kill(std::stoi(job.substr(4)), SIGKILL);
  if (vantorel::testing::live_group_members(group) > kGuards) ::kill(-group, SIGKILL);
}

// A leader that ends by itself leaves its guard beside what it left running
// in the background, for as long as that runs (so the runtime's death still
// takes it); a later spawn lets the guard go once the group holds nothing
// else, and a group whose leader ends alone keeps no guard at all.
TEST(ChildProcess, TheGuardStaysWhileTheGroupHoldsAProgram) {
  // A leader that ends at once (only the ids given out since its own are
  // looked at), and one that lives longer (every process is).
  for (const char* before_exit : {"", "sleep 0.3; "}) {
    SCOPED_TRACE(before_exit);
    Gathered got;
    ChildOptions options;
    options.on_output = got.sink();
    auto child =
        start(std::string("sleep 61 >/dev/null 2>&1 & echo $!; ") + before_exit + "exit 0", std::move(options));
    ASSERT_TRUE(child);
    const int group = child->pid();
    auto exit = child->wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->exit_code, 0);
    EXPECT_EQ(vantorel::testing::live_group_members(group), 1 + kGuards);
    ASSERT_GT(std::stoi(got.out), 0);
    ::kill(std::stoi(got.out), SIGKILL);
    const auto until = Steady::now() + 5s;
    while (vantorel::testing::live_group_members(group) > 0 && Steady::now() < until) {
      auto other = start("true", ChildOptions{});
      ASSERT_TRUE(other);
      const int other_group = other->pid();
      ASSERT_TRUE(other->wait().has_value());
      EXPECT_EQ(vantorel::testing::live_group_members(other_group), 0);
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(vantorel::testing::live_group_members(group), 0);
    if (vantorel::testing::live_group_members(group) > 0) ::kill(-group, SIGKILL);
  }
}

// The guard that stands in where its program cannot run is a copy of the
// child that never execs: it keeps the mask the child was cloned with,
// which must hold every signal, the two the C library keeps for itself
// (32 and 33) too, so that nothing of ours runs in the child before its
// dispositions are reset. The system never blocks SIGKILL and SIGSTOP.
TEST(ChildProcess, AChildIsClonedWithEverySignalBlocked) {
  process_platform::set_guard_program("");
  ChildOptions options;
  options.timeout = 30s;
  auto child = start("sleep 30", std::move(options));
  process_platform::set_guard_program(kGuardProgram);
  ASSERT_TRUE(child);
  std::string blocked;
  const auto until = Steady::now() + 10s;
  while (blocked.empty() && Steady::now() < until) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream comm(entry.path() / "comm");
      std::string command;
      std::getline(comm, command);
      if (command != "group-guard" || ::getpgid(std::stoi(name)) != child->pid()) continue;
      std::ifstream status(entry.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:")) blocked = line.substr(line.find_first_not_of(" \t", 7));
      }
    }
    if (blocked.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(blocked, "fffffffffffbfeff");
}

// A member of a group whose leader has ended may fork while the group is
// read and end before it is read, its child getting an id the reading has
// passed: the ids given out meanwhile are read too, and the group keeps
// its guard for that child.
TEST(ChildProcess, AMemberForkedWhileTheGroupIsReadKeepsTheGuard) {
  static std::atomic<pid_t> forked{0};
  process_platform::call_between_scans([](pid_t group) {
    if (forked.load() != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, group);
      ::pause();
      ::_exit(0);
    }
    ::setpgid(pid, group);
    forked.store(pid);
  });
  auto child = start("exit 0", ChildOptions{});
  ASSERT_TRUE(child);
  const int group = child->pid();
  auto exit = child->wait();
  process_platform::call_between_scans(nullptr);
  ASSERT_TRUE(exit.has_value());
  ASSERT_GT(forked.load(), 0);
  EXPECT_TRUE(process_platform::group_kept(group));
  EXPECT_EQ(vantorel::testing::live_group_members(group), 1 + kGuards);
  // Once it has ended, the guard goes too.
  ::kill(forked.load(), SIGKILL);
  ::waitpid(forked.load(), nullptr, 0);
  const auto until = Steady::now() + 5s;
  while (process_platform::group_kept(group) && Steady::now() < until) {
    process_platform::sweep_kept_guards(true);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(process_platform::group_kept(group));
  EXPECT_TRUE(group_gone(group));
}

// The pairs of start stacks in this process's memory map: a page no one
// may touch below each stack (64 and 32 KiB), one after another.
std::size_t start_stack_pairs() {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::tuple<unsigned long, unsigned long, std::string>> areas;
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0;
    unsigned long to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) == 3) areas.emplace_back(from, to, perms);
  }
  const auto page = static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
  std::size_t pairs = 0;
  for (std::size_t i = 0; i + 3 < areas.size(); ++i) {
    const auto& [a, b, p1] = areas[i];
    const auto& [c, d, p2] = areas[i + 1];
    const auto& [e, f, p3] = areas[i + 2];
    const auto& [g, h, p4] = areas[i + 3];
    if (p1 == "---p" && b - a == page && p2 == "rw-p" && d - c == 64 * 1024 && p3 == "---p" && f - e == page &&
        p4 == "rw-p" && h - g == 32 * 1024 && b == c && d == e && f == g) {
      ++pairs;
    }
  }
  return pairs;
}

// A start maps no stack of its own for the child and its guard, nor
// unmaps one (each makes every thread's processor drop what it cached of
// the memory map): a start from a thread that never started a child uses
// the stacks an earlier start left, guard pages and all.
TEST(ChildProcess, AStartFromAFreshThreadMapsNoStack) {
  ASSERT_TRUE(start("true", ChildOptions{})->wait().has_value());
  const std::size_t kept = start_stack_pairs();
  EXPECT_GE(kept, 1u);
  for (int round = 0; round < 3; ++round) {
    std::size_t during = 0;
    std::thread([&] {
      auto child = start("true", ChildOptions{});
      ASSERT_TRUE(child);
      ASSERT_TRUE(child->wait().has_value());
      child.reset();
      during = start_stack_pairs();
    }).join();
    EXPECT_EQ(during, kept) << "round " << round;
  }
}

#endif

// A start the system refuses for the moment (EAGAIN, as a clone at the
// process limit) is tried again, the waits doubling up to a tenth of a
// second, for a second on the runner's clock, then answered with the
// system's error; any other error, and a cancelled start, are answered at
// once.
TEST(ChildProcess, AStartRefusedForTheMomentIsTriedAgainForASecond) {
  struct Case {
    const char* what;
    int failures;
    int error;
    bool cancelled;
    int tries;  // at most, the start that succeeds included
    bool starts;
  };
  // Waits of 1, 2, 4 ... 64 and then 100 ms fill a second in 16.
  const Case cases[] = {
      {"three refusals", 3, EAGAIN, false, 4, true},
      {"refused throughout", 1000, EAGAIN, false, 17, false},
      {"another error", 1000, EMFILE, false, 1, false},
      {"cancelled", 1000, EAGAIN, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vantorel::testing::ManualClock clock;
    CancellationToken token;
    if (c.cancelled) token.cancel();
    ChildOptions options;
    options.cancel = token;
    process_platform::fail_next_spawns(c.failures, c.error);
    const auto began = clock.steady_now();
    std::atomic<bool> done{false};
    std::optional<ProcessError> refused;
    std::optional<int> exit_code;
    // The child is driven to its end on the thread that started it.
    std::thread starter([&] {
      auto child = ChildProcess::spawn(ProcessSpec::shell("exit 7"), std::move(options), process_environment(), clock);
      if (child) {
        auto exit = (*child)->wait();
        if (exit) exit_code = exit->exit_code;
      } else {
        refused = child.error();
      }
      done = true;
    });
    // A millisecond at a time, each once the step before has woken whom it
    // woke (or a moment has passed: the sleeper sleeps on).
    while (!done) {
      if (!clock.wait_for_waiters(1, 5ms)) continue;
      clock.advance(1ms);
      const auto until = Steady::now() + 2ms;
      while (clock.waiters() > 0 && !done && Steady::now() < until) std::this_thread::yield();
    }
    starter.join();
    const int tries = c.failures - process_platform::fail_next_spawns(0, 0) + (c.starts ? 1 : 0);
    EXPECT_LE(tries, c.tries);
    EXPECT_EQ(c.starts, exit_code.has_value()) << (refused ? refused->message : "");
    if (c.starts) {
      EXPECT_EQ(tries, c.tries);
      EXPECT_EQ(exit_code, 7);
    } else {
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->kind, ProcessError::Kind::kSpawn);
      EXPECT_EQ(refused->message, std::system_category().message(c.error));
    }
    // Given up only once the second has passed, and not waited at all for
    // what waiting cannot mend.
    const auto waited = clock.steady_now() - began;
    if (c.tries > 1 && !c.starts) {
      EXPECT_GE(waited, 1s);
    }
    if (c.tries == 1) {
      EXPECT_EQ(waited, 0s);
    }
  }
}

TEST(ChildProcess, SigtermThenSigkillAfterTheGrace) {
  // The leader traps SIGTERM and says so, then carries on; a descendant
  // ignores it. The leader's own sleeps are short: a signal that lands while
  // it starts the next one runs the trap only once that sleep ends. Both must be gone after the grace, by SIGKILL.
  const char* script =
      "trap 'echo term' TERM; (trap '' TERM; exec sleep 30) & echo ready; "
      "while :; do sleep 0.1; done";
  struct Case {
    const char* name;
    bool by_timeout;
  };
  constexpr auto kGrace = 500ms;
  constexpr auto kTimeout = 300ms;
  for (const Case c : {Case{"kill_group", false}, Case{"time-out", true}}) {
    SCOPED_TRACE(c.name);
    Gathered got;
    Steady::time_point term_seen{};
    ChildOptions options;
    options.on_output = [&](OutputStream s, std::string_view bytes) {
      got.sink()(s, bytes);
      if (got.out.find("term") != std::string::npos && term_seen == Steady::time_point{}) term_seen = Steady::now();
    };
    options.term_grace = kGrace;
    if (c.by_timeout) options.timeout = kTimeout;
    const auto spawned_at = Steady::now();
    auto child = start(script, std::move(options));
    ASSERT_TRUE(child);
    ASSERT_TRUE(pump_until(*child, [&] { return got.out.find("ready\n") != std::string::npos; }));
    const auto stop_at = Steady::now();
    if (!c.by_timeout) child->kill_group();
    auto exit = child->wait();
    const auto ended_at = Steady::now();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->end, c.by_timeout ? ProcessEnd::kTimedOut : ProcessEnd::kCancelled);
    EXPECT_FALSE(exit->inactivity);
    // SIGTERM reached the child first (it answered), SIGKILL ended it, and
    // not before the grace had passed.
    EXPECT_NE(got.out.find("ready\nterm\n"), std::string::npos) << got.out;
    EXPECT_EQ(exit->term_signal, SIGKILL);
    ASSERT_NE(term_seen, Steady::time_point{});
    EXPECT_LT(term_seen, ended_at);
    if (c.by_timeout) {
      EXPECT_GE(ended_at - spawned_at, kTimeout + kGrace);
    } else {
      EXPECT_GE(ended_at - stop_at, kGrace);
    }
    EXPECT_TRUE(group_gone(exit->pid));
  }
}

TEST(ChildProcess, GraceEndsOnceTheLeaderHasGone) {
  Gathered got;
  ChildOptions options;
  options.on_output = got.sink();
  options.term_grace = 60s;
  auto child = start("trap 'exit 3' TERM; (trap '' TERM; exec sleep 30) & echo ready; while :; do sleep 1; done",
                     std::move(options));
  ASSERT_TRUE(child);
  ASSERT_TRUE(pump_until(*child, [&] { return got.out == "ready\n"; }));
  const auto start_at = Steady::now();
  child->kill_group();
  auto exit = child->wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_LT(Steady::now() - start_at, 20s);
  EXPECT_EQ(exit->end, ProcessEnd::kCancelled);
  EXPECT_EQ(exit->exit_code, 3);
  // The descendant that ignored SIGTERM did not outlive the leader.
  EXPECT_TRUE(group_gone(exit->pid));
}

TEST(ChildProcess, InactivityTimeOut) {
  struct Case {
    const char* name;
    const char* command;
    std::chrono::milliseconds idle;
    ProcessEnd end;
  };
  const Case cases[] = {
      {"silent child", "sleep 30", 300ms, ProcessEnd::kTimedOut},
      // Both pipes closed while the child lives on: the time-out still runs out.
      {"closed pipes", "exec >&- 2>&-; sleep 30", 300ms, ProcessEnd::kTimedOut},
      // Each piece restarts it: eight pieces 0.1 s apart outlast half a second.
      {"steady output", "for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.1; done", 500ms, ProcessEnd::kExited},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOptions options;
    options.inactivity_timeout = c.idle;
    options.timeout = 60s;
    auto child = start(c.command, std::move(options));
    ASSERT_TRUE(child);
    const auto start_at = Steady::now();
    auto exit = child->wait();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->end, c.end);
    EXPECT_EQ(exit->inactivity, c.end == ProcessEnd::kTimedOut);
    EXPECT_LT(Steady::now() - start_at, 20s);
    EXPECT_TRUE(group_gone(exit->pid));
  }
}

TEST(ChildProcess, StandardInputFromTheNullDevice) {
  Gathered got;
  ChildOptions options;
  options.on_output = got.sink();
  options.stdin_mode = StdinMode::kNull;
  options.timeout = 30s;
  auto child = start("readlink /proc/self/fd/0; cat; echo end", std::move(options));
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->write_stdin("x"));
  auto exit = child->wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->end, ProcessEnd::kExited);
  EXPECT_EQ(got.out, "/dev/null\nend\n");
}

TEST(ChildProcess, CollectionAfterExitIsBounded) {
  // The background sleep keeps both pipes open after the shell exited.
  Gathered got;
  ChildOptions options;
  options.on_output = got.sink();
  options.collect_after_exit = 200ms;
  options.timeout = 60s;
  auto child = start("sleep 30 & echo done", std::move(options));
  ASSERT_TRUE(child);
  const int pgid = child->pid();
  const auto start_at = Steady::now();
  auto exit = child->wait();
  ASSERT_TRUE(exit.has_value());
  EXPECT_LT(Steady::now() - start_at, 20s);
  EXPECT_EQ(exit->end, ProcessEnd::kExited);
  EXPECT_EQ(exit->exit_code, 0);
  EXPECT_TRUE(exit->output_cut);
  EXPECT_EQ(got.out, "done\n");
  // The run leaves a child that ended by itself alone; clean up here.
  ::kill(-pgid, SIGKILL);
  EXPECT_TRUE(group_gone(pgid));
}

TEST(ChildProcess, DestroyingARunningChildKillsItsGroup) {
  Gathered got;
  ChildOptions options;
  options.on_output = got.sink();
  auto child = start("sleep 30 & echo started; wait", std::move(options));
  ASSERT_TRUE(child);
  ASSERT_TRUE(pump_until(*child, [&] { return got.out == "started\n"; }));
  const int pgid = child->pid();
  child.reset();
  EXPECT_TRUE(group_gone(pgid));
}

TEST(FindExecutable, SearchesTheGivenPath) {
  TempDir a, b;
  write_file(a.path() / "tool", "#!/bin/sh\necho a\n", std::filesystem::perms::owner_all);
  write_file(b.path() / "tool", "#!/bin/sh\necho b\n", std::filesystem::perms::owner_all);
  write_file(a.path() / "plain", "x", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_directories(b.path() / "dir");
  const std::string ab = a.path().string() + ":" + b.path().string();
  const std::string ba = b.path().string() + ":" + a.path().string();

  EXPECT_EQ(find_executable("tool", ab), (a.path() / "tool").string());
  EXPECT_EQ(find_executable("tool", ba), (b.path() / "tool").string());
  EXPECT_EQ(find_executable("plain", ab), std::unexpected(std::errc::permission_denied));
  EXPECT_EQ(find_executable("dir", ab), std::unexpected(std::errc::no_such_file_or_directory));
  EXPECT_EQ(find_executable("missing", ab), std::unexpected(std::errc::no_such_file_or_directory));
  EXPECT_EQ(find_executable("", ab), std::unexpected(std::errc::no_such_file_or_directory));
  EXPECT_EQ(find_executable("./rel/x", ""), "./rel/x");
}

TEST(ProcessSpecLookup, BareProgramOnTheChildsOrTheRuntimesPath) {
  TempDir empty;
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "echo ran"};
  spec.env["PATH"] = empty.path().string();
  // On the child's PATH (an empty directory) there is no sh.
  auto r = system_process_runner().run(spec, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ProcessError::Kind::kSpawn);
  // On the runtime's own PATH there is; the child keeps its PATH.
  spec.lookup = ProgramLookup::kRuntimePath;
  spec.args = {"-c", "echo \"ran $PATH\""};
  r = system_process_runner().run(spec, {});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->stdout_bytes, "ran " + empty.path().string() + "\n");
}

// A child's environment is its runner's Environment with the variables its
// ProcessSpec sets or removes, and nothing of the process's own; a bare name
// is found on that Environment's PATH.
TEST(SystemProcessRunner, AChildSeesItsRunnersEnvironmentAndNothingElse) {
  const Environment own({{"PATH", "/usr/bin:/bin"}, {"KEPT", "k"}, {"CHANGED", "old"}, {"REMOVED", "r"}});
  SystemProcessRunner runner(own);
  ProcessSpec spec;
  spec.program = "env";  // no shell: it would add variables of its own
  spec.env = {{"CHANGED", "new"}, {"REMOVED", std::nullopt}, {"ADDED", "a"}};
  auto r = runner.run(spec, {});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->stdout_bytes, "KEPT=k\nPATH=/usr/bin:/bin\nADDED=a\nCHANGED=new\n");

  spec.clear_env = true;
  spec.lookup = ProgramLookup::kRuntimePath;
  r = runner.run(spec, {});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->stdout_bytes, "ADDED=a\nCHANGED=new\n");

  // Looked up on the runner's PATH, not the process's.
  TempDir empty;
  const Environment no_programs = own.with("PATH", empty.path().string());
  SystemProcessRunner nowhere(no_programs);
  spec = ProcessSpec{};
  spec.program = "env";
  auto refused = nowhere.run(spec, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ProcessError::Kind::kSpawn);
}

TEST(ProcessRunner, ATestCanRefuseOrScriptASpawn) {
  // Refuses programs named "forbidden"; runs `printf scripted` in place of
  // programs named "scripted"; passes the rest on. Records every spec.
  class ScriptedRunner final : public ProcessRunner {
   public:
    std::expected<std::unique_ptr<ChildProcess>, ProcessError> spawn(const ProcessSpec& spec,
                                                                     ChildOptions options) override {
      seen.push_back(spec.program);
      if (spec.program == "forbidden") {
        return std::unexpected(ProcessError{ProcessError::Kind::kSpawn, "refused by the test"});
      }
      if (spec.program == "scripted") {
        return system_process_runner().spawn(ProcessSpec::shell("printf scripted"), std::move(options));
      }
      return system_process_runner().spawn(spec, std::move(options));
    }
    std::vector<std::string> seen;
  };
  ScriptedRunner runner;
  ProcessSpec spec;
  spec.program = "forbidden";
  auto refused = runner.run(spec, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "refused by the test");

  spec.program = "scripted";
  auto scripted = runner.run(spec, {});
  ASSERT_TRUE(scripted.has_value());
  EXPECT_EQ(scripted->stdout_bytes, "scripted");

  auto real = runner.run(ProcessSpec::shell("printf real; exit 2"), {});
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->stdout_bytes, "real");
  EXPECT_EQ(real->exit_code, 2);
  EXPECT_EQ(runner.seen, (std::vector<std::string>{"forbidden", "scripted", "sh"}));
}

}  // namespace
}  // namespace vantorel::base
