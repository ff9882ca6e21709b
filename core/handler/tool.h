#pragma once
// The "tool." methods: "tool.list" (the tool schemas a request's directories
// and profile give) and "tool.execute". A request's directories are "cwd",
// "workspace" and "runtime_cwd" (core/handler/params.h).

#include "core/handler/context.h"
#include "core/handler/method_table.h"

namespace vantorel::core::handler {

// The "tool." family: "tool.list" ({"kind", "tools", "total"}) and
// "tool.execute" (the tool's result, whatever its "is_error" says; a call
// runs on this thread with the request's cancellation token); other names
// answer -1 "unknown tool method: {}" ("tool.respond" and "tool.update" are
// answered by the stdio server itself).
Response handle_tool(Request request, const RouterContext& context);
// The methods `handle_tool` serves.
const MethodTable& tool_methods();

}  // namespace vantorel::core::handler
