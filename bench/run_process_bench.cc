// The supervised process run: how long a cancel takes until the run returns
// and until every process of the group is gone, against a floor that starts
// the same group itself (posix_spawn into a new group) and kills it
// (killpg, waitpid), rounds interleaved; and the throughput of a child
// writing 1 GiB through the run with the run's peak memory. Then the Python
// screening of terminal lines of growing length (it should stay linear in
// the line), and a routed `python -c pass` once its context is cached
// against the same venv interpreter started as a plain program, rounds
// interleaved (the stub uv of testing/stubs makes the venv; nothing leaves
// the machine). Then the cost of one short call (`true`) in a process that
// holds a large heap, as the runtime does after a large request: CPU (this
// process and its reaped children) and wall time per call with the group's
// guard program, with the copy that stands in where that program cannot be
// run, and a floor that forks and execs the same program in a group of its
// own with no guard. Then starts at once: 16 and 64 threads each running
// `/bin/true` through the run of the process tool on the runner the
// services use (base::LiveGroupRunner), against the same threads each
// forking and execing it into a group of its own and reaping it, and
// against a small fresh process starting as many one after another; and
// one such call alone against posix_spawn and waitpid of the same program.
// Figures with a floor print medians, ratio and rounds.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/live_groups.h"
#include "base/process_platform.h"
#include "bench/timing.h"

#include "python/runtime.h"
#include "testing/machine.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"
#include "tools/run_process/execute.h"
#include "tools/run_process/python_intent.h"
#include "tools/run_process/run_once.h"
#include "tools/run_process/target.h"

using namespace vantorel;
using Steady = std::chrono::steady_clock;
using vantorel::bench::print_against_floor;

extern char** environ;

