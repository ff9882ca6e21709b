#include "core/handler/agent/tool_rpc.h"

namespace vantorel::core::handler::agent {

base::record::Result<ToolRpcResultParams> read_value(const base::record::Input& in,
                                                     base::record::As<ToolRpcResultParams>) {
  static const auto kFields = base::record::Fields<ToolRpcResultParams>("ToolRpcResultParams")
                                  .required("request_id", &ToolRpcResultParams::request_id)
                                  .required("result", &ToolRpcResultParams::result);
  return kFields.read(in);
}

std::expected<ToolRpcResultParams, std::string> ToolRpcResultParams::read(const base::Json& params) {
  auto parsed = base::record::read<ToolRpcResultParams>(params);
  if (!parsed) return std::unexpected(parsed.error().message);
  return std::move(*parsed);
}

ToolRpcBroker::ToolRpcBroker(stdio::OutputSender outbound)
    : state_(std::make_shared<State>(std::move(outbound))) {}

ToolRpcBroker::Call ToolRpcBroker::begin_call() const {
  std::uint64_t n = state_->next_id.fetch_add(1) + 1;
  auto [completion_tx, completion_rx] = base::OneShot<ToolResult>::make();
  auto [progress_tx, progress_rx] = base::Channel<ToolResult>::make();
  Call call{"toolrpc-" + std::to_string(n), std::move(completion_rx), std::move(progress_rx)};
  std::lock_guard lock(state_->mutex);
  state_->pending.insert_or_assign(call.id, PendingToolRpc{std::move(completion_tx), std::move(progress_tx)});
  return call;
}

bool ToolRpcBroker::forget(const std::string& call_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.erase(call_id) > 0;
}

bool ToolRpcBroker::respond(const std::string& call_id, ToolResult result) const {
  std::optional<PendingToolRpc> call;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->pending.find(call_id);
    if (it == state_->pending.end()) return false;
    call = std::move(it->second);
    state_->pending.erase(it);
  }
  // The waiter may have gone; the result is then dropped.
  call->completion.send(std::move(result));
  return true;
}

bool ToolRpcBroker::update(const std::string& call_id, ToolResult result) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->pending.find(call_id);
  if (it == state_->pending.end()) return false;
  it->second.progress.send(std::move(result));
  return true;
}

const stdio::OutputSender& ToolRpcBroker::outbound() const { return state_->outbound; }

namespace {

using Deliver = bool (ToolRpcBroker::*)(const std::string&, ToolResult) const;

Response handle_result_params(const ToolRpcBroker& broker, const Request& request, std::string_view invalid_message,
                              Deliver deliver) {
  if (!request.params) return Response::err(request.id, kInvalidRequest, "missing params");
  auto params = ToolRpcResultParams::read(*request.params);
  if (!params) return Response::err(request.id, kInvalidRequest, invalid_message);
  if (!(broker.*deliver)(params->request_id, std::move(params->result))) {
    return Response::err(request.id, kInvalidRequest, "unknown tool RPC request: " + params->request_id);
  }
  return Response::ok(request.id, "ok");
}

}  // namespace

Response handle_tool_respond(const ToolRpcBroker& broker, const Request& request) {
  return handle_result_params(broker, request, "invalid tool.respond params", &ToolRpcBroker::respond);
}

Response handle_tool_update(const ToolRpcBroker& broker, const Request& request) {
  return handle_result_params(broker, request, "invalid tool.update params", &ToolRpcBroker::update);
}

}  // namespace vantorel::core::handler::agent
