// The grep tool against ripgrep alone: same pattern, same arguments, on a
// generated tree of 2,000 files (about 60 MB). The floor is the plain
// program doing the plain work: rg started with posix_spawn in the tree,
// its output read whole from a pipe and the process reaped, with no runner,
// group or guard of ours. Two ways the tool finds rg:
// on the search path, asked of `which` on every call (a second process
// start), and beside the executable (a companion, no probe). The rest of the
// tool's cost is the formatting of the answer. Aim: within 10% of ripgrep.
// The tool is given the search path this program runs with, and the lines
// each side printed are counted, so that a tool that fell back to grep or
// found nothing shows.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "bench/timing.h"
#include "testing/harness.h"
#include "testing/machine.h"
#include "tools/grep/grep.h"
#include "tools/options.h"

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

// The lines of a text, the last one counted whether or not it ends with a
// line feed.
std::size_t lines_of(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + (text.back() == '\n' ? 0 : 1);
}

// rg run as a plain program would run it: posix_spawn in `dir` (its
// standard output a pipe, read whole), waitpid. Its output, or nullopt when
// it could not be started.
std::optional<std::string> plain_rg(const std::string& rg, const std::vector<std::string>& args, const fs::path& dir) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(rg.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, rg.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

}  // namespace

int main() {
  const char* path_variable = std::getenv("PATH");
  const std::string search_path = path_variable ? path_variable : "";
  const auto rg_on_path = grep::find_ripgrep(search_path);
  if (!rg_on_path) {
    std::printf("grep bench skipped: rg is not on the search path\n");
    return 0;
  }
  vantorel::testing::TempDir dir;
  make_tree(dir.path());
  const std::string pattern = "needle_[0-9]+_0 ";
  // The tool's own environment holds only the search path rg was found on.
  const vantorel::base::Environment search_env({{"PATH", search_path}});
  const vantorel::tools::ToolOptions machine{vantorel::testing::machine_with({.env = &search_env}), nullptr};

  // Warm the page cache once.
  grep::GrepTool tool(dir.path(), std::nullopt, machine);
  tool.execute({{"pattern", pattern}});

  // A companion: rg beside the "executable".
  vantorel::testing::TempDir bin;
  fs::create_symlink(*rg_on_path, bin.path() / "rg");
  grep::GrepTool companion(dir.path(), bin.path(), machine);

  std::vector<double> tool_ms, companion_ms, rg_ms;
  std::string tool_answer, companion_answer, rg_output;
  auto answer_text = [](const auto& result) {
    const auto* text = result.content.empty() ? nullptr : result.content[0].as_text();
    return text ? text->text : std::string();
  };
  for (int run = 0; run < 9; ++run) {
    auto start = Clock::now();
    auto result = tool.execute({{"pattern", pattern}});
    tool_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    tool_answer = answer_text(result);

    start = Clock::now();
    auto from_companion = companion.execute({{"pattern", pattern}});
    companion_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    companion_answer = answer_text(from_companion);

    const auto args = grep::build_rg_args(pattern, ".", std::nullopt, false);
    start = Clock::now();
    auto ran = plain_rg(*rg_on_path, args, dir.path());
    rg_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!ran) {
      std::printf("grep bench: rg could not be started as a plain program\n");
      return 1;
    }
    rg_output = std::move(*ran);
  }
  constexpr const char* kFloor = "rg alone: posix_spawn, output read from a pipe, waitpid";
  vantorel::bench::print_against_floor("grep tool, rg on the search path", tool_ms, kFloor, rg_ms, "ms");
  vantorel::bench::print_against_floor("grep tool, companion rg", companion_ms, kFloor, rg_ms, "ms");
  std::printf(
      "lines printed: tool with rg on the search path %zu (%zu bytes), with the companion %zu (%zu bytes); "
      "rg alone %zu (%zu bytes)\n",
      lines_of(tool_answer), tool_answer.size(), lines_of(companion_answer), companion_answer.size(),
      lines_of(rg_output), rg_output.size());
  if (lines_of(tool_answer) != lines_of(rg_output) || lines_of(companion_answer) != lines_of(rg_output)) {
    std::printf("the tool and rg printed different numbers of lines: the figures above do not compare\n");
    return 1;
  }
  return 0;
}
