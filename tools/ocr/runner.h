#pragma once
// One run of the OCR runner: the runtime prepared, the shim started with
// the request on its standard input and a marker made for the run as its
// one argument, its JSON answer (set between two copies of that marker,
// python/marked_answer.h) returned.
//
// The runner runs through the caller's ProcessRunner in a process group of
// its own, in the runtime directory, with PYTHONIOENCODING=utf-8 and
// PYTHONUTF8=1 added to the program's environment. Its time-out counts from
// the spawn (the request is a few hundred bytes and is written at once).
// When it runs out, the request cannot be written, the call is cancelled or
// an output passes its cap, the whole group is killed and reaped: a runner
// builds a whole OCR engine and is never left behind. Its answer is taken
// when the runner itself exits; whatever it left in its group (a child still
// holding its standard output) is killed then, so the answer never waits
// for it. Blocks the calling thread.
//
// Memory stays bounded whatever the runner writes: standard output is kept
// up to kMaxAnswerBytes, standard error's last kErrorTailBytes; past
// kMaxAnswerBytes on either stream the runner is stopped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancellation.h"

#include "base/json.h"
#include "tools/ocr/ocr_runtime.h"
#include "tools/types.h"

namespace vantorel::tools::ocr {

inline constexpr std::uint64_t kDefaultTimeoutSecs = 120;
inline constexpr std::uint64_t kDefaultMaxTextChars = 12000;
// How long the install's check may take: it is the one run allowed to fetch
// the engine's model files (about 21 MB), so it must outlast a slow network.
inline constexpr std::uint64_t kInstallCheckTimeoutSecs = 900;

// The answer's cap. The largest answer is a recognize of a 25 MiB image with
// boxes and a table: every recognised line appears in "text", in its block
// (with about 200 bytes of geometry) and in up to five review lists (cut to
// 160 characters each), and the table repeats the texts once more; the
// engine works on the image scaled to a few thousand pixels, which holds far
// fewer lines than would fill 24 MiB. 32 MiB leaves room above that.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{32} << 20;
// How much of standard error is kept for an error text: its end, where the
// runner's failure line is.
inline constexpr std::size_t kErrorTailBytes = std::size_t{64} << 10;

// The runner's exit status when building the engine would have fetched its
// models (they are missing), and the error text it becomes.
inline constexpr int kModelsMissingStatus = 3;
inline constexpr std::string_view kModelsMissingText = "OCR models are not installed; run ocr.install";
// Set to "1" for the install's check: the one run whose engine may fetch its
// models. Removed for every other run.
inline constexpr std::string_view kFetchModelsVariable = "VANTOREL_OCR_FETCH_MODELS";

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

// How one run goes besides its request.
struct RunnerRun {
  std::uint64_t timeout_secs = kDefaultTimeoutSecs;
  // Cancelling it ends the preparation's uv or the runner with its group at
  // once; the call answers "cancelled".
  std::optional<base::CancellationToken> cancel = std::nullopt;
  // The install's check: the runtime is installed first where it is not,
  // and the engine may fetch its models. Otherwise a runtime that is not
  // installed answers kNotInstalledText at once.
  bool fetch_models = false;
};

// `text` without terminal escape sequences (colour codes and the like: CSI,
// OSC and other ESC sequences, and a lone ESC).
std::string strip_terminal_escapes(std::string_view text);

// Runs the shim at `shim` in `runtime_dir` with `request` (compact JSON, no
// line feed) on its standard input and turns the outcome into the tool's
// result: the trimmed answer between this run's markers of a run that exits
// 0 (whatever its output holds around them), else an error
// ("failed to start OCR runner shim {}: {}", "failed to write OCR request:
// {}", "OCR runner timed out", "cancelled", kModelsMissingText, "OCR runner
// wrote more than {} bytes to standard output|error", "OCR runner failed:
// {}" with the trimmed standard error (its last kErrorTailBytes) or else
// standard output, terminal escapes removed, or without either how it ended
// ("it exited with status {} without output"), "OCR runner returned empty
// output" (nothing on standard output, or nothing between the markers),
// "failed to decode OCR response: {}" for an answer that is no JSON document
// or output without a marked answer).
types::ToolResult run_shim(base::ProcessRunner& runner, const std::filesystem::path& shim,
                           const std::filesystem::path& runtime_dir, const RunnerRequest& request,
                           const RunnerRun& run);
types::ToolResult run_shim(base::ProcessRunner& runner, const std::filesystem::path& shim,
                           const std::filesystem::path& runtime_dir, const RunnerRequest& request,
                           std::uint64_t timeout_secs);

// Prepares the runtime (its error text becomes the error result; only the
// install's check installs), then runs the runner once through the owner's
// shim. A check that passes records it (ocr_status's "ready"); one that
// finds the models missing withdraws that.
types::ToolResult run_runner(const OcrOptions& options, const RunnerRequest& request, const RunnerRun& run);

}  // namespace vantorel::tools::ocr
