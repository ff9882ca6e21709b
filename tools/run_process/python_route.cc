#include "tools/run_process/python_route.h"

#include "tools/run_process/target.h"

namespace vantorel::tools::run_process {

// Interim: until the managed environment is wired in, Python work is refused.
namespace {
constexpr std::string_view kIsolation =
    "unable to resolve an isolated Python environment; execution was blocked to avoid falling back to a system "
    "Python";
}

std::expected<ResolvedProcessTarget, std::string> managed_interpreter_target(const ProcessRequest&,
                                                                             std::vector<std::string>) {
  return std::unexpected(std::string(kIsolation));
}

std::expected<ResolvedProcessTarget, std::string> python_intent_target(const ProcessRequest& request,
                                                                       const PythonCommandIntent& intent) {
  return managed_interpreter_target(request, intent.args);
}

std::expected<EnvList, std::string> terminal_environment(const ProcessRequest& request) {
  return resolve_shell_environment(request.cwd, request.workspace, request.runtime_cwd);
}

std::optional<std::string> ensure_terminal_python_runtime_ready(const ProcessRequest&) { return std::nullopt; }

}  // namespace vantorel::tools::run_process
