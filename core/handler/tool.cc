#include "core/handler/tool.h"

#include <filesystem>
#include <system_error>

#include "base/debug_text.h"
#include "core/handler/tool_registry_stub.h"

namespace vantorel::core::handler::tool {

std::string resolve_cwd(const Request& request) {
  if (auto cwd = request.param_string("cwd")) return *cwd;
  std::error_code ec;
  auto current = std::filesystem::current_path(ec);
  if (ec) return ".";
  return current.string();
}

std::optional<std::string> resolve_workspace(const Request& request) { return request.param_string("workspace"); }

std::optional<std::string> resolve_runtime_cwd(const Request& request) { return request.param_string("runtime_cwd"); }

Response cmd_list(Request request, profile::RuntimeProfile profile) {
  auto registry = build_registry(resolve_cwd(request), resolve_workspace(request), resolve_runtime_cwd(request),
                                 nullptr, profile);
  std::string kind = request.param_string("kind").value_or("all");
  std::vector<base::Json> tools;
  if (kind == "all") {
    tools = registry.to_schemas();
  } else if (kind == "static") {
    tools = registry.to_static_schemas();
  } else if (kind == "deferred") {
    tools = registry.to_deferred_schemas();
  } else {
    return Response::err(std::move(request.id), kInvalidRequest,
                         "invalid kind: " + base::debug_quoted(kind) + " (expected \"static\" | \"deferred\" | \"all\")");
  }
  base::Json out = base::Json::object();
  out["kind"] = kind;
  out["total"] = tools.size();
  out["tools"] = std::move(tools);
  return Response::ok(std::move(request.id), std::move(out));
}

Response cmd_execute(Request request, profile::RuntimeProfile, std::optional<base::CancellationToken>,
                     std::shared_ptr<SecurityContext>) {
  return Response::err(std::move(request.id), kFailed, "tool execution is not available in this build");
}

Response handle_with_profile(Request request, profile::RuntimeProfile profile,
                             std::optional<base::CancellationToken> cancel, std::shared_ptr<SecurityContext> security) {
  if (request.method == "tool.list") return cmd_list(std::move(request), profile);
  if (request.method == "tool.execute") {
    return cmd_execute(std::move(request), profile, std::move(cancel), std::move(security));
  }
  std::string message = "unknown tool method: " + request.method;
  return Response::err(std::move(request.id), kUnknownMethod, message);
}

}  // namespace vantorel::core::handler::tool
