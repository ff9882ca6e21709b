#pragma once
// The "python-runtime." methods: start, inspect and abandon the background
// preparation of the managed Python runtime for a request's location.

#include <optional>
#include <string>

#include "core/router.h"
#include "tools/python_runtime/runtime.h"

namespace vantorel::core::handler::python_runtime {

// The shared resolvers (core/handler/params.h), under the family's names.
std::string resolve_cwd(const Request& request);
std::optional<std::string> resolve_workspace(const Request& request);
std::optional<std::string> resolve_runtime_cwd(const Request& request);
// "workspace" and "session-scratch" (exact) select those scopes; anything
// else, or nothing, is automatic.
tools::python_runtime::PythonRuntimeScope resolve_runtime_scope(const Request& request);

// Serves "python-runtime.prepare" (answers once the background preparation
// has started), "python-runtime.status" and "python-runtime.abandon" on the
// services' managed Python runtime; other names answer -1 "unknown
// python-runtime method: {}".
Response handle(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler::python_runtime
