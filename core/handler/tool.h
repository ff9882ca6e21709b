#pragma once
// The "tool." methods: "tool.list" (the tool schemas a request's directories
// and profile give) and "tool.execute". A request's directories are "cwd",
// "workspace" and "runtime_cwd" (core/handler/params.h).

#include <string_view>

#include "core/handler/context.h"

namespace vantorel::core::handler {

// True only for a direct process call in the restricted profile: "run_process"
// whose "mode" is "direct", absent or not a string.
bool should_auto_allow_cloud_tool(RuntimeProfile profile, std::string_view name, const Json& arguments);

// The "tool." family: "tool.list" ({"kind", "tools", "total"}) and
// "tool.execute" (the tool's result, whatever its "is_error" says; a call
// runs on this thread with the request's cancellation token); other names
// answer -1 "unknown tool method: {}" ("tool.respond" and "tool.update" are
// answered by the stdio server itself).
Response handle_tool(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler
