#pragma once
// The "tool." methods: "tool.list" (the tool schemas a request's directories
// and profile give) and "tool.execute", plus the request helpers that read a
// request's directories.

#include <memory>
#include <optional>
#include <string>

#include "base/cancellation.h"
#include "core/profile.h"
#include "core/protocol.h"

namespace vantorel::core::handler {
struct SecurityContext;
}

namespace vantorel::core::handler::tool {

// params "cwd" when it is a string, else the process's current directory,
// else ".".
std::string resolve_cwd(const Request& request);
// params "workspace" when it is a string.
std::optional<std::string> resolve_workspace(const Request& request);
// params "runtime_cwd" when it is a string.
std::optional<std::string> resolve_runtime_cwd(const Request& request);

// "tool.list": {"kind", "tools", "total"}; "kind" is "all" (default),
// "static" or "deferred".
Response cmd_list(Request request, profile::RuntimeProfile profile);

// "tool.execute". Not part of this build yet: answers -3.
Response cmd_execute(Request request, profile::RuntimeProfile profile, std::optional<base::CancellationToken> cancel,
                     std::shared_ptr<SecurityContext> security);

// The "tool." family: "tool.list", "tool.execute"; other names answer -1
// "unknown tool method: {}".
Response handle_with_profile(Request request, profile::RuntimeProfile profile,
                             std::optional<base::CancellationToken> cancel, std::shared_ptr<SecurityContext> security);

}  // namespace vantorel::core::handler::tool
