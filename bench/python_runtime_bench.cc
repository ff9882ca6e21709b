// The managed Python runtime: how long "python-runtime.prepare" and
// "python-runtime.status" take to answer while the stub uv is held at its
// gate (no request waits for uv), and the cost of the shell environment
// that every process run asks for, once detection has run. Medians.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "testing/machine.h"
#include "testing/sandbox.h"
#include "testing/temp_dir.h"
#include "python/runtime.h"

namespace {

using vantorel::bench::median;
using vantorel::bench::ms_since;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vantorel::testing::Sandbox;
using vantorel::testing::TempDir;
namespace pr = vantorel::python;

constexpr int kRuns = 51;

}  // namespace

int main() {
  TempDir tmp;
  const fs::path stubs = fs::path(VANTOREL_SOURCE_DIR) / "testing" / "stubs";
  const char* inherited = std::getenv("PATH");
  Sandbox box;
  auto host = box.start({{"PATH", stubs.string() + ":" + (inherited ? inherited : "/usr/bin:/bin")},
                         {"STUB_UV_GATE", (tmp.path() / "gate").string()},
                         {"UV_CACHE_DIR", std::nullopt},
                         {"VANTOREL_LOG", "warn"}});
  int next = 0;
  auto timed = [&](const std::string& method, const fs::path& ws) {
    const std::string id = std::to_string(++next);
    const std::string line = R"({"id":")" + id + R"(","method":")" + method + R"(","params":{"cwd":")" +
                             ws.string() + R"(","workspace":")" + ws.string() + R"("}})";
    auto start = Clock::now();
    auto answer = host->request(line, nullptr, std::chrono::seconds(120));
    double ms = ms_since(start);
    if (!answer) {
      std::fprintf(stderr, "no answer to %s\n", method.c_str());
      std::exit(1);
    }
    return ms;
  };

  // The first prepare runs detection; the rest start a new directory each.
  fs::create_directories(tmp.path() / "ws0");
  double first = timed("python-runtime.prepare", tmp.path() / "ws0");
  std::vector<double> prepare, status;
  for (int i = 1; i <= kRuns; ++i) {
    fs::path ws = tmp.path() / ("ws" + std::to_string(i));
    fs::create_directories(ws);
    prepare.push_back(timed("python-runtime.prepare", ws));
    status.push_back(timed("python-runtime.status", ws));
  }
  std::printf("python-runtime.prepare, first (with detection): %.3f ms\n", first);
  std::printf("python-runtime.prepare while uv is held: median %.3f ms\n", median(prepare));
  std::printf("python-runtime.status while uv is held:  median %.3f ms\n", median(status));
  std::ofstream(tmp.path() / "gate") << "";
  host->finish(std::chrono::seconds(120));

  // The shell environment of a process run, in process: a directory with a
  // venv on disk and one without any runtime host directory.
  pr::PythonRuntimeState state(vantorel::testing::machine_with());
  fs::create_directories(tmp.path() / "scratch" / "s1" / ".venv" / "bin");
  std::ofstream(tmp.path() / "scratch" / "s1" / ".venv" / "bin" / "python") << "";
  auto runtimes = state.detect();
  auto base = pr::base_interpreter(runtimes);
  std::ofstream(tmp.path() / "scratch" / "s1" / ".venv" / "pyvenv.cfg")
      << "version = " << (base ? pr::normalize_version(base->version) : std::string("0")) << "\n";
  for (const auto& [name, dir] : {std::pair{"existing venv", tmp.path() / "scratch" / "s1"},
                                   std::pair{"no runtime host dir", tmp.path()}}) {
    std::vector<double> costs;
    for (int i = 0; i < kRuns; ++i) {
      auto start = Clock::now();
      auto env = state.shell_environment(dir, std::nullopt, std::nullopt);
      costs.push_back(ms_since(start));
      if (env.empty()) std::exit(1);
    }
    std::printf("shell_environment (%s): median %.3f ms\n", name, median(costs));
  }
  return 0;
}
