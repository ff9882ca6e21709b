#pragma once
// The "hooks." method family: listing the configured hooks and recording the
// user's trust and enabled decisions in the configuration file (the hooks
// engine, hooks/, does the work).

#include "core/handler/context.h"
#include "core/handler/method_table.h"

namespace vantorel::core::handler {

// Serves "hooks.list", "hooks.trust" and "hooks.set-enabled"; any other name
// answers -1 "unknown hooks method: {}". Blocks on file reads and writes.
Response handle_hooks(Request request, const RouterContext& context);
// The methods `handle_hooks` serves.
const MethodTable& hooks_methods();

}  // namespace vantorel::core::handler
