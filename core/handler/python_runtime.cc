#include "core/handler/python_runtime.h"

#include <exception>
#include <future>

#include "core/handler/tool.h"

namespace vantorel::core::handler::python_runtime {

namespace pr = tools::python_runtime;

namespace {

base::Json snapshot_or_null(const std::optional<pr::PythonRuntimePrewarmSnapshot>& snapshot) {
  return snapshot ? pr::to_json(*snapshot) : base::Json();
}

base::Json snapshot_result(const std::optional<pr::PythonRuntimePrewarmSnapshot>& snapshot) {
  base::Json out = base::Json::object();
  out["snapshot"] = snapshot_or_null(snapshot);
  return out;
}

}  // namespace

std::string resolve_cwd(const Request& request) { return tool::resolve_cwd(request); }
std::optional<std::string> resolve_workspace(const Request& request) { return tool::resolve_workspace(request); }
std::optional<std::string> resolve_runtime_cwd(const Request& request) { return tool::resolve_runtime_cwd(request); }

pr::PythonRuntimeScope resolve_runtime_scope(const Request& request) {
  auto scope = request.param_string("runtime_scope");
  if (scope == "workspace") return pr::PythonRuntimeScope::Workspace;
  if (scope == "session-scratch") return pr::PythonRuntimeScope::SessionScratch;
  return pr::PythonRuntimeScope::Auto;
}

Response cmd_prepare(Request request) {
  std::string cwd = resolve_cwd(request);
  auto workspace = resolve_workspace(request);
  auto runtime_cwd = resolve_runtime_cwd(request);
  auto scope = resolve_runtime_scope(request);

  // The preparation may create environments and take long; it runs on its
  // own thread so that a failure there is reported rather than escaping.
  auto task = std::async(std::launch::async, [=] {
    return pr::start_python_runtime_prewarm_with_runtime_cwd(cwd, workspace, runtime_cwd, scope);
  });
  std::expected<std::optional<pr::PythonRuntimePrewarmSnapshot>, std::string> outcome;
  try {
    outcome = task.get();
  } catch (const std::exception& ex) {
    return Response::err(std::move(request.id), kInvalidRequest, std::string("prepare join failed: ") + ex.what());
  } catch (...) {
    return Response::err(std::move(request.id), kInvalidRequest, "prepare join failed: unknown failure");
  }
  if (!outcome) return Response::err(std::move(request.id), kInvalidRequest, outcome.error());
  return Response::ok(std::move(request.id), snapshot_result(*outcome));
}

Response handle(Request request) {
  const std::string& method = request.method;
  if (method == "python-runtime.prepare") return cmd_prepare(std::move(request));
  if (method == "python-runtime.status") {
    auto snapshot = pr::get_python_runtime_prewarm_snapshot_with_runtime_cwd(
        resolve_cwd(request), resolve_workspace(request), resolve_runtime_cwd(request), resolve_runtime_scope(request));
    return Response::ok(std::move(request.id), snapshot_result(snapshot));
  }
  if (method == "python-runtime.abandon") {
    pr::abandon_python_runtime_prewarm_with_runtime_cwd(resolve_cwd(request), resolve_workspace(request),
                                                         resolve_runtime_cwd(request), resolve_runtime_scope(request));
    base::Json out = base::Json::object();
    out["ok"] = true;
    return Response::ok(std::move(request.id), out);
  }
  return Response::err(std::move(request.id), kUnknownMethod, "unknown python-runtime method: " + method);
}

}  // namespace vantorel::core::handler::python_runtime
