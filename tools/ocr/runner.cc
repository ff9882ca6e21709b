#include "tools/ocr/runner.h"

#include <limits>

#include "base/text.h"

namespace vantorel::tools::ocr {

RunnerRequest RunnerRequest::check() { return RunnerRequest{"check", std::nullopt, false, 0, false}; }

RunnerRequest RunnerRequest::recognize(std::string path, bool include_boxes, std::uint64_t max_text_chars,
                                       bool table) {
  return RunnerRequest{"recognize", std::move(path), include_boxes, max_text_chars, table};
}

base::OrderedJson to_json(const RunnerRequest& request) {
  base::OrderedJson out = base::OrderedJson::object();
  out["action"] = request.action;
  out["path"] = request.path ? base::OrderedJson(*request.path) : base::OrderedJson(nullptr);
  out["includeBoxes"] = request.include_boxes;
  out["maxTextChars"] = request.max_text_chars;
  out["table"] = request.table;
  return out;
}

std::chrono::milliseconds runner_timeout(std::uint64_t seconds) {
  using Rep = std::chrono::milliseconds::rep;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  if (seconds > kMax / 1000) return std::chrono::milliseconds::max();
  return std::chrono::milliseconds(static_cast<Rep>(seconds * 1000));
}

types::ToolResult run_shim(base::ProcessRunner& runner, const std::filesystem::path& shim,
                           const std::filesystem::path& runtime_dir, const RunnerRequest& request,
                           std::uint64_t timeout_secs) {
  base::ProcessSpec spec;
  spec.program = shim.string();
  spec.cwd = runtime_dir;
  spec.env["PYTHONIOENCODING"] = "utf-8";
  spec.env["PYTHONUTF8"] = "1";
  base::ProcessOptions options;
  // dump replaces invalid UTF-8 rather than failing, so the request always
  // serialises.
  options.input = base::dump(to_json(request));
  options.timeout = runner_timeout(timeout_secs);
  options.on_input_error = base::OnInputError::kKill;

  auto run = runner.run(spec, options);
  if (!run) {
    if (run.error().kind == base::ProcessError::Kind::kSpawn) {
      return types::ToolResult::error("failed to start OCR runner shim " + shim.string() + ": " + run.error().message);
    }
    return types::ToolResult::error("OCR runner failed: " + run.error().message);
  }
  switch (run->end) {
    case base::ProcessEnd::kTimedOut:
      return types::ToolResult::error("OCR runner timed out");
    case base::ProcessEnd::kWriteFailed:
      return types::ToolResult::error("failed to write OCR request: " + run->input_error.value_or("unknown error"));
    case base::ProcessEnd::kCancelled:
      // No token is given, so only an owner stopping the run gets here.
      return types::ToolResult::error("OCR runner failed: cancelled");
    case base::ProcessEnd::kExited:
    case base::ProcessEnd::kSignaled:
      break;
  }
  const std::string out(base::trim(base::lossy_utf8(run->stdout_bytes)));
  if (run->end != base::ProcessEnd::kExited || run->exit_code != 0) {
    const std::string err(base::trim(base::lossy_utf8(run->stderr_bytes)));
    return types::ToolResult::error("OCR runner failed: " + (err.empty() ? out : err));
  }
  if (out.empty()) return types::ToolResult::error("OCR runner returned empty output");
  return types::ToolResult::text(out);
}

types::ToolResult run_runner(const OcrSeams& seams, const RunnerRequest& request, std::uint64_t timeout_secs) {
  if (auto prepared = ensure_ocr_runtime(seams); !prepared) return types::ToolResult::error(prepared.error());
  auto env = ocr_runtime_environment();
  if (!env) return types::ToolResult::error(env.error());
  return run_shim(*seams.runner, shim_path(*env), env->runtime_dir, request, timeout_secs);
}

}  // namespace vantorel::tools::ocr
