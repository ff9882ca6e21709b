#pragma once
// Entry of every "agent." request in stdio mode: the streaming road. Runs on
// the request's own task and answers only through context.output (event
// lines, error lines, final responses).

#include "core/handler/context.h"

namespace vantorel::core::handler {

// Gates the method with the profile, then dispatches on the whole name:
// "agent.chat", "agent.start", "agent.compact"; anything else is answered -1
// "unknown agent method: {}". Returns when the request is finished. The
// context's token stops a run cooperatively; its services carry the
// tool-RPC broker for host-declared tools.
void handle_agent(Request request, const RouterContext& context);

}  // namespace vantorel::core::handler
