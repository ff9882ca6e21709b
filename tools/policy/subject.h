#pragma once
// What the permission policy looks at in a tool call: its policy subject,
// its command text and its file path, derived from the tool name and the
// call's JSON parameters. Pure functions (apart from the file-system lookups
// of the path normalisation); missing or mistyped parameters only mean that
// nothing is derived.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/run_process/infer.h"

namespace vantorel::tools::policy {

// Policy subject: "run_process_python" for "python_execute"; for
// "run_process" "run_process_terminal" (mode "terminal", or a direct call of
// a shell), "run_process_python" (a direct call of Python, also through
// `uv run`) or "run_process_direct"; any other tool: its name.
std::string derive_policy_subject(std::string_view tool, const nlohmann::json& params);

// The subject shown in a permission request (the policy subject).
std::string permission_prompt_subject(std::string_view tool, const nlohmann::json& params);

// The normalised file path of a "read", "write" or "edit" call with a string
// "file_path" (relative paths resolved against `cwd`); none otherwise.
std::optional<std::string> extract_file_path(std::string_view tool, const nlohmann::json& params,
                                             const std::filesystem::path& cwd);

// The command text of a process call: "code" of "python_execute"; "command"
// of a terminal "run_process"; for a direct "run_process" the command that a
// shell wrapper (sh -c, cmd /c, pwsh -Command ...) would run, else the
// program followed by its arguments joined with single spaces. None for
// other tools.
std::optional<std::string> extract_command(std::string_view tool, const nlohmann::json& params);

// Trimmed, last "/" or "\" component, ASCII lower-cased, one trailing ".exe"
// removed; none for blank text.
std::optional<std::string> program_name_without_exe(std::string_view program);

// The command of `cmd /c ...` or `cmd /k ...` (flag in either case): the
// remaining arguments joined with single spaces and trimmed; none when empty
// or when the first argument is anything else.
std::optional<std::string> unwrap_cmd_shell_command(const std::vector<std::string>& args);

// The command of `pwsh -c ...` / `-Command ...` (either case): the arguments
// after the first such flag joined with single spaces and trimmed; none when
// empty, when "-f"/"-File" comes first, or without such a flag.
std::optional<std::string> unwrap_powershell_command(const std::vector<std::string>& args);

// The program and arguments a direct "run_process" call would execute
// ("program" when it is a string, the string elements of the array "args"),
// with a Python launch through uv ("uv -c ...", "uv run [options] python ...",
// "uv run [options] script.py ...") seen as the program "python". None when
// "args" is not an array or the call has no usable program.
std::optional<run_process::ProgramAndArgs> infer_run_process_direct_program_and_args(const nlohmann::json& params);

}  // namespace vantorel::tools::policy
