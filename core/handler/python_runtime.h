#pragma once
// The "python-runtime." methods: start, inspect and abandon the background
// preparation of the managed Python runtime for a request's location.

#include "core/handler/context.h"
#include "core/handler/method_table.h"

namespace vantorel::core::handler {

// Serves "python-runtime.prepare" (answers once the background preparation
// has started; a cancel while it waits for a ready environment's
// interpreter answers -3 "request cancelled" with nothing started),
// "python-runtime.status" and "python-runtime.abandon" on the
// services' managed Python runtime, for the request's "cwd", "workspace" and
// "runtime_cwd" (core/handler/params.h) and "runtime_scope" ("workspace" and
// "session-scratch", exact, select those scopes; anything else, or nothing,
// is automatic); other names answer -1 "unknown python-runtime method: {}".
Response handle_python_runtime(Request request, const RouterContext& context);
// The methods `handle_python_runtime` serves.
const MethodTable& python_runtime_methods();

}  // namespace vantorel::core::handler
