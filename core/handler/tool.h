#pragma once
// The "tool." methods: "tool.list" (the tool schemas a request's directories
// and profile give) and "tool.execute", plus the request helpers that read a
// request's directories.

#include <optional>
#include <string>
#include <string_view>

#include "core/router.h"

namespace vantorel::core::handler::tool {

// The shared resolvers (core/handler/params.h), under the family's names.
std::string resolve_cwd(const Request& request);
std::optional<std::string> resolve_workspace(const Request& request);
std::optional<std::string> resolve_runtime_cwd(const Request& request);
// params "session_id" when it is a string.
std::optional<std::string> resolve_session_id(const Request& request);

// True only for a direct process call in the restricted profile: "run_process"
// whose "mode" is "direct", absent or not a string.
bool should_auto_allow_cloud_tool(RuntimeProfile profile, std::string_view name, const Json& arguments);

// The successful answer whose result is the error result `message`.
Response tool_result_response(std::optional<std::string> id, std::string message);

// "tool.list": {"kind", "tools", "total"}; "kind" is "all" (default),
// "static" or "deferred".
Response cmd_list(Request request, const RouterContext& context);

// "tool.execute": the profile gate, the execution guard, the workspace's
// backup manager for the process tools, the policy and the user's consent,
// then the tool's run on this thread with the request's cancellation token;
// the answer is the tool's result, whatever its "is_error" says.
Response cmd_execute(Request request, const RouterContext& context);

// The "tool." family: "tool.list", "tool.execute"; other names answer -1
// "unknown tool method: {}" ("tool.respond" and "tool.update" are answered
// by the stdio server itself).
Response handle(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler::tool
