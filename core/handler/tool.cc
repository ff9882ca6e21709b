#include "core/handler/tool.h"

#include "base/quote.h"
#include "core/handler/method_table.h"
#include "core/handler/params.h"
#include "core/handler/tool_registry_stub.h"

namespace vantorel::core::handler::tool {

std::string resolve_cwd(const Request& request) { return handler::resolve_cwd(request); }

std::optional<std::string> resolve_workspace(const Request& request) { return handler::resolve_workspace(request); }

std::optional<std::string> resolve_runtime_cwd(const Request& request) {
  return handler::resolve_runtime_cwd(request);
}

Response cmd_list(Request request, const RouterContext& context) {
  auto registry = build_registry(resolve_cwd(request), resolve_workspace(request), resolve_runtime_cwd(request),
                                 nullptr, context.profile);
  std::string kind = request.param_string("kind").value_or("all");
  std::vector<base::Json> tools;
  if (kind == "all") {
    tools = registry.to_schemas();
  } else if (kind == "static") {
    tools = registry.to_static_schemas();
  } else if (kind == "deferred") {
    tools = registry.to_deferred_schemas();
  } else {
    return invalid_params(request,
                          "invalid kind: " + base::debug_quoted(kind) + " (expected \"static\" | \"deferred\" | \"all\")");
  }
  base::Json out = base::Json::object();
  out["kind"] = kind;
  out["total"] = tools.size();
  out["tools"] = std::move(tools);
  return Response::ok(std::move(request.id), std::move(out));
}

Response cmd_execute(Request request, const RouterContext&) {
  return Response::err(std::move(request.id), kFailed, "tool execution is not available in this build");
}

Response handle(Request request, const RouterContext& context) {
  static const MethodTable kMethods("unknown tool method: ", {
                                                                 {"tool.list", cmd_list},
                                                                 {"tool.execute", cmd_execute},
                                                             });
  return kMethods.dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler::tool
