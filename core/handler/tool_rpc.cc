#include "core/handler/tool_rpc.h"

#include "core/handler/params.h"

namespace vantorel::core::handler {

namespace {

using agent::ToolRpcBroker;
using agent::ToolRpcResultParams;
using Deliver = bool (ToolRpcBroker::*)(const std::string&, agent::ToolResult) const;

Response deliver_result(const ToolRpcBroker& broker, const Request& request, std::string_view invalid_message,
                        Deliver deliver) {
  auto params = read_params<ToolRpcResultParams>(request, invalid_message, InvalidText::kWithoutReason);
  if (!params) return std::move(params.error());
  if (!(broker.*deliver)(params->request_id, std::move(params->result))) {
    return invalid_params(request, "unknown tool RPC request: " + params->request_id);
  }
  return Response::ok(request.id, "ok");
}

}  // namespace

Response tool_respond(const ToolRpcBroker& broker, const Request& request) {
  return deliver_result(broker, request, "invalid tool.respond params", &ToolRpcBroker::respond);
}

Response tool_update(const ToolRpcBroker& broker, const Request& request) {
  return deliver_result(broker, request, "invalid tool.update params", &ToolRpcBroker::update);
}

}  // namespace vantorel::core::handler
