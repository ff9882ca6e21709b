// Cost of the tool search, whose Chinese word segmenter works over a
// dictionary of some 350,000 words:
//  1. the first call in a fresh process (the program runs itself again for
//     every sample, so nothing is warm but the page cache);
//  2. the steady cost of one call in a process that has searched before.
// Aim: the first call under 5 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"
#include "testing/machine.h"
#include "tools/ocr/ocr_tool.h"
#include "tools/tool_search/tool_search.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ts = vantorel::tools::tool_search;

ts::ToolSearchTool make_tool() {
  std::vector<std::shared_ptr<const vantorel::tools::types::Tool>> tools{
      std::make_shared<vantorel::tools::ocr::OcrTool>(
          "/w", vantorel::tools::ToolOptions{
                    vantorel::testing::machine_with({.env = &vantorel::base::Environment::empty()}), nullptr})};
  return ts::ToolSearchTool(ts::deferred_entries(tools));
}

const vantorel::base::Json kQuery = {{"query", "帮我识别一下这张截图里的文字 OCR screenshot"}};

double call_micros(const ts::ToolSearchTool& tool) {
  const auto start = Clock::now();
  auto result = tool.execute(kQuery);
  const auto end = Clock::now();
  if (result.is_error) std::fprintf(stderr, "tool_search failed\n");
  return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--first-call") == 0) {
    auto tool = make_tool();
    std::printf("%.1f\n", call_micros(tool));
    return 0;
  }

  auto self = vantorel::base::executable_path();
  if (!self) {
    std::fprintf(stderr, "cannot find this program's path\n");
    return 1;
  }
  std::vector<double> first;
  for (int i = 0; i < 15; ++i) {
    vantorel::base::ProcessSpec spec;
    spec.program = self->string();
    spec.args = {"--first-call"};
    auto ran = vantorel::base::system_process_runner().run(spec, {});
    if (!ran || ran->exit_code != 0) {
      std::fprintf(stderr, "child run failed\n");
      return 1;
    }
    first.push_back(std::stod(ran->stdout_bytes));
  }
  std::sort(first.begin(), first.end());
  std::printf("tool_search first call in a fresh process: median %.2f ms (min %.2f, max %.2f, %zu runs)\n",
              first[first.size() / 2] / 1000, first.front() / 1000, first.back() / 1000, first.size());

  auto tool = make_tool();
  call_micros(tool);
  constexpr int kCalls = 5000;
  const auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i) tool.execute(kQuery);
  const double per_call = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCalls;
  std::printf("tool_search steady: %.1f us per call (%d calls)\n", per_call, kCalls);
  return 0;
}
