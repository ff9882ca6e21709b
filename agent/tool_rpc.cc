/*
 * Tracks calls waiting for the host in a shared map from call id to handlers. begin_call enters a
 * call, update reports on it in place, and respond and forget both remove it through take, so that
 * of several racing enders just one gets the entry. Handlers run after the map lock is released.
 */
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

PendingToolRpc::PendingToolRpc(ToolRpcCalls::Handlers h) : handlers(std::move(h)) {}

// Empties the source explicitly, since a moved-from std::function has an unspecified state.
// Otherwise the emptied map entry that take erases could report a closed channel for a call still
// in progress.
PendingToolRpc::PendingToolRpc(PendingToolRpc&& other) noexcept
    : handlers(std::exchange(other.handlers, ToolRpcCalls::Handlers{})) {}

PendingToolRpc::~PendingToolRpc() {
  if (!handlers.on_result) return;
  try {
    handlers.on_result(ToolResult::error("tool RPC response channel closed"));
  } catch (...) {
    // A destructor never throws; the waiter's own failure is its business.
  }
}

ToolRpcBroker::ToolRpcBroker(protocol::LineSender outbound) : state_(std::make_shared<State>(std::move(outbound))) {}

std::string ToolRpcBroker::begin_call(Handlers handlers) const {
  // fetch_add returns the value before the addition, so the first call turns 0 into "toolrpc-1".
  // The counter is atomic and needs no lock.
  std::uint64_t n = state_->next_id.fetch_add(1) + 1;
  std::string id = "toolrpc-" + std::to_string(n);
  base::MutexLock lock(state_->mutex);
  state_->pending.try_emplace(id, std::move(handlers));
  return id;
}

std::optional<PendingToolRpc> ToolRpcBroker::take(const std::string& call_id) const {
  base::MutexLock lock(state_->mutex);
  auto it = state_->pending.find(call_id);
  if (it == state_->pending.end()) return std::nullopt;
  std::optional<PendingToolRpc> call(std::move(it->second));
  state_->pending.erase(it);
  return call;
}

bool ToolRpcBroker::forget(const std::string& call_id) const {
  std::optional<PendingToolRpc> call = take(call_id);
  if (!call) return false;
  // With on_result empty, the destructor at return reports nothing.
  call->handlers = {};  // the caller ends the call itself
  return true;
}

bool ToolRpcBroker::respond(const std::string& call_id, ToolResult result) const {
  std::optional<PendingToolRpc> call = take(call_id);
  if (!call) return false;
  auto on_result = std::exchange(call->handlers.on_result, nullptr);
  // Destroys the entry, its progress handler included, before the result is delivered; on_result
  // was taken out above, so the destructor stays silent.
  call.reset();
  on_result(std::move(result));
  return true;
}

bool ToolRpcBroker::update(const std::string& call_id, ToolResult result) const {
  std::function<void(ToolResult)> on_progress;
  {
    base::MutexLock lock(state_->mutex);
    auto it = state_->pending.find(call_id);
    if (it == state_->pending.end()) return false;
    // Copied, not moved: the entry must keep its handler for later reports, and the copy stays
    // valid if respond removes the entry once the lock is gone.
    on_progress = it->second.handlers.on_progress;
  }
  // Reports of one call come from the one reader, so they keep their order
  // outside the lock; one racing the call's end is dropped by the call.
  if (on_progress) on_progress(std::move(result));
  return true;
}

const protocol::LineSender& ToolRpcBroker::outbound() const { return state_->outbound; }

void ToolRpcBroker::send_line(std::string line) const { state_->outbound.send(std::move(line)); }

}  // namespace vantorel::agent
