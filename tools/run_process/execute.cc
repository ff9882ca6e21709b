#include "tools/run_process/execute.h"

#include "base/log.h"
#include "base/text.h"
#include "tools/run_process/infer.h"
#include "tools/run_process/rewrite.h"
#include "tools/run_process/target.h"
#include "tools/runtime_detection/runtime_detection.h"

namespace vantorel::tools::run_process {

using types::ToolResult;

namespace {

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + mask_url_credentials(items[i]) + "\"";
  }
  return out + "]";
}

}  // namespace

std::optional<std::string> detected_bun() {
  return runtime_detection::DetectedRuntimes::detect(runtime_detection::infer_bin_dir()).preferred_bun();
}

ToolResult execute_run_process(const ExecuteRequest& request, const ExecuteHooks& hooks) {
  std::optional<std::string> program;
  std::vector<std::string> args;
  std::optional<std::string> note;
  if (!request.terminal) {
    auto inferred = infer_direct_program_and_args(
        request.program ? std::optional<std::string_view>(*request.program) : std::nullopt, request.args);
    if (!inferred) return ToolResult::error(inferred.error());
    ProgramAndArgs current = std::move(*inferred);
    if (normalize_program_name(current.program)) {
      auto bun = hooks.preferred_bun ? hooks.preferred_bun() : detected_bun();
      if (auto rewrite = rewrite_direct_command_to_bun(current.program, current.args, bun)) {
        current = ProgramAndArgs{std::move(rewrite->program), std::move(rewrite->args)};
        note = std::move(rewrite->note);
      }
    }
    current = rewrite_direct_pip_like_command(current.program, current.args);
    current = rewrite_direct_uv_run_python_command(current.program, current.args);
    auto normalized = normalized_run_process_args(current.program, current.args);
    if (normalized != current.args) {
      base::log::warn(kLogTarget, "run_process stripped duplicated executable from args",
                      {{"program", mask_url_credentials(current.program)},
                       {"original_args", list_text(current.args)},
                       {"normalized_args", list_text(normalized)}});
    }
    program = std::move(current.program);
    args = std::move(normalized);
    // Package commands (uv pip install, uv sync...) would try the package
    // indexes of the index policy here; until that policy exists they run
    // once, like every other command.
  } else {
    if (auto invalid = validate_terminal_args(request.args)) return ToolResult::error(*invalid);
    // The shell is chosen by target resolution; the command line is its one
    // argument, unchanged.
    program = "terminal";
    args = request.args;
  }

  RunOnce run;
  run.request = ProcessRequest{program, args, request.cwd, request.env, request.workspace, request.runtime_cwd,
                               request.terminal};
  run.timeout_secs = request.timeout_secs;
  run.cancel = request.cancel;
  run.progress = request.progress;
  run.resolve = [python = hooks.python_runtime](const ProcessRequest& resolved) {
    return resolve_process_target(resolved, python);
  };
  run.runner = hooks.runner;
  run.clock = hooks.clock;
  run.stats = hooks.stats;
  ToolResult result = execute_run_process_once(run);
  if (note) result = prepend_run_process_note(std::move(result), *note);
  return result;
}

}  // namespace vantorel::tools::run_process
