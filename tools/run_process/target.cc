#include "tools/run_process/target.h"

#include <cstdlib>
#include <system_error>

#include "base/process.h"
#include "base/text.h"
#include "tools/run_process/infer.h"
#include "tools/run_process/rewrite.h"

namespace vantorel::tools::run_process {

namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

EnvList shell_environment(const python_runtime::PythonRuntimeState* python_runtime, const ProcessRequest& request) {
  if (!python_runtime) return {};
  return python_runtime->resolve_shell_environment_with_runtime_cwd(request.cwd, request.workspace,
                                                                    request.runtime_cwd);
}

}  // namespace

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

std::expected<ResolvedProcessTarget, std::string> resolve_process_target(
    const ProcessRequest& request, const python_runtime::PythonRuntimeState* python_runtime) {
  // Python screening, intent detection and the managed-interpreter route come
  // with the managed Python environment; until then no command is Python work
  // and a bare python starts as given.
  if (request.terminal) {
    EnvList env = shell_environment(python_runtime, request);
    env.insert(env.end(), request.env.begin(), request.env.end());
    for (const auto& [name, value] : {std::pair{"CI", "1"}, std::pair{"NONINTERACTIVE", "1"},
                                      std::pair{"NO_COLOR", "1"}, std::pair{"TERM", "dumb"}}) {
      env.emplace_back(name, value);
    }
    const char* shell_var = std::getenv("SHELL");
    auto candidates = shell_candidates(shell_var ? std::optional<std::string>(shell_var) : std::nullopt);
    auto shell = choose_shell(candidates, env_or_empty("PATH"));
    if (!shell) return std::unexpected(std::string(kNoShellMessage));
    if (request.args.empty()) return std::unexpected(std::string(kTerminalEmptyMessage));
    if (request.args.size() > 1) return std::unexpected(std::string(kTerminalArgsMessage));
    auto name = normalize_program_name(*shell);
    if (!name) return std::unexpected(std::string(kNoShellMessage));
    ResolvedProcessTarget target;
    target.program = *shell;
    target.args = shell_args(*name, request.args[0]);
    target.env = std::move(env);
    // The shell found on the runtime's PATH is the one started, whatever
    // PATH the call gives the child.
    target.lookup = base::ProgramLookup::kRuntimePath;
    return target;
  }
  if (!request.program) return std::unexpected(std::string(kMissingProgramMessage));
  ResolvedProcessTarget target;
  target.program = *request.program;
  target.args = request.args;
  target.env = shell_environment(python_runtime, request);
  target.env.insert(target.env.end(), request.env.begin(), request.env.end());
  return target;
}

}  // namespace vantorel::tools::run_process
