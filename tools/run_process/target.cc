#include "tools/run_process/target.h"

#include <system_error>

#include "base/process.h"
#include "base/text.h"
#include "tools/run_process/infer.h"
#include "tools/run_process/python_intent.h"
#include "tools/run_process/python_route.h"
#include "tools/run_process/rewrite.h"

namespace vantorel::tools::run_process {

std::optional<std::string> validate_terminal_args(const std::vector<std::string>& args) {
  if (args.size() != 1) return std::string(kTerminalArgsMessage);
  if (base::trim(args[0]).empty()) return std::string(kTerminalEmptyMessage);
  return std::nullopt;
}

void push_shell_candidate(std::vector<std::string>& candidates, std::unordered_set<std::string>& seen,
                          std::string_view candidate) {
  std::string key = base::ascii_lower(base::trim(candidate));
  if (key.empty() || !seen.insert(key).second) return;
  candidates.emplace_back(candidate);
}

std::vector<std::string> shell_candidates(const std::optional<std::string>& shell_variable) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  if (shell_variable) {
    push_shell_candidate(out, seen, *shell_variable);
    std::filesystem::path path(*shell_variable);
    if (path.has_filename()) push_shell_candidate(out, seen, path.filename().string());
  }
  for (std::string_view name : {"nu", "fish", "xonsh", "pwsh", "elvish", "ion", "zsh", "bash", "sh"}) {
    push_shell_candidate(out, seen, name);
  }
  return out;
}

std::optional<std::string> choose_shell(const std::vector<std::string>& candidates, std::string_view search_path) {
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::path(candidate).is_absolute()) {
      if (std::filesystem::exists(candidate, ec)) return candidate;
      continue;
    }
    if (candidate.find('/') != std::string::npos) {
      // A relative path names no program on the search path.
      continue;
    }
    if (base::find_executable(candidate, search_path)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> shell_args(std::string_view shell_name, const std::string& command) {
  if (shell_name == "cmd") {
    std::string lowered = base::ascii_lower(command);
    if (lowered == "/c" || lowered == "/k") return {command};
    return {"/C", command};
  }
  if (shell_name == "powershell" || shell_name == "pwsh") {
    for (std::string_view sw : {"-Command", "-NonInteractive", "-NoProfile", "-File", "-c", "-f"}) {
      if (command == sw) return {command};
    }
    return {"-Command", command};
  }
  if (command.starts_with("-")) return {command};
  return {"-c", command};
}

namespace {

// A terminal command line: the shell, its switch and the line, with the
// non-interactive variables last so that they win.
std::expected<ResolvedProcessTarget, std::string> terminal_target(python::PythonRuntimeState* python,
                                                                  const ProcessRequest& request) {
  auto env = terminal_environment(python, request);
  if (!env) return std::unexpected(env.error());
  env->insert(env->end(), request.env.begin(), request.env.end());
  for (const auto& [name, value] : {std::pair{"CI", "1"}, std::pair{"NONINTERACTIVE", "1"},
                                    std::pair{"NO_COLOR", "1"}, std::pair{"TERM", "dumb"}}) {
    env->emplace_back(name, value);
  }
  const base::Environment& own = *request.runtime_env;
  auto shell_var = own.get("SHELL");
  auto candidates = shell_candidates(shell_var ? std::optional<std::string>(*shell_var) : std::nullopt);
  auto shell = choose_shell(candidates, own.get_or_empty("PATH"));
  if (!shell) return std::unexpected(std::string(kNoShellMessage));
  if (request.args.empty()) return std::unexpected(std::string(kTerminalEmptyMessage));
  if (request.args.size() > 1) return std::unexpected(std::string(kTerminalArgsMessage));
  auto name = normalize_program_name(*shell);
  if (!name) return std::unexpected(std::string(kNoShellMessage));
  ResolvedProcessTarget target;
  target.program = *shell;
  target.args = shell_args(*name, request.args[0]);
  target.env = std::move(*env);
  // The shell found on the runtime's PATH is the one started, whatever
  // PATH the call gives the child.
  target.lookup = base::ProgramLookup::kRuntimePath;
  return target;
}

// A program that is not Python work, started as given.
ResolvedProcessTarget direct_target(const python::PythonRuntimeState* python, const ProcessRequest& request) {
  ResolvedProcessTarget target;
  target.program = *request.program;
  target.args = request.args;
  target.env = shell_environment(python, request);
  target.env.insert(target.env.end(), request.env.begin(), request.env.end());
  if (is_uv_run_with_skill_project(request.cwd, *request.program, request.args)) {
    // uv uses the skill's own project environment, not the managed one.
    std::erase_if(target.env, [](const auto& entry) {
      return entry.first == "VIRTUAL_ENV" || entry.first == "UV_PROJECT_ENVIRONMENT";
    });
  }
  return target;
}

bool is_bare_python_program(std::string_view program) {
  std::string lowered = base::ascii_lower(base::trim(program));
  return lowered == "python" || lowered == "python3" || lowered == "py";
}

}  // namespace

std::expected<ResolvedProcessTarget, std::string> resolve_process_target(const ProcessRequest& request,
                                                                         python::PythonRuntimeState* python) {
  if (request.terminal && !request.args.empty() && terminal_command_invokes_python(request.args[0])) {
    return std::unexpected(std::string(kTerminalPythonBlockedMessage));
  }
  std::optional<PythonCommandIntent> intent;
  if (request.terminal) {
    intent = detect_python_command_intent(true, request.program, request.args);
  } else if (request.program) {
    if (!is_uv_run_with_skill_project(request.cwd, *request.program, request.args)) {
      intent = detect_python_command_intent(false, *request.program, request.args);
    }
  } else {
    intent = detect_python_command_intent(false, std::nullopt, request.args);
  }
  if (intent) {
    if (request.verbatim_args && intent->kind == PythonCommandIntent::Kind::Interpreter && request.program &&
        is_bare_python_program(*request.program)) {
      // The caller built the interpreter's argument list itself: code after
      // "-c" stays one argument and the script arguments stay apart.
      intent->args = request.args;
    }
    return python_intent_target(python, request, *intent);
  }
  if (request.terminal) return terminal_target(python, request);
  if (!request.program) return std::unexpected(std::string(kMissingProgramMessage));
  if (is_bare_python_program(*request.program)) return managed_interpreter_target(python, request, request.args);
  return direct_target(python, request);
}

}  // namespace vantorel::tools::run_process
