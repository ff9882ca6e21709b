#include "tools/python_runtime/prewarm.h"

namespace vantorel::tools::python_runtime {

namespace {

base::Json optional_text(const std::optional<std::string>& text) { return text ? base::Json(*text) : base::Json(); }

}  // namespace

base::Json to_json(const PythonRuntimePrewarmSnapshot& snapshot) {
  base::Json out = base::Json::object();
  out["runtime_host_dir"] = snapshot.runtime_host_dir;
  out["generation"] = snapshot.generation;
  out["status"] = snapshot.status;
  out["has_workspace_binding"] = snapshot.has_workspace_binding;
  out["command"] = optional_text(snapshot.command);
  out["reason"] = optional_text(snapshot.reason);
  out["last_error"] = optional_text(snapshot.last_error);
  return out;
}

std::expected<std::optional<PythonRuntimePrewarmSnapshot>, std::string> start_python_runtime_prewarm_with_runtime_cwd(
    const std::string&, const std::optional<std::string>&, const std::optional<std::string>&, PythonRuntimeScope) {
  return std::unexpected(std::string("managed Python runtime is not available in this build"));
}

std::optional<PythonRuntimePrewarmSnapshot> get_python_runtime_prewarm_snapshot_with_runtime_cwd(
    const std::string&, const std::optional<std::string>&, const std::optional<std::string>&, PythonRuntimeScope) {
  return std::nullopt;
}

void abandon_python_runtime_prewarm_with_runtime_cwd(const std::string&, const std::optional<std::string>&,
                                                      const std::optional<std::string>&, PythonRuntimeScope) {}

}  // namespace vantorel::tools::python_runtime
