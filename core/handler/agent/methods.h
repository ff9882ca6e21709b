#pragma once
// Entry of every "agent." request in stdio mode: the streaming road. Runs on
// the request's own task and answers only through context.output (event
// lines, error lines, final responses).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handler/context.h"

namespace vantorel::core::handler {

// Gates the method with the profile, then dispatches on the whole name:
// "agent.chat", "agent.start", "agent.compact"; anything else is answered -1
// "unknown agent method: {}". Returns when the request is finished. The
// context's token stops a run cooperatively; its services carry the
// tool-RPC broker for host-declared tools.
void handle_agent(Request request, const RouterContext& context);
// The methods `handle_agent` serves, each of which must have a row in the
// router's table (core/router.cc).
std::vector<std::string_view> agent_method_names();

// How an "agent." request cancelled before its task began (while it waited
// for a thread or for its session's lock) is answered, in place of running
// it: the lines of agent_chat's cancelled ending for "agent.chat" and
// "agent.start", -3 "request cancelled" for "agent.compact" (which, once
// started, runs whatever its token says). Null for those the profile
// refuses or no one serves, and for a run without params, which are
// answered as they are.
using CancelledEnding = std::function<std::vector<std::string>()>;
CancelledEnding cancelled_agent_ending(const Request& request, protocol::RuntimeProfile profile);

}  // namespace vantorel::core::handler
