#pragma once
// The "tool." methods: "tool.list" (the tool schemas a request's directories
// and profile give) and "tool.execute", plus the request helpers that read a
// request's directories.

#include <optional>
#include <string>

#include "core/router.h"

namespace vantorel::core::handler::tool {

// The shared resolvers (core/handler/params.h), under the family's names.
std::string resolve_cwd(const Request& request);
std::optional<std::string> resolve_workspace(const Request& request);
std::optional<std::string> resolve_runtime_cwd(const Request& request);

// "tool.list": {"kind", "tools", "total"}; "kind" is "all" (default),
// "static" or "deferred".
Response cmd_list(Request request, const RouterContext& context);

// "tool.execute". Not part of this build yet: answers -3.
Response cmd_execute(Request request, const RouterContext& context);

// The "tool." family: "tool.list", "tool.execute"; other names answer -1
// "unknown tool method: {}" ("tool.respond" and "tool.update" are answered
// by the stdio server itself).
Response handle(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler::tool
