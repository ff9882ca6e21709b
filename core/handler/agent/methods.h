#pragma once
// Entry of every "agent." request in stdio mode. Runs on the request's own
// streaming task and answers only through the sender (event lines, error
// lines, final responses).

#include "base/cancellation.h"
#include "core/profile.h"
#include "core/protocol.h"
#include "core/stdio/output.h"

namespace vantorel::core::handler::agent {

class ToolRpcBroker;

// Gates the method with the profile, then dispatches on the whole name:
// "agent.chat", "agent.start", "agent.compact"; anything else is answered -1
// "unknown agent method: {}". Returns when the request is finished. The token
// stops a run cooperatively; the broker carries calls of host-declared tools.
void handle_with_profile(Request request, const stdio::OutputSender& sender, const base::CancellationToken& token,
                         const ToolRpcBroker& broker, profile::RuntimeProfile profile);

}  // namespace vantorel::core::handler::agent
