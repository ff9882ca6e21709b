#pragma once
// The "python-runtime." methods: start, inspect and abandon the background
// preparation of the managed Python runtime for a request's location.

#include <optional>
#include <string>

#include "core/protocol.h"
#include "tools/python_runtime/prewarm.h"

namespace vantorel::core::handler::python_runtime {

// params "cwd" when it is a string, else the process's current directory,
// else ".".
std::string resolve_cwd(const Request& request);
// params "workspace" / "runtime_cwd" when a string.
std::optional<std::string> resolve_workspace(const Request& request);
std::optional<std::string> resolve_runtime_cwd(const Request& request);
// "workspace" and "session-scratch" (exact) select those scopes; anything
// else, or nothing, is automatic.
tools::python_runtime::PythonRuntimeScope resolve_runtime_scope(const Request& request);

// "python-runtime.prepare": runs the (blocking) preparation on a worker
// thread and waits for it.
Response cmd_prepare(Request request);

// Serves "python-runtime.prepare", "python-runtime.status" and
// "python-runtime.abandon"; other names answer -1.
Response handle(Request request);

}  // namespace vantorel::core::handler::python_runtime
