#pragma once
// One run of the OCR runner: the runtime prepared, the shim started with
// the request on its standard input, its one-line JSON answer returned.
//
// The runner runs through the caller's ProcessRunner in a process group of
// its own, in the runtime directory, with PYTHONIOENCODING=utf-8 and
// PYTHONUTF8=1 added to the program's environment. Its time-out counts from
// the spawn (the request is a few hundred bytes and is written at once).
// When it runs out, or the request cannot be written, the whole group is
// killed and reaped: a runner builds a whole OCR engine and is never left
// behind. Blocks the calling thread; the tool does not react to
// cancellation.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "tools/ocr/ocr_runtime.h"
#include "tools/types.h"

namespace vantorel::tools::ocr {

inline constexpr std::uint64_t kDefaultTimeoutSecs = 120;
inline constexpr std::uint64_t kDefaultMaxTextChars = 12000;

// The request written to the runner. Field order is the order written.
struct RunnerRequest {
  std::string action;               // "recognize" or "check"
  std::optional<std::string> path;  // the resolved image path; null for check
  bool include_boxes = false;
  std::uint64_t max_text_chars = 0;
  bool table = false;

  static RunnerRequest check();
  static RunnerRequest recognize(std::string path, bool include_boxes, std::uint64_t max_text_chars, bool table);
};

// {"action":...,"path":...,"includeBoxes":...,"maxTextChars":...,"table":...}
base::OrderedJson to_json(const RunnerRequest& request);

// `seconds` as milliseconds, the largest duration when that overflows (a
// time-out that never fires).
std::chrono::milliseconds runner_timeout(std::uint64_t seconds);

// Runs the shim at `shim` in `runtime_dir` with `request` (compact JSON, no
// line feed) on its standard input and turns the outcome into the tool's
// result: the trimmed standard output of a run that exits 0, else an error
// ("failed to start OCR runner shim {}: {}", "failed to write OCR request:
// {}", "OCR runner timed out", "OCR runner failed: {}" with the trimmed
// standard error or else standard output, "OCR runner returned empty
// output").
types::ToolResult run_shim(base::ProcessRunner& runner, const std::filesystem::path& shim,
                           const std::filesystem::path& runtime_dir, const RunnerRequest& request,
                           std::uint64_t timeout_secs);

// Prepares the runtime (its error text becomes the error result), then runs
// the runner once through the owner's shim.
types::ToolResult run_runner(const OcrSeams& seams, const RunnerRequest& request, std::uint64_t timeout_secs);

}  // namespace vantorel::tools::ocr
