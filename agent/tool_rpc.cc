#include "agent/tool_rpc.h"

#include <utility>

namespace vantorel::agent {

base::record::Result<ToolRpcResultParams> read_value(const base::record::Input& in,
                                                     base::record::As<ToolRpcResultParams>) {
  static const auto kFields = base::record::Fields<ToolRpcResultParams>("ToolRpcResultParams")
                                  .required("request_id", &ToolRpcResultParams::request_id)
                                  .required("result", &ToolRpcResultParams::result);
  return kFields.read(in);
}

PendingToolRpc::PendingToolRpc(base::OneShot<ToolResult>::Sender c, base::Channel<ToolResult>::Sender p,
                               base::Watch<std::uint64_t> w)
    : completion(std::move(c)), progress(std::move(p)), wake(std::move(w)) {}

PendingToolRpc::PendingToolRpc(PendingToolRpc&& other) noexcept
    : completion(std::move(other.completion)),
      progress(std::move(other.progress)),
      wake(std::exchange(other.wake, std::nullopt)) {}

PendingToolRpc::~PendingToolRpc() {
  // Closed first, so a waiter woken below sees the call's end.
  completion = {};
  progress = {};
  if (wake) wake->set(0);
}

ToolRpcBroker::ToolRpcBroker(protocol::LineSender outbound)
    : state_(std::make_shared<State>(std::move(outbound))) {}

ToolRpcCalls::Call ToolRpcBroker::begin_call() const {
  std::uint64_t n = state_->next_id.fetch_add(1) + 1;
  auto [completion_tx, completion_rx] = base::OneShot<ToolResult>::make();
  auto [progress_tx, progress_rx] = base::Channel<ToolResult>::make();
  Call call{"toolrpc-" + std::to_string(n), std::move(completion_rx), std::move(progress_rx)};
  std::lock_guard lock(state_->mutex);
  state_->pending.try_emplace(call.id, std::move(completion_tx), std::move(progress_tx), call.wake);
  return call;
}

std::optional<PendingToolRpc> ToolRpcBroker::take(const std::string& call_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->pending.find(call_id);
  if (it == state_->pending.end()) return std::nullopt;
  std::optional<PendingToolRpc> call(std::move(it->second));
  state_->pending.erase(it);
  return call;
}

bool ToolRpcBroker::forget(const std::string& call_id) const { return take(call_id).has_value(); }

bool ToolRpcBroker::respond(const std::string& call_id, ToolResult result) const {
  std::optional<PendingToolRpc> call = take(call_id);
  if (!call) return false;
  // The waiter may have gone; the result is then dropped. The entry's end
  // then wakes the waiter.
  call->completion.send(std::move(result));
  return true;
}

bool ToolRpcBroker::update(const std::string& call_id, ToolResult result) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->pending.find(call_id);
  if (it == state_->pending.end()) return false;
  it->second.progress.send(std::move(result));
  if (it->second.wake) it->second.wake->set(0);
  return true;
}

const protocol::LineSender& ToolRpcBroker::outbound() const { return state_->outbound; }

void ToolRpcBroker::send_line(std::string line) const { state_->outbound.send(std::move(line)); }

}  // namespace vantorel::agent
