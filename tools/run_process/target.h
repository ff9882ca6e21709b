#pragma once
// What a process call starts: terminal command lines go to a shell chosen
// from SHELL and a list of known shells, with non-interactive variables;
// direct programs start as given, with the managed runtime's shell
// environment under the call's own variables. Python work never reaches a
// system interpreter: a terminal line that runs Python is refused; direct
// interpreter work goes to an existing virtual environment or the managed
// interpreter, package work to uv bound to the managed environment
// (python_route.h).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "python/runtime.h"
#include "tools/run_process/output.h"
#include "tools/run_process/run_once.h"

namespace vantorel::tools::run_process {

inline constexpr std::string_view kNoShellMessage =
    "No supported shell is available for run_process. Use a direct executable or install a shell runtime.";
inline constexpr std::string_view kTerminalEmptyMessage =
    "run_process with mode=terminal requires a non-empty command string";
inline constexpr std::string_view kTerminalPythonBlockedMessage =
    "run_process terminal mode blocks Python execution. Use python_execute for temporary Python code with "
    "packages, or run_process direct mode with program='python' for existing scripts.";
inline constexpr std::string_view kTerminalArgsMessage =
    "run_process with mode=terminal requires command: string. Do not pass args in terminal mode; use "
    "mode=direct for argv.";

// The program and arguments of the resolved target, then the environment:
// the managed runtime's (`python_runtime`; without it Python work is
// refused and other programs get no managed environment) under the call's
// own variables. Blocking: reads the file system, may prepare the managed
// Python environment or wait for it.
std::expected<ResolvedProcessTarget, std::string> resolve_process_target(
    const ProcessRequest& request, python::PythonRuntimeState* python_runtime = nullptr);

// Exactly one argument that is not blank.
std::optional<std::string> validate_terminal_args(const std::vector<std::string>& args);

// Appends `candidate` unless blank or equal to an earlier one ignoring ASCII
// case and surrounding white space.
void push_shell_candidate(std::vector<std::string>& candidates, std::unordered_set<std::string>& seen,
                          std::string_view candidate);

// The shells tried for terminal mode, in order: $SHELL (as given and its
// file name) and the known shells.
std::vector<std::string> shell_candidates(const std::optional<std::string>& shell_variable);
// The first candidate that exists: absolute ones on the file system, others
// on `search_path` (the runtime's own PATH).
std::optional<std::string> choose_shell(const std::vector<std::string>& candidates, std::string_view search_path);
// The shell's arguments for one command line.
std::vector<std::string> shell_args(std::string_view shell_name, const std::string& command);


}  // namespace vantorel::tools::run_process
