#include "tools/run_process/execute.h"

#include <algorithm>

#include "base/executable_path.h"
#include "base/log.h"
#include "base/machine.h"
#include "base/text.h"
#include "python/index_policy.h"
#include "python/runtime_detection/runtime_detection.h"
#include "tools/run_process/infer.h"
#include "tools/run_process/python_intent.h"
#include "tools/run_process/rewrite.h"
#include "tools/run_process/target.h"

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

namespace py = vantorel::python;

std::string result_text(const ToolResult& result) {
  std::string text;
  bool first = true;
  for (const auto& block : result.content) {
    if (const auto* t = block.as_text()) {
      if (!first) text += '\n';
      text += t->text;
      first = false;
    }
  }
  return text;
}

// The attempts of a package command: the policy's index, then (for
// installs) its fall-backs while the failures are network-class. None when
// the command gets no index of ours and runs once as given: a command on a
// user's own project or environment, or one whose index the caller, the
// runtime's environment, the project or uv's configuration files name.
std::optional<ToolResult> run_with_package_indexes(const ExecuteRequest& request, const ExecuteOptions& options,
                                                   py::PythonPackageCommandKind kind, const RunOnce& run) {
  if (kind == py::PythonPackageCommandKind::RuntimeExec || options.http == nullptr) return std::nullopt;
  // uv reads the runtime's environment with the call's own variables over
  // it; a call that sets an index variable at all chose it, even empty.
  base::Environment env = options.machine.env;
  for (const auto& [name, value] : request.env) {
    if (std::find(std::begin(py::kIndexVariables), std::end(py::kIndexVariables), name) !=
        std::end(py::kIndexVariables)) {
      return std::nullopt;
    }
    env = env.with(name, value);
  }
  const auto command = py::read_uv_command(request.cwd, run.request.args, env);
  if (command.names_index) return std::nullopt;
  if (!py::runtime_owns_package_environment(options.machine.fs, options.machine.env, kind, command.project,
                                            request.workspace, request.runtime_cwd)) {
    return std::nullopt;
  }
  if (py::uv_configuration_names_index(options.machine.fs, env, command)) return std::nullopt;
  py::PackageIndexOptions index{options.machine, *options.http, request.cancel};
  const auto policy = py::resolve_python_package_policy(index, request.cwd, request.workspace, kind);
  if (!policy) return std::nullopt;

  std::vector<std::pair<std::string, std::string>> attempts;
  if (policy->selected_index_url) {
    attempts.emplace_back(policy->selected_source_id.value_or("unknown"), *policy->selected_index_url);
  }
  for (const auto& candidate : policy->candidates) attempts.emplace_back(candidate.id, candidate.index_url);
  if (attempts.empty()) return std::nullopt;
  const std::size_t max_attempts = kind == py::PythonPackageCommandKind::Install ? attempts.size() : 1;

  const std::string program = mask_url_credentials(request.program.value_or(""));
  const std::string args = list_text(run.request.args);
  const std::string cwd = request.cwd.string();
  const std::string kind_text(py::to_string(kind));
  ToolResult result;
  for (std::size_t i = 0; i < max_attempts; ++i) {
    const auto& [source_id, index_url] = attempts[i];
    const std::string shown_url = mask_url_credentials(index_url);
    base::log::info(kLogTarget, "python-package:index-selected",
                    {{"program", program},
                     {"args", args},
                     {"cwd", cwd},
                     {"kind", kind_text},
                     {"source_id", source_id},
                     {"index_url", shown_url},
                     {"attempt", i + 1},
                     {"max_attempts", max_attempts}});
    RunOnce attempt = run;
    attempt.request.env.emplace_back("UV_DEFAULT_INDEX", index_url);
    RunStats own_stats;
    if (!attempt.stats) attempt.stats = &own_stats;
    result = execute_run_process_once(attempt);
    // uv did its work from this index even where a package it installed
    // again is still damaged: that is the call's failure, not the index's.
    if (!result.is_error || attempt.stats->check_failed) {
      py::record_python_package_command_result(index, request.cwd, request.workspace, kind, source_id, true,
                                               std::nullopt);
      return result;
    }
    const auto failure_class = py::classify_uv_failure(result_text(result));
    base::log::warn(kLogTarget, "python-package:index-result",
                    {{"program", program},
                     {"args", args},
                     {"cwd", cwd},
                     {"kind", kind_text},
                     {"source_id", source_id},
                     {"index_url", shown_url},
                     {"attempt", i + 1},
                     {"max_attempts", max_attempts},
                     {"failure_class", failure_class.value_or("none")}});
    py::record_python_package_command_result(index, request.cwd, request.workspace, kind, source_id, false,
                                             failure_class);
    const bool retry = kind == py::PythonPackageCommandKind::Install && i + 1 < max_attempts && failure_class &&
                       *failure_class != "connect" && py::is_network_failure_class(*failure_class);
    if (!retry) break;
  }
  return result;
}

}  // namespace

std::optional<std::string> detected_bun(base::ProcessRunner& runner) {
  return py::runtime_detection::DetectedRuntimes::detect(runner, base::infer_bin_dir()).preferred_bun();
}

ToolResult execute_run_process(const ExecuteRequest& request, const ExecuteOptions& options) {
  std::optional<std::string> program;
  std::vector<std::string> args;
  std::optional<std::string> note;
  if (!request.terminal) {
    auto inferred = infer_direct_program_and_args(
        request.program ? std::optional<std::string_view>(*request.program) : std::nullopt, request.args);
    if (!inferred) return ToolResult::error(inferred.error());
    ProgramAndArgs current = std::move(*inferred);
    // Only a command Bun would run instead needs the runtime probes' answer:
    // any other program is routed without waiting for them.
    if (rewrite_direct_command_to_bun(current.program, current.args, std::string("bun"))) {
      auto bun = options.preferred_bun ? options.preferred_bun() : detected_bun(options.machine.processes);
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
  } else {
    if (auto invalid = validate_terminal_args(request.args)) return ToolResult::error(*invalid);
    // The shell is chosen by target resolution; the command line is its one
    // argument, unchanged.
    program = "terminal";
    args = request.args;
  }

  RunOnce run;
  run.request = ProcessRequest{program,
                               args,
                               request.cwd,
                               request.env,
                               request.workspace,
                               request.runtime_cwd,
                               request.terminal,
                               request.verbatim_args,
                               &options.machine.clock,
                               request.cancel};
  run.request.runtime_env = &options.machine.env;
  run.request.files = &options.machine.fs;
  run.timeout_secs = request.timeout_secs;
  run.cancel = request.cancel;
  run.progress = request.progress;
  run.resolve = [python = options.python_runtime](const ProcessRequest& resolved) {
    return resolve_process_target(resolved, python);
  };
  run.check_python = [&fs = options.machine.fs](std::string_view program, const std::filesystem::path& cwd) {
    return validate_python_process_target(program, cwd, fs);
  };
  run.runner = &options.machine.processes;
  run.clock = &options.machine.clock;
  run.stats = options.stats;
  std::optional<ToolResult> indexed;
  if (!request.terminal) {
    if (auto kind = py::classify_python_package_process(*program, args)) {
      indexed = run_with_package_indexes(request, options, *kind, run);
    }
  }
  ToolResult result = indexed ? std::move(*indexed) : execute_run_process_once(run);
  if (note) result = prepend_run_process_note(std::move(result), *note);
  return result;
}

}  // namespace vantorel::tools::run_process
