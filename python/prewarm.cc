#include "python/prewarm.h"

namespace vantorel::python {

std::string_view to_string(PythonRuntimePrewarmStatus status) {
  switch (status) {
    case PythonRuntimePrewarmStatus::idle:
      return "idle";
    case PythonRuntimePrewarmStatus::preparing:
      return "preparing";
    case PythonRuntimePrewarmStatus::ready:
      return "ready";
    case PythonRuntimePrewarmStatus::failed:
      return "failed";
    case PythonRuntimePrewarmStatus::abandoned:
      return "abandoned";
  }
  return "idle";
}

base::Json to_json(const PythonRuntimePrewarmSnapshot& snapshot) {
  base::Json out = base::Json::object();
  out["runtime_host_dir"] = snapshot.runtime_host_dir;
  out["generation"] = snapshot.generation;
  out["status"] = snapshot.status;
  out["has_workspace_binding"] = snapshot.has_workspace_binding;
  out["command"] = base::or_null(snapshot.command);
  out["reason"] = base::or_null(snapshot.reason);
  out["last_error"] = base::or_null(snapshot.last_error);
  return out;
}

}  // namespace vantorel::python
