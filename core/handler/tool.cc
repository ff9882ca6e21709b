#include "core/handler/tool.h"

#include "base/log.h"
#include "base/quote.h"
#include "core/handler/method_table.h"
#include "core/handler/params.h"
#include "tools/builtin.h"

namespace vantorel::core::handler {

namespace {

constexpr std::string_view kTarget = "core::handler::tool";

using tools::policy::PolicyDecision;

// What a consent prompt needs beyond the call itself.
constexpr std::uint64_t kDangerousCountdownSeconds = 10;

// params "session_id" when it is a string.
std::optional<std::string> resolve_session_id(const Request& request) { return request.param_string("session_id"); }

// The successful answer whose result is the error result `message`.
Response tool_result_response(std::optional<std::string> id, std::string message) {
  return Response::ok(std::move(id), tools::types::to_json(tools::types::ToolResult::error(std::move(message))));
}

}  // namespace

bool should_auto_allow_cloud_tool(RuntimeProfile profile, std::string_view name, const Json& arguments) {
  if (profile != RuntimeProfile::Cloud || name != "run_process") return false;
  if (!arguments.is_object()) return true;
  auto mode = arguments.find("mode");
  if (mode == arguments.end() || !mode->is_string()) return true;
  return mode->get<std::string>() == "direct";
}

namespace {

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
  return tools::build_builtin_registry(wanted, services.tool_env());
}

// "tool.list": {"kind", "tools", "total"}; "kind" is "all" (default),
// "static" or "deferred".
Response cmd_list(Request request, const RouterContext& context) {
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

// "tool.execute": the profile gate, the execution guard, the workspace's
// backup manager for the process tools, the policy and the user's consent,
// then the tool's run on this thread with the request's cancellation token;
// the answer is the tool's result, whatever its "is_error" says.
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
  for (const char* field : {"cwd", "workspace", "runtime_cwd"}) {
    auto value = request.param_string(field);
    if (value && value->find('\0') != std::string::npos) {
      return invalid_params(request, std::string("params.") + field + " contains a NUL byte");
    }
  }

  const std::string cwd = resolve_cwd(request);
  const std::optional<std::string> workspace = resolve_workspace(request);
  const std::optional<std::string> session_id = resolve_session_id(request);

  if (!protocol::allows_tool(context.profile, *name)) {
    return tool_result_response(std::move(request.id), "tool is not allowed in cloud profile: " + *name);
  }
  // From here on every check, the prompt and the tool see the same call: a
  // write through a link is judged, shown and written as the path it leads to.
  arguments = tools::prepare_builtin_arguments(*name, std::move(arguments), cwd);

  const auto check = tools::profile_check(cwd, std::filesystem::path(workspace.value_or(cwd)), context.profile);
  if (auto checked = check(*name, arguments); !checked) {
    return tool_result_response(std::move(request.id), std::move(checked.error()));
  }

  const Services& services = *context.services;
  std::shared_ptr<tools::backup::BackupManager> backup;
  if (workspace) backup = services.ensure_backup(*workspace);

  auto registry = builtin_registry(request, context, cwd, workspace, std::move(backup));
  auto tool = registry.get(*name);
  if (!tool) return invalid_params(request, "unknown tool: " + *name);

  // Without the server's shared state (the one-shot road) there is no policy
  // and no one to ask: the call runs as asked.
  if (services.policy && services.permissions) {
    tools::policy::PolicyEngine& policy = *services.policy;
    std::optional<std::string_view> session_key;
    if (session_id) session_key = *session_id;
    std::optional<std::filesystem::path> workspace_path;
    if (workspace) workspace_path = std::filesystem::path(*workspace);
    auto evaluation = policy.evaluate_for_session(*name, arguments, session_key, workspace_path, cwd);
    std::string reason = evaluation.reason.empty() ? "Tool execution requires confirmation" : evaluation.reason;

    bool ask = false;
    bool dangerous = false;
    switch (evaluation.decision) {
      case PolicyDecision::Allow: break;
      case PolicyDecision::Deny: return tool_result_response(std::move(request.id), "Permission denied: " + reason);
      case PolicyDecision::Ask:
        if (should_auto_allow_cloud_tool(context.profile, *name, arguments)) {
          base::log::info(kTarget, "cloud profile auto-approved tool.execute", {{"tool", *name}});
        } else {
          ask = true;
        }
        break;
      case PolicyDecision::AskDangerous:
        ask = true;
        dangerous = true;
        break;
    }

    if (ask) {
      std::optional<std::uint64_t> countdown;
      if (dangerous) countdown = kDangerousCountdownSeconds;
      // The wait holds no lock and does not watch the request's token: the
      // host's answer (or the time limit) ends it.
      auto outcome = services.permissions->request_permission(*name, arguments, reason, countdown, dangerous,
                                                              !dangerous, session_id);
      if (outcome.decision != PolicyDecision::Allow) {
        return tool_result_response(std::move(request.id), "Permission denied: " + reason);
      }
      if (!dangerous && outcome.scope == "session") {
        std::string subject = policy.session_grant_subject(*name, arguments);
        std::string pattern = policy.session_grant_pattern(*name, arguments, cwd);
        if (pattern.empty()) pattern = "*";
        policy.grant_session(session_key, subject, pattern, PolicyDecision::Allow);
      }
    }
  }

  base::log::info(kTarget, "tool.execute start", {{"tool", *name}, {"cwd", cwd}});
  auto result = tool->execute(std::move(arguments), context.cancel, nullptr);
  base::log::debug(kTarget, "tool.execute done", {{"tool", *name}, {"is_error", result.is_error}});
  return Response::ok(std::move(request.id), tools::types::to_json(result));
}

}  // namespace

Response handle_tool(Request request, const RouterContext& context) {
  static const MethodTable kMethods("unknown tool method: ", {
                                                                 {"tool.list", cmd_list},
                                                                 {"tool.execute", cmd_execute},
                                                             });
  return kMethods.dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
