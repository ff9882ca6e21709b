#include "core/handler/tool.h"

#include "base/log.h"
#include "base/quote.h"
#include "core/handler/cancelable.h"
#include "core/handler/method_table.h"
#include "core/handler/params.h"
#include "tools/builtin.h"
#include "tools/policy/gate.h"

namespace vantorel::core::handler {

namespace {

constexpr std::string_view kToolTarget = "core::handler::tool";

using Verdict = tools::policy::GateVerdict::Kind;

// The successful answer whose result is the error result `message`.
Response tool_result_response(std::optional<std::string> id, std::string message) {
  return Response::ok(std::move(id), tools::types::to_json(tools::types::ToolResult::error(std::move(message))));
}

// The request's built-in tools: its directories, profile and backup manager.
tools::registry::ToolRegistry builtin_registry(const Request& request, const RouterContext& context,
                                               const std::string& cwd, const std::optional<std::string>& workspace,
                                               std::shared_ptr<tools::backup::BackupManager> backup) {
  const Services& services = *context.services;
  tools::BuiltinToolsRequest wanted;
  wanted.cwd = cwd;
  if (workspace) wanted.workspace = *workspace;
  if (auto runtime_cwd = resolve_runtime_cwd(request)) wanted.runtime_cwd = *runtime_cwd;
  wanted.profile = context.profile;
  wanted.backup = std::move(backup);
  wanted.python_runtime = services.python_runtime;
  return tools::build_builtin_registry(wanted, services.tool_options());
}

// "tool.list": {"kind", "tools", "total"}; "kind" is "all" (default),
// "static" or "deferred".
Response cmd_list_tools(Request request, const RouterContext& context) {
  auto registry = builtin_registry(request, context, resolve_cwd(request), resolve_workspace(request), nullptr);
  std::string kind = request.param_string("kind").value_or("all");
  std::vector<base::Json> tools;
  if (kind == "all") {
    tools = registry.to_schemas();
  } else if (kind == "static") {
    tools = registry.to_static_schemas();
  } else if (kind == "deferred") {
    tools = registry.to_deferred_schemas();
  } else {
    return invalid_params(
        request, "invalid kind: " + base::debug_quoted(kind) + " (expected \"static\" | \"deferred\" | \"all\")");
  }
  base::Json out = base::Json::object();
  out["kind"] = kind;
  out["total"] = tools.size();
  out["tools"] = std::move(tools);
  return Response::ok(std::move(request.id), std::move(out));
}

// "tool.execute": the parameters, the gate's decision (tools/policy/gate.h:
// the profile's check, the policy, the user's consent when it asks for it),
// then the tool's run on this thread with the request's cancellation token;
// the answer is the tool's result, whatever its "is_error" says. Cancelled
// before the tool starts (a prompt waiting included), the call is answered
// as every cancelled request is, -3 "request cancelled", and runs nothing.
Response cmd_execute(Request request, const RouterContext& context) {
  auto params = require_params(request);
  if (!params) return std::move(params.error());
  auto name = required_string(request, "name");
  if (!name) return std::move(name.error());
  // Any value, null included, is handed to the tool as it is.
  Json arguments = Json::object();
  if (auto given = params->get().find("params"); given != params->get().end()) arguments = *given;
  // The directories become paths handed to the system as C strings, where a
  // NUL byte would cut them short: refused before anything runs.
  if (auto refused = refuse_nul_bytes(request, {"cwd", "workspace", "runtime_cwd"})) return std::move(*refused);

  const std::string cwd = resolve_cwd(request);
  const std::optional<std::string> workspace = resolve_workspace(request);
  const std::optional<std::string> session_id = request.param_string("session_id");
  const Services& services = *context.services;

  tools::policy::GateSettings settings;
  settings.cwd = cwd;
  if (workspace) settings.workspace = *workspace;
  settings.profile = context.profile;
  // Without the server's shared state (the one-shot road) there is no policy
  // and no one to ask: the call runs as the profile lets it.
  if (services.policy && services.permissions) {
    settings.policy = services.policy;
    settings.consent = services.permissions;
  }
  const tools::policy::ToolGate gate(std::move(settings));
  // From here on the gate, the prompt and the tool see the same call: a
  // write through a link is judged, shown and written as the path it leads to.
  arguments = gate.prepare(*name, std::move(arguments));

  // The tools are built for a call the profile lets through, with the
  // workspace's backup manager for the process tools.
  std::optional<tools::registry::ToolRegistry> registry;
  auto exists = [&](std::string_view tool_name) {
    std::shared_ptr<tools::backup::BackupManager> backup;
    if (workspace) backup = services.ensure_backup(*workspace);
    registry = builtin_registry(request, context, cwd, workspace, std::move(backup));
    return registry->get(tool_name) != nullptr;
  };
  const base::CancellationToken* cancel = context.cancel_token();
  auto verdict = gate.decide(*name, arguments, session_id, exists);
  if (verdict.kind == Verdict::kAsk) verdict = gate.ask(*name, arguments, session_id, verdict, cancel);
  switch (verdict.kind) {
    case Verdict::kRun: break;
    case Verdict::kUnknown: return invalid_params(request, verdict.text);
    case Verdict::kRefuse:
    case Verdict::kAsk: return tool_result_response(std::move(request.id), std::move(verdict.text));
    case Verdict::kCancelled: return Response::err(std::move(request.id), kFailed, kRequestCancelled);
  }
  // A call cancelled before its tool starts never starts it, whatever a
  // prompt answered meanwhile: the host was told "cancelled".
  if (cancel != nullptr && cancel->is_cancelled()) {
    return Response::err(std::move(request.id), kFailed, kRequestCancelled);
  }

  base::log::info(kToolTarget, "tool.execute start", {{"tool", *name}, {"cwd", cwd}});
  auto result = registry->get(*name)->execute(std::move(arguments), context.cancel, nullptr);
  base::log::debug(kToolTarget, "tool.execute done", {{"tool", *name}, {"is_error", result.is_error}});
  return Response::ok(std::move(request.id), tools::types::to_json(result));
}

}  // namespace

// The family's methods, each of which must have a row in the router's
// table (core/router.cc).
const MethodTable& tool_methods() {
  static const MethodTable kMethods("unknown tool method: ", {
                                                                 {"tool.list", cmd_list_tools},
                                                                 {"tool.execute", cmd_execute},
                                                             });
  return kMethods;
}

Response handle_tool(Request request, const RouterContext& context) {
  return tool_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
