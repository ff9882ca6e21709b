// The supervised process run: how long a cancel takes until every process of
// the group is gone, and the throughput of a child writing 1 GiB through the
// run with the run's peak memory. Then the Python screening of terminal
// lines of growing length (it should stay linear in the line), and what the
// Python routing adds to a direct `python -c pass` once its context is
// cached, against the same venv interpreter started as a plain program (the
// stub uv of testing/stubs makes the venv; nothing leaves the machine).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "testing/proc.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "tools/python_runtime/runtime.h"
#include "tools/run_process/execute.h"
#include "tools/run_process/python_intent.h"
#include "tools/run_process/run_once.h"
#include "tools/run_process/target.h"

using namespace vantorel;
using Steady = std::chrono::steady_clock;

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

void bench_python_routing() {
  testing::TempDir dir;
  testing::TempHome home;
  const char* path = std::getenv("PATH");
  testing::ScopedEnv env("PATH", std::string(VANTOREL_SOURCE_DIR) + "/testing/stubs:" + (path ? path : "/usr/bin:/bin"));
  env.set("UV_CACHE_DIR", std::nullopt);
  // The runtime's environment as a server started now would take it.
  const base::Environment own = base::Environment::capture();
  const auto scratch = std::filesystem::canonical(dir.path()) / "scratch" / "s1";
  std::filesystem::create_directories(scratch);
  tools::python_runtime::PythonRuntimeSeams seams;
  seams.fs = &base::default_file_system();
  seams.runner = &base::system_process_runner();
  seams.env = &own;
  tools::python_runtime::PythonRuntimeState state(std::move(seams));
  tools::run_process::ExecuteHooks hooks;
  hooks.runner = &base::system_process_runner();
  hooks.clock = &base::system_clock();
  hooks.fs = &base::default_file_system();
  hooks.python_runtime = &state;
  hooks.env = &own;
  tools::run_process::ExecuteRequest routed;
  routed.program = "python";
  routed.args = {"-c", "pass"};
  routed.cwd = scratch;
  // The first run makes the venv and caches the context.
  auto first = tools::run_process::execute_run_process(routed, hooks);
  if (first.is_error) {
    fmt::print("python routing: the first run failed: {}\n", first.content[0].as_text()->text);
    return;
  }
  tools::run_process::ExecuteRequest plain = routed;
  plain.program = (scratch / ".venv" / "bin" / "python").string();
  constexpr int kRounds = 30;
  double routed_ms = mean_ms(kRounds, [&] { tools::run_process::execute_run_process(routed, hooks); });
  double plain_ms = mean_ms(kRounds, [&] { tools::run_process::execute_run_process(plain, hooks); });
  tools::run_process::ProcessRequest request;
  request.program = "python";
  request.args = {"-c", "pass"};
  request.cwd = scratch;
  request.runtime_env = &own;
  request.files = &base::default_file_system();
  double resolve_us = mean_ms(1000, [&] { (void)tools::run_process::resolve_process_target(request, &state); }) * 1000;
  fmt::print("python -c pass: routed {:.2f} ms, venv interpreter as a plain program {:.2f} ms, difference {:.3f} ms "
             "over {} runs; resolving the routed target alone {:.1f} us\n",
             routed_ms, plain_ms, routed_ms - plain_ms, kRounds, resolve_us);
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

}  // namespace

int main() {
  bench_screening();
  bench_python_routing();

  // Cancel: the token is cancelled from another thread once the children
  // have had time to start; the time runs from there until the run returned
  // and the group is gone.
  constexpr int kRounds = 20;
  double total_ms = 0, worst_ms = 0, returned_total_ms = 0;
  for (int i = 0; i < kRounds; ++i) {
    base::CancellationToken token;
    Steady::time_point cancelled_at;
    tools::run_process::RunStats stats;
    auto run = sh_run("sleep 30 & sleep 30 & echo ready; wait");
    run.cancel = token;
    run.stats = &stats;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancelled_at = Steady::now();
      token.cancel();
    });
    tools::run_process::execute_run_process_once(run);
    auto returned_at = Steady::now();
    canceller.join();
    returned_total_ms += std::chrono::duration<double, std::milli>(returned_at - cancelled_at).count();
    while (testing::live_group_members(stats.pid) > 0) std::this_thread::yield();
    double ms = std::chrono::duration<double, std::milli>(Steady::now() - cancelled_at).count();
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
  }
  // The group is gone once its last member has been reaped, by whoever
  // inherited the orphans; the run itself returns once it has sent SIGKILL.
  fmt::print("cancel to run returned: mean {:.2f} ms; cancel to group gone: mean {:.2f} ms, worst {:.2f} ms over {} runs\n",
             returned_total_ms / kRounds, total_ms / kRounds, worst_ms, kRounds);

  // Throughput: 1 GiB of lines.
  tools::run_process::RunStats stats;
  auto run = sh_run("head -c 1073741824 /dev/zero | tr '\\000' 'x' | fold -w 99");
  run.stats = &stats;
  auto started = Steady::now();
  auto result = tools::run_process::execute_run_process_once(run);
  double secs = std::chrono::duration<double>(Steady::now() - started).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  fmt::print("1 GiB through the run: {:.2f} s, {:.0f} MiB/s, {} chunks, peak stream buffer {} KiB, "
             "peak RSS {} MiB, result {} bytes\n",
             secs, 1024.0 / secs, stats.chunks, stats.peak_stream_bytes / 1024, usage.ru_maxrss / 1024,
             result.content.empty() ? 0 : result.content[0].as_text()->text.size());
  return 0;
}
