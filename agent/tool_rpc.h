#pragma once
// Calls of host-declared tools: the runtime sends a "tool.execute" event line,
// the host answers with "tool.respond" and may report progress with
// "tool.update". The broker keeps the calls that wait for the host.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "agent/bridge_tool.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/record.h"
#include "protocol/line_sender.h"
#include "tools/types.h"

namespace vantorel::agent {

using tools::types::ToolResult;

// One call waiting for the host: what becomes of its answers. An entry
// that ends without having been answered or forgotten (the broker going
// away) ends its call with "tool RPC response channel closed".
struct PendingToolRpc {
  explicit PendingToolRpc(ToolRpcCalls::Handlers handlers);
  PendingToolRpc(PendingToolRpc&& other) noexcept;
  PendingToolRpc& operator=(PendingToolRpc&&) = delete;
  PendingToolRpc(const PendingToolRpc&) = delete;
  ~PendingToolRpc();

  // Empty once the entry was answered, forgotten or moved from.
  ToolRpcCalls::Handlers handlers;
};

// The params of "tool.respond" and "tool.update": an object (other keys
// ignored, a key twice is an error) or the array [request_id, result].
struct ToolRpcResultParams {
  std::string request_id;
  ToolResult result;
};

base::record::Result<ToolRpcResultParams> read_value(const base::record::Input& in,
                                                     base::record::As<ToolRpcResultParams>);

// One per server, shared by every request through the services object.
// Cheap to copy: copies share the pending map, the id counter and the output
// sender.
// Thread-safe; the map lock is held only for one insert, lookup or removal.
class ToolRpcBroker final : public ToolRpcCalls {
 public:
  explicit ToolRpcBroker(protocol::LineSender outbound);

  // Numbers a new call ("toolrpc-" followed by a counter starting at 1) and
  // enters it as pending.
  std::string begin_call(Handlers handlers) const override;
  // Removes a pending call without completing it (the waiter gave up).
  // False when it was not pending.
  bool forget(const std::string& call_id) const override;
  // Queues a call's "tool.execute" or "tool.cancel" line on the outbound
  // sender.
  void send_line(std::string line) const override;

  // Removes the pending call and completes it, on this thread; a waiter
  // that has gone drops the result. False when the id is not pending.
  bool respond(const std::string& call_id, ToolResult result) const;
  // Hands a progress report to the pending call, on this thread, leaving it
  // pending. False when the id is not pending.
  bool update(const std::string& call_id, ToolResult result) const;

  // The sender through which the calls' "tool.execute" and "tool.cancel"
  // lines go.
  const protocol::LineSender& outbound() const;

 private:
  struct State {
    explicit State(protocol::LineSender out) : outbound(std::move(out)) {}
    protocol::LineSender outbound;
    base::Mutex mutex;
    std::unordered_map<std::string, PendingToolRpc> pending VANTOREL_GUARDED_BY(mutex);
    std::atomic<std::uint64_t> next_id{0};
  };
  // Removes the pending entry of `call_id` and hands it over, so that its
  // handlers run outside the lock; nullopt when there is none.
  std::optional<PendingToolRpc> take(const std::string& call_id) const;

  std::shared_ptr<State> state_;
};

}  // namespace vantorel::agent
