// The grep tool against ripgrep alone: same pattern, same arguments, on a
// generated tree of 2,000 files (about 60 MB). Two ways the tool finds rg:
// on the search path, asked of `which` on every call (a second process
// start), and beside the executable (a companion, no probe). The rest of the
// tool's cost is the formatting of the answer. Aim: within 10% of ripgrep.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/process.h"
#include "bench/timing.h"
#include "testing/harness.h"
#include "testing/machine.h"
#include "tools/env.h"
#include "tools/grep/grep.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace grep = vantorel::tools::grep;

void make_tree(const fs::path& root) {
  std::string line(59, 'l');
  line += '\n';
  for (int d = 0; d < 40; ++d) {
    fs::path dir = root / ("dir" + std::to_string(d)) / "sub";
    fs::create_directories(dir);
    for (int f = 0; f < 50; ++f) {
      std::ofstream out(dir / ("file" + std::to_string(f) + ".txt"), std::ios::binary);
      for (int l = 0; l < 500; ++l) {
        if (l == 250 && f % 25 == 0) {
          out << "here is the needle_" << d << "_" << f << " we want\n";
        } else {
          out << line;
        }
      }
    }
  }
}

}  // namespace

int main() {
  const char* search_path = std::getenv("PATH");
  const auto rg_on_path = grep::find_ripgrep(search_path ? search_path : "");
  if (!rg_on_path) {
    std::printf("grep bench skipped: rg is not on the search path\n");
    return 0;
  }
  vantorel::testing::TempDir dir;
  make_tree(dir.path());
  const std::string pattern = "needle_[0-9]+_0 ";
  const vantorel::tools::ToolEnv machine{
      vantorel::testing::machine_with({.env = &vantorel::base::Environment::empty()}), nullptr};

  // Warm the page cache once.
  grep::GrepTool tool(dir.path(), std::nullopt, machine);
  tool.execute({{"pattern", pattern}});

  // A companion: rg beside the "executable".
  vantorel::testing::TempDir bin;
  fs::create_symlink(*rg_on_path, bin.path() / "rg");
  grep::GrepTool companion(dir.path(), bin.path(), machine);

  std::vector<double> tool_ms, companion_ms, rg_ms;
  std::size_t tool_bytes = 0, rg_bytes = 0;
  for (int run = 0; run < 9; ++run) {
    auto start = Clock::now();
    auto result = tool.execute({{"pattern", pattern}});
    tool_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    tool_bytes = result.content.empty() ? 0 : result.content[0].as_text()->text.size();

    start = Clock::now();
    companion.execute({{"pattern", pattern}});
    companion_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    vantorel::base::ProcessSpec spec;
    spec.program = "rg";
    spec.args = grep::build_rg_args(pattern, ".", std::nullopt, false);
    spec.cwd = dir.path();
    start = Clock::now();
    auto ran = vantorel::base::run_process(spec, {});
    rg_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    rg_bytes = ran ? ran->stdout_bytes.size() : 0;
  }
  vantorel::bench::print_against_floor("grep tool, rg on the search path", tool_ms, "rg alone", rg_ms, "ms");
  vantorel::bench::print_against_floor("grep tool, companion rg", companion_ms, "rg alone", rg_ms, "ms");
  std::printf("answer %zu bytes; rg's output %zu bytes\n", tool_bytes, rg_bytes);
  return 0;
}
