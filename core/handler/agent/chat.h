#pragma once
// "agent.chat" and "agent.start": one agent run for a host. Set-up reads the
// request, resolves the model and the system prompt, loads the session,
// runs the session hooks, builds the tools and their checks and stores the
// new user message; then the run's events are forwarded as event lines
// while the loop runs on the request's thread, and the request ends with
// "agent_end", the run written to the session, "done" or "error" and, for
// "agent.start", a final response holding the whole conversation.

#include <memory>

#include "agent/bridge_tool.h"
#include "agent/tool_rpc.h"
#include "core/router.h"

namespace vantorel::core::handler::agent {

// Runs the request to its end, writing every line through context.output.
// A failure before the run starts is answered by one error line and
// nothing else. The context's token stops the run (it then ends
// "aborted" and completes normally); host-declared tools go through the
// services' tool-RPC broker (a fresh one writing to context.output when the
// services have none). Blocks for the whole run.
void handle_chat(Request request, const RouterContext& context, bool final_response);

// The tool-RPC broker seen by the bridge tools: calls are numbered and kept
// by the broker, their lines go out through its sender.
std::shared_ptr<const vantorel::agent::ToolRpcCalls> broker_calls(
    std::shared_ptr<const vantorel::agent::ToolRpcBroker> broker);

}  // namespace vantorel::core::handler::agent
