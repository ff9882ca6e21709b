#pragma once
// The host's answers to calls of host-declared tools: "tool.respond" ends a
// call, "tool.update" reports its progress. The stdio server answers both
// itself, in input order, through the tool-RPC broker of its services.

#include "agent/tool_rpc.h"
#include "core/handler/context.h"

namespace vantorel::core::handler {

// Under the request's own id: "ok", or -2 "missing params", "invalid
// tool.respond params" / "invalid tool.update params", "unknown tool RPC
// request: {}".
Response tool_respond(const agent::ToolRpcBroker& broker, const Request& request);
Response tool_update(const agent::ToolRpcBroker& broker, const Request& request);

}  // namespace vantorel::core::handler
