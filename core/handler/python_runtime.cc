#include "core/handler/python_runtime.h"

#include <exception>
#include <filesystem>

#include "core/handler/method_table.h"
#include "core/handler/params.h"
#include "python/runtime.h"

namespace vantorel::core::handler {

namespace {

constexpr std::string_view kIsolationRefusalHint = "; pass \"workspace\" or run inside a session scratch directory";

base::Json snapshot_or_null(const std::optional<python::PythonRuntimePrewarmSnapshot>& snapshot) {
  return snapshot ? python::to_json(*snapshot) : base::Json();
}

base::Json snapshot_result(const std::optional<python::PythonRuntimePrewarmSnapshot>& snapshot) {
  base::Json out = base::Json::object();
  out["snapshot"] = snapshot_or_null(snapshot);
  return out;
}

// "workspace" and "session-scratch" (exact) select those scopes; anything
// else, or nothing, is automatic.
python::PythonRuntimeScope resolve_runtime_scope(const Request& request) {
  auto scope = request.param_string("runtime_scope");
  if (scope == "workspace") return python::PythonRuntimeScope::Workspace;
  if (scope == "session-scratch") return python::PythonRuntimeScope::SessionScratch;
  return python::PythonRuntimeScope::Auto;
}

Response no_runtime(Request& request) {
  return Response::err(std::move(request.id), kFailed, "managed Python runtime is not available");
}

// Where the three methods work: the request's directories and scope.
struct Place {
  std::filesystem::path cwd;
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> runtime_cwd;
  python::PythonRuntimeScope scope = python::PythonRuntimeScope::Auto;
};

// The place, or -2 for a directory holding a NUL byte, which the system
// would cut short there (so another directory would be prepared).
Read<Place> read_place(const Request& request) {
  Place place;
  place.scope = resolve_runtime_scope(request);
  place.cwd = resolve_cwd(request);
  if (auto workspace = resolve_workspace(request)) place.workspace = std::filesystem::path(std::move(*workspace));
  if (auto runtime_cwd = resolve_runtime_cwd(request)) {
    place.runtime_cwd = std::filesystem::path(std::move(*runtime_cwd));
  }
  if (auto refused = refuse_nul_bytes(request, {"cwd", "workspace", "runtime_cwd"})) {
    return std::unexpected(std::move(*refused));
  }
  return place;
}

Response cmd_prepare(Request request, const RouterContext& context) {
  const auto& runtime = context.services->python_runtime;
  if (!runtime) return no_runtime(request);
  auto place = read_place(request);
  if (!place) return std::move(place.error());

  // Starting answers as soon as the preparation runs; the host polls
  // "python-runtime.status". A failure inside it is reported, not propagated.
  std::expected<python::PythonRuntimePrewarmSnapshot, std::string> outcome;
  try {
    // The host asking is where a check runs anyway: a ready environment's
    // package files are compared with their RECORD by content first.
    // A cancel ends what the start waits for (a ready environment's
    // interpreter asked again) and the start with it.
    outcome = runtime->start_prewarm(place->cwd, place->workspace, place->runtime_cwd, place->scope,
                                     python::RecordCheck::kHash, context.cancel_token());
  } catch (const std::exception& ex) {
    return Response::err(std::move(request.id), kInvalidRequest, std::string("prepare join failed: ") + ex.what());
  } catch (...) {
    return Response::err(std::move(request.id), kInvalidRequest, "prepare join failed: unknown failure");
  }
  if (!outcome) {
    if (outcome.error() == python::kStartCancelled) {
      return Response::err(std::move(request.id), kFailed, std::string(python::kStartCancelled));
    }
    // The host is the reader here: it is told what to send instead.
    std::string message = outcome.error();
    if (message == python::kIsolationRefusal) message += kIsolationRefusalHint;
    return Response::err(std::move(request.id), kInvalidRequest, std::move(message));
  }
  return Response::ok(std::move(request.id), snapshot_result(*outcome));
}

Response cmd_python_status(Request request, const RouterContext& context) {
  const auto& runtime = context.services->python_runtime;
  if (!runtime) return no_runtime(request);
  auto place = read_place(request);
  if (!place) return std::move(place.error());
  auto snapshot = runtime->prewarm_snapshot(place->cwd, place->workspace, place->runtime_cwd, place->scope);
  return Response::ok(std::move(request.id), snapshot_result(snapshot));
}

Response cmd_abandon(Request request, const RouterContext& context) {
  const auto& runtime = context.services->python_runtime;
  if (!runtime) return no_runtime(request);
  auto place = read_place(request);
  if (!place) return std::move(place.error());
  runtime->abandon_prewarm(place->cwd, place->workspace, place->runtime_cwd, place->scope);
  base::Json out = base::Json::object();
  out["ok"] = true;
  return Response::ok(std::move(request.id), out);
}

}  // namespace

// The family's methods, each of which must have a row in the router's
// table (core/router.cc).
const MethodTable& python_runtime_methods() {
  static const MethodTable kMethods("unknown python-runtime method: ", {
                                                                           {"python-runtime.prepare", cmd_prepare},
                                                                           {"python-runtime.status", cmd_python_status},
                                                                           {"python-runtime.abandon", cmd_abandon},
                                                                       });
  return kMethods;
}

Response handle_python_runtime(Request request, const RouterContext& context) {
  return python_runtime_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