namespace {

std::expected<tools::run_process::ResolvedProcessTarget, std::string> as_given(
    const tools::run_process::ProcessRequest& req) {
  return tools::run_process::ResolvedProcessTarget{*req.program, req.args, req.env};
}

// Screening lines of about `bytes` bytes: mean microseconds per line.
double screening_us(std::size_t bytes) {
  std::string line;
  while (line.size() < bytes) line += "echo 'a b' && ls -la \"$HOME\" | grep -v x; ";
  constexpr int kRounds = 50;
  bool any = false;
  auto started = Steady::now();
  for (int i = 0; i < kRounds; ++i) any |= tools::run_process::terminal_command_invokes_python(line);
  double us = std::chrono::duration<double, std::micro>(Steady::now() - started).count() / kRounds;
  if (any) fmt::print("unexpected: the line was taken for Python work\n");
  return us;
}

void bench_screening() {
  for (std::size_t kib : {25, 50, 100, 200}) {
    double us = screening_us(kib * 1024);
    fmt::print("terminal Python screening of a {} KiB line: {:.1f} us ({:.2f} ns/byte)\n", kib, us,
               us * 1000.0 / static_cast<double>(kib * 1024));
  }
}

// Mean milliseconds of `rounds` calls of `fn`.
template <class Fn>
double mean_ms(int rounds, Fn fn) {
  auto started = Steady::now();
  for (int i = 0; i < rounds; ++i) fn();
  return std::chrono::duration<double, std::milli>(Steady::now() - started).count() / rounds;
}

double ms_between(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void bench_python_routing() {
  testing::TempDir dir;
  testing::TempHome home;
  const char* path = std::getenv("PATH");
  // The runtime's environment: the stubs first on PATH, the temporary HOME.
  const base::Environment own =
      home.env()
          .with("PATH", std::string(VANTOREL_SOURCE_DIR) + "/testing/stubs:" + (path ? path : "/usr/bin:/bin"))
          .with("UV_CACHE_DIR", std::nullopt);
  const auto scratch = std::filesystem::canonical(dir.path()) / "scratch" / "s1";
  std::filesystem::create_directories(scratch);
  python::PythonRuntimeState state(vantorel::testing::machine_with({.env = &own}));
  tools::run_process::ExecuteOptions options(vantorel::testing::machine_with({.env = &own}));
  options.python_runtime = &state;
  tools::run_process::ExecuteRequest routed;
  routed.program = "python";
  routed.args = {"-c", "pass"};
  routed.cwd = scratch;
  // The first run makes the venv and caches the context.
  auto first = tools::run_process::execute_run_process(routed, options);
  if (first.is_error) {
    fmt::print("python routing: the first run failed: {}\n", first.content[0].as_text()->text);
    return;
  }
  tools::run_process::ExecuteRequest plain = routed;
  plain.program = (scratch / ".venv" / "bin" / "python").string();
  constexpr int kRounds = 30;
  std::vector<double> routed_ms, plain_ms;
  for (int i = 0; i < kRounds; ++i) {
    // Which runs first alternates from round to round.
    for (int side = 0; side < 2; ++side) {
      const bool route = (side == 0) == (i % 2 == 0);
      const auto started = Steady::now();
      tools::run_process::execute_run_process(route ? routed : plain, options);
      (route ? routed_ms : plain_ms).push_back(bench::ms_since(started));
    }
  }
  tools::run_process::ProcessRequest request;
  request.program = "python";
  request.args = {"-c", "pass"};
  request.cwd = scratch;
  request.runtime_env = &own;
  request.files = &base::default_file_system();
  double resolve_us = mean_ms(1000, [&] { (void)tools::run_process::resolve_process_target(request, &state); }) * 1000;
  print_against_floor("python -c pass, routed", routed_ms, "the venv interpreter as a plain program", plain_ms, "ms");
  fmt::print("resolving the routed target alone: {:.1f} us (mean of 1000)\n", resolve_us);
}

tools::run_process::RunOnce sh_run(const std::string& script) {
  tools::run_process::RunOnce run;
  run.request.program = "sh";
  run.request.args = {"-c", script};
  run.request.cwd = std::filesystem::temp_directory_path();
  run.resolve = as_given;
  run.runner = &base::system_process_runner();
  run.clock = &base::system_clock();
  return run;
}

constexpr const char* kCancelScript = "sleep 30 & sleep 30 & echo ready; wait";
constexpr auto kCancelAfter = std::chrono::milliseconds(200);

// The floor of a cancel: the same group started by posix_spawn in a group of
// its own (output to /dev/null), killed after the same wait with killpg and
// reaped with waitpid: the milliseconds from the kill until waitpid returned
// and until the group was gone.
std::optional<std::pair<double, double>> cancel_floor() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const char* argv[] = {"sh", "-c", kCancelScript, nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    fmt::print(stderr, "cancel floor: cannot start sh\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(kCancelAfter);
  const auto cancelled_at = Steady::now();
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto returned_at = Steady::now();
  while (testing::live_group_members(pid) > 0) std::this_thread::yield();
  return std::pair{ms_between(cancelled_at, returned_at), ms_between(cancelled_at, Steady::now())};
}

double cpu_ms() {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
  return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

// The guard program the runtime starts beside itself.
constexpr const char* kGuardProgram = VANTOREL_BUILD_DIR "/vantorel-group-guard";

// fork, a group of its own, exec `program` (looked up on PATH without a
// slash), waitpid: no guard, nothing read.
void fork_floor(const char* program) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execlp(program, program, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// One call of `program`, without arguments, through the process tool's run
// on `runner`.
void tool_call(base::ProcessRunner& runner, const char* program) {
  auto run = sh_run("true");
  run.request.program = program;
  run.request.args.clear();
  run.runner = &runner;
  if (tools::run_process::execute_run_process_once(run).is_error) fmt::print(stderr, "a {} run failed\n", program);
}

void bench_short_calls() {
  // A heap of 256 MiB, every page touched: the page tables a fork copies.
  constexpr std::size_t kHeap = 256u << 20;
  std::vector<char> heap(kHeap);
  for (std::size_t i = 0; i < kHeap; i += 4096) heap[i] = static_cast<char>(i);
  constexpr int kCalls = 40;
  std::vector<double> program_cpu, copy_cpu, floor_cpu, program_wall, copy_wall, floor_wall;
  for (int i = 0; i < kCalls; ++i) {
    for (int side = 0; side < 3; ++side) {
      const int which = (side + i) % 3;
      const double cpu_before = cpu_ms();
      const auto started = Steady::now();
      if (which == 2) {
        fork_floor("true");
      } else {
        base::process_platform::set_guard_program(which == 0 ? kGuardProgram : "");
        tool_call(base::system_process_runner(), "true");
      }
      const double wall = bench::ms_since(started);
      const double cpu = cpu_ms() - cpu_before;
      (which == 0 ? program_cpu : which == 1 ? copy_cpu : floor_cpu).push_back(cpu);
      (which == 0 ? program_wall : which == 1 ? copy_wall : floor_wall).push_back(wall);
    }
  }
  print_against_floor("a `true` call's CPU, guard program", program_cpu, "fork and exec, no guard", floor_cpu, "ms");
  print_against_floor("a `true` call's CPU, copy guard", copy_cpu, "fork and exec, no guard", floor_cpu, "ms");
  print_against_floor("a `true` call's wall time, guard program", program_wall, "fork and exec, no guard", floor_wall,
                      "ms");
  print_against_floor("a `true` call's wall time, copy guard", copy_wall, "fork and exec, no guard", floor_wall, "ms");
  base::process_platform::set_guard_program(kGuardProgram);
  if (heap[4096] == 0) fmt::print("\n");
}

constexpr const char* kTrue = "/bin/true";

// Milliseconds from the moment `threads` threads, all started and waiting,
// are let go until the last of them has run `start` once.
template <class Start>
double at_once_ms(int threads, Start start) {
  std::latch ready(threads + 1);
  std::latch go(1);
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      ready.count_down();
      go.wait();
      start();
    });
  }
  ready.arrive_and_wait();
  const auto started = Steady::now();
  go.count_down();
  for (auto& thread : pool) thread.join();
  return bench::ms_since(started);
}

// What the small fresh process start_floor reports for `count` children of
// `program` started one after another; none when it could not be run.
std::optional<double> start_floor_ms(const char* program, int count) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string counted = std::to_string(count);
  const char* argv[] = {START_FLOOR_BINARY, program, counted.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, START_FLOOR_BINARY, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[64];
  ssize_t n = 0;
  while (spawned == 0 && ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

void bench_starts_at_once() {
  base::process_platform::set_guard_program(kGuardProgram);
  base::LiveGroupRunner runner;
  tool_call(runner, kTrue);  // the guard program and /bin/true in the page cache
  for (const int threads : {16, 64}) {
    constexpr int kRounds = 15;
    std::vector<double> ours, plain, small;
    for (int i = 0; i < kRounds; ++i) {
      // The three sides take turns in a different order each round.
      for (int side = 0; side < 3; ++side) {
        const int which = (side + i) % 3;
        if (which == 0) {
          ours.push_back(at_once_ms(threads, [&] { tool_call(runner, kTrue); }));
        } else if (which == 1) {
          plain.push_back(at_once_ms(threads, [] { fork_floor(kTrue); }));
        } else if (auto ms = start_floor_ms(kTrue, threads)) {
          small.push_back(*ms);
        }
      }
    }
    const std::string figure = fmt::format("{} run_process starts of /bin/true at once", threads);
    const std::string floor = fmt::format("{} threads each fork, exec, waitpid", threads);
    const std::string small_floor = fmt::format("a small process starting {} one after another", threads);
    print_against_floor(figure.c_str(), ours, floor.c_str(), plain, "ms");
    print_against_floor(figure.c_str(), ours, small_floor.c_str(), small, "ms");
  }
  constexpr int kRounds = 200;
  std::vector<double> ours, plain;
  const char* argv[] = {kTrue, nullptr};
  for (int i = 0; i < kRounds; ++i) {
    for (int side = 0; side < 2; ++side) {
      const auto started = Steady::now();
      if ((side == 0) == (i % 2 == 0)) {
        tool_call(runner, kTrue);
        ours.push_back(bench::ms_since(started));
      } else {
        pid_t pid = -1;
        if (::posix_spawn(&pid, kTrue, nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
          int status = 0;
          while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
          }
        }
        plain.push_back(bench::ms_since(started));
      }
    }
  }
  print_against_floor("one run_process call of /bin/true alone", ours, "posix_spawn, waitpid", plain, "ms");
}

}  // namespace

int main(int argc, char** argv) {
  // "calls": the short calls alone; "starts": the starts at once alone.
  if (argc > 1 && std::string_view(argv[1]) == "calls") {
    bench_short_calls();
    return 0;
  }
  if (argc > 1 && std::string_view(argv[1]) == "starts") {
    bench_starts_at_once();
    return 0;
  }
  bench_starts_at_once();
  bench_short_calls();
  bench_screening();
  bench_python_routing();

  // Cancel: the token is cancelled from another thread once the children
  // have had time to start; the time runs from there until the run returned
  // and until the group is gone. The group is gone once its last member has
  // been reaped, by whoever inherited the orphans; the run itself returns
  // once it has sent SIGKILL.
  constexpr int kRounds = 20;
  std::vector<double> returned_ms, gone_ms, floor_returned_ms, floor_gone_ms;
  for (int i = 0; i < kRounds; ++i) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (i % 2 == 0)) {
        auto floor = cancel_floor();
        if (!floor) return 1;
        floor_returned_ms.push_back(floor->first);
        floor_gone_ms.push_back(floor->second);
        continue;
      }
      base::CancellationToken token;
      Steady::time_point cancelled_at;
      tools::run_process::RunStats stats;
      auto run = sh_run(kCancelScript);
      run.cancel = token;
      run.stats = &stats;
      std::thread canceller([&] {
        std::this_thread::sleep_for(kCancelAfter);
        cancelled_at = Steady::now();
        token.cancel();
      });
      tools::run_process::execute_run_process_once(run);
      auto returned_at = Steady::now();
      canceller.join();
      while (testing::live_group_members(stats.pid) > 0) std::this_thread::yield();
      returned_ms.push_back(ms_between(cancelled_at, returned_at));
      gone_ms.push_back(ms_between(cancelled_at, Steady::now()));
    }
  }
  print_against_floor("cancel to run returned", returned_ms, "killpg, waitpid", floor_returned_ms, "ms");
  print_against_floor("cancel to group gone", gone_ms, "killpg, waitpid, group gone", floor_gone_ms, "ms");

  // Throughput: 1 GiB of lines.
  tools::run_process::RunStats stats;
  auto run = sh_run("head -c 1073741824 /dev/zero | tr '\\000' 'x' | fold -w 99");
  run.stats = &stats;
  auto started = Steady::now();
  auto result = tools::run_process::execute_run_process_once(run);
  double secs = std::chrono::duration<double>(Steady::now() - started).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  fmt::print(
      "1 GiB through the run: {:.2f} s, {:.0f} MiB/s, {} chunks, peak stream buffer {} KiB, "
      "peak RSS {} MiB, result {} bytes\n",
      secs, 1024.0 / secs, stats.chunks, stats.peak_stream_bytes / 1024, usage.ru_maxrss / 1024,
      result.content.empty() ? 0 : result.content[0].as_text()->text.size());
  return 0;
}
