#pragma once
// Tools the host declares with an agent request and executes itself. Running
// one sends a "tool.execute" event line to the host and waits for the host's
// "tool.respond"; "tool.update" requests in between are progress reports, and
// when the run is cancelled the call is dropped and the host told with a
// "tool.cancel" line. The waiting calls are kept by the request handling's
// broker, which this side reaches through ToolRpcCalls.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/json.h"
#include "tools/types.h"

namespace vantorel::agent {

// What a bridge tool needs of the broker that keeps the calls waiting for
// the host's answer. Implementations are shared by every call of every run
// and are thread-safe.
class ToolRpcCalls {
 public:
  // One call entered as pending.
  struct Call {
    std::string id;  // "toolrpc-{n}", n counting from 1 per broker
    base::OneShot<tools::types::ToolResult>::Receiver completion;
    base::Channel<tools::types::ToolResult>::Receiver progress;
    // The call's one wake-up: its version changes whenever the call may
    // have something new to look at (an answer, a progress report, the
    // removal of its pending entry). The broker bumps it after the change is
    // made (an entry's removal: after its senders are gone); the waiting
    // tool bumps it on cancellation and sleeps on it.
    base::Watch<std::uint64_t> wake{0};
  };

  virtual ~ToolRpcCalls() = default;
  // Numbers a new call and enters it as pending.
  virtual Call begin_call() const = 0;
  // Removes a pending call without answering it; false when not pending.
  virtual bool forget(const std::string& call_id) const = 0;
  // Queues one output line (compact JSON, no line end); dropped silently
  // when the writer has gone.
  virtual void send_line(std::string line) const = 0;
};

// One host-declared tool. Its execute() never fails: a closed answer
// channel and a cancellation are error results. There is no time-out: a
// call without an answer waits until the run is cancelled.
class BridgeRpcTool final : public tools::types::Tool {
 public:
  struct Declaration {
    std::string name;
    std::string description;
    base::Json parameters;
    bool deferred = false;
    std::vector<std::string> tags;
    std::optional<std::string> prompt_snippet;
    std::optional<std::vector<std::string>> prompt_guidelines;
  };

  // `request_id`: the id of the declaring request, the "id" of the tool's lines.
  BridgeRpcTool(Declaration declaration, std::optional<std::string> request_id,
                std::shared_ptr<const ToolRpcCalls> calls);

  std::string_view name() const override { return declaration_.name; }
  std::string_view description() const override { return declaration_.description; }
  base::Json parameters() const override { return declaration_.parameters; }
  bool deferred() const override { return declaration_.deferred; }
  std::vector<std::string_view> tags() const override;
  std::optional<std::string_view> prompt_snippet() const override;
  std::optional<std::vector<std::string>> prompt_guidelines() const override {
    return declaration_.prompt_guidelines;
  }

 protected:
  tools::types::ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel,
                               Progress progress) const override;

 private:
  Declaration declaration_;
  std::optional<std::string> request_id_;
  std::shared_ptr<const ToolRpcCalls> calls_;
};

// Reads one entry of a request's "tools" array. Nothing when the entry has
// no string "name" (not an object, name missing or of another type).
// "input_schema" wins over "parameters" (null counts as given); without
// either the schema is {"properties":{},"type":"object"}. Values of another
// type than expected read as absent; non-string items of "tags" and
// "prompt_guidelines" are skipped, and guidelines without any string are
// absent.
std::optional<BridgeRpcTool::Declaration> read_tool_declaration(const base::Json& entry);

std::shared_ptr<const tools::types::Tool> build_bridge_rpc_tool(const base::Json& entry,
                                                                std::optional<std::string> request_id,
                                                                std::shared_ptr<const ToolRpcCalls> calls);

}  // namespace vantorel::agent
