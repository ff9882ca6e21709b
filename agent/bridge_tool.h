#pragma once
// Tools the host declares with an agent request and executes itself. Running
// one sends a "tool.execute" event line to the host and waits for the host's
// "tool.respond"; "tool.update" requests in between are progress reports, and
// when the run is cancelled the call is dropped and the host told with a
// "tool.cancel" line. The waiting calls are kept by the request handling's
// broker, which this side reaches through ToolRpcCalls.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/types.h"

namespace vantorel::agent {

// What a bridge tool needs of the broker that keeps the calls waiting for
// the host's answer. Implementations are shared by every call of every run
// and are thread-safe.
class ToolRpcCalls {
 public:
  // What becomes of the host's answers to one call. Both run on the thread
  // that hands an answer over (the stdio reader), never under the broker's
  // lock, so they must be short.
  struct Handlers {
    // Each progress report, in the order the host sent them; may be empty.
    std::function<void(tools::types::ToolResult)> on_progress;
    // The call's end, once: the host's result, or the error result "tool RPC
    // response channel closed" when the broker goes with the call pending.
    // Never called for a call that was forgotten.
    std::function<void(tools::types::ToolResult)> on_result;
  };

  virtual ~ToolRpcCalls() = default;
  // Numbers a new call ("toolrpc-{n}", n counting from 1 per broker), enters
  // it as pending and returns its id.
  virtual std::string begin_call(Handlers handlers) const = 0;
  // Removes a pending call without answering it; false when not pending.
  virtual bool forget(const std::string& call_id) const = 0;
  // Queues one output line (compact JSON, no line end); dropped silently
  // when the writer has gone.
  virtual void send_line(std::string line) const = 0;
};

// One host-declared tool. Its calls never fail: a closed answer channel and
// a cancellation are error results. There is no time-out: a call without an
// answer waits until the run is cancelled. Started with `start`, a call holds
// no thread while it waits; `execute` blocks its caller until the answer.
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
  bool runs_elsewhere() const override { return true; }

 protected:
  tools::types::ToolResult run(base::Json params, std::optional<base::CancellationToken> cancel,
                               Progress progress) const override;
  // Sends "tool.execute" and returns; the broker's handlers finish the call.
  void begin(base::Json params, std::optional<base::CancellationToken> cancel, Progress progress,
             Done done) const override;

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
