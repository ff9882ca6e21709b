// "tool.respond" and "tool.update" against the tool-RPC broker.

#include "core/handler/tool_rpc.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "agent/bridge_tool.h"
#include "base/channel.h"

namespace vantorel::core::handler {
namespace {

using namespace std::chrono_literals;

using vantorel::agent::ToolRpcBroker;
using tools::types::ToolResult;

// These tests call the handlers of "tool.respond" and "tool.update" directly, without a child
// process, and check both the answer line and what reaches the waiting call. The broker numbers
// each call as it begins; an update passes a partial result on and keeps the call pending, while a
// response delivers the final result and ends it. The last test puts a bridge tool on top, whose
// requests and cancellations appear as lines on the channel the broker writes to.
Request tool_request(const std::string& method, std::optional<std::string> params_json) {
  Request r;
  r.id = "h";
  r.method = method;
  if (params_json) r.params = base::parse(*params_json).value();
  return r;
}

TEST(ToolRpcBroker, NumbersCallsAndCompletesEachOnce) {
  auto [tx, rx] = protocol::LineChannel::make();
  ToolRpcBroker broker(tx);
  std::vector<ToolResult> results;
  std::vector<ToolResult> progress;
  agent::ToolRpcCalls::Handlers handlers;
  // Both calls below get the same handlers, so results and progress collect what arrives for
  // either of them.
  handlers.on_progress = [&](ToolResult r) { progress.push_back(std::move(r)); };
  handlers.on_result = [&](ToolResult r) { results.push_back(std::move(r)); };
  auto first = broker.begin_call(handlers);
  auto second = broker.begin_call(handlers);
  EXPECT_EQ(first, "toolrpc-1");
  EXPECT_EQ(second, "toolrpc-2");

  // The extra field "x" is ignored rather than refused.
  auto respond = tool_request(
      "tool.respond", R"({"request_id":"toolrpc-1","result":{"content":[{"type":"text","text":"hi"}]},"x":1})");
  EXPECT_EQ(tool_respond(broker, respond).to_line(), R"({"id":"h","result":"ok"})");
  EXPECT_EQ(results, std::vector<ToolResult>{ToolResult::text("hi")});  // "is_error" absent: a success
  // The very same request again: the first response ended the call, so its id is now unknown and
  // on_result doesn't run a second time.
  EXPECT_EQ(tool_respond(broker, respond).to_line(),
            R"({"id":"h","error":{"code":-2,"message":"unknown tool RPC request: toolrpc-1"}})");

  // Progress leaves the call pending; the array form is read by position.
  auto update = tool_request("tool.update", R"(["toolrpc-2",{"content":[],"is_error":true}])");
  EXPECT_EQ(tool_update(broker, update).to_line(), R"({"id":"h","result":"ok"})");
  ASSERT_EQ(progress.size(), 1u);
  // A partial result marked as an error is still just progress: results keeps the one entry from
  // the first call.
  EXPECT_TRUE(progress[0].is_error);
  EXPECT_EQ(results.size(), 1u);
  // forget() returns true because the call was still pending; after it, an update that was
  // accepted a moment ago is refused.
  EXPECT_TRUE(broker.forget("toolrpc-2"));
  EXPECT_EQ(tool_update(broker, update).to_line(),
            R"({"id":"h","error":{"code":-2,"message":"unknown tool RPC request: toolrpc-2"}})");
}

TEST(ToolRpcBroker, RefusesMissingAndMalformedParams) {
  auto [tx, rx] = protocol::LineChannel::make();
  ToolRpcBroker broker(tx);
  const std::string missing = R"({"id":"h","error":{"code":-2,"message":"missing params"}})";
  EXPECT_EQ(tool_respond(broker, tool_request("tool.respond", std::nullopt)).to_line(), missing);
  EXPECT_EQ(tool_update(broker, tool_request("tool.update", std::nullopt)).to_line(), missing);
  // No call has begun, yet the answers complain of the params and not of an unknown request: the
  // shape is checked before the id is looked up. The cases cover an absent or mistyped field, a
  // result without content, an array one element short and a value that is neither object nor
  // array.
  for (const char* params : {R"({"request_id":"toolrpc-1"})", R"({"result":{"content":[]}})",
                             R"({"request_id":1,"result":{"content":[]}})", R"({"request_id":"a","result":{}})",
                             R"(["toolrpc-1"])", R"("x")"}) {
    SCOPED_TRACE(params);
    EXPECT_EQ(tool_respond(broker, tool_request("tool.respond", params)).to_line(),
              R"({"id":"h","error":{"code":-2,"message":"invalid tool.respond params"}})");
    EXPECT_EQ(tool_update(broker, tool_request("tool.update", params)).to_line(),
              R"({"id":"h","error":{"code":-2,"message":"invalid tool.update params"}})");
  }
}

// A host tool over the server's own broker, executed by a waiting thread:
// each of the host's answers below must reach it or the test hangs.
TEST(ToolRpcBroker, BridgeToolWakesOnEachAnswerOfTheHost) {
  auto [tx, rx] = protocol::LineChannel::make();
  auto broker = std::make_shared<ToolRpcBroker>(tx);
  auto tool = vantorel::agent::build_bridge_rpc_tool(Json{{"name", "host_echo"}}, std::string("r1"),
                                                     broker);
  ASSERT_TRUE(tool);
  // execute() reports progress on its own thread; the channel carries it to the test thread, which
  // can wait for it with a time limit.
  auto [ptx, progress_rx] = base::Channel<ToolResult>::make();
  auto call = std::async(std::launch::async, [&, sink = ptx] {
    return tool->execute(Json{{"x", 1}}, base::CancellationToken(), [sink](ToolResult partial) { sink.send(partial); });
  });
  // Reading this event first is needed for the order: it shows that the call is registered as
  // "toolrpc-1", so the update below can't arrive too early. The event's id is the "r1" given to
  // the tool.
  EXPECT_EQ(rx.receive_for(10s),
            R"({"data":{"name":"host_echo","params":{"x":1},"request_id":"toolrpc-1"},"event":"tool.execute","id":"r1"})");
  auto update = tool_request("tool.update", R"({"request_id":"toolrpc-1","result":{"content":[]}})");
  EXPECT_EQ(tool_update(*broker, update).to_line(), R"({"id":"h","result":"ok"})");
  EXPECT_TRUE(progress_rx.receive_for(10s).has_value());
  auto respond = tool_request("tool.respond",
                              R"({"request_id":"toolrpc-1","result":{"content":[{"type":"text","text":"pong"}]}})");
  EXPECT_EQ(tool_respond(*broker, respond).to_line(), R"({"id":"h","result":"ok"})");
  // get() has no time limit of its own, so readiness is checked before it.
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(call.get(), ToolResult::text("pong"));

  // A cancelled run tells the host and leaves nothing pending.
  base::CancellationToken cancel;
  auto cancelled = std::async(std::launch::async, [&] { return tool->execute(Json::object(), cancel); });
  // Waiting for the second call's event makes sure the cancel hits a call that is already waiting
  // for the host, not one that has yet to begin.
  EXPECT_TRUE(rx.receive_for(10s)->find("toolrpc-2") != std::string::npos);
  cancel.cancel();
  ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(cancelled.get(), ToolResult::error("Tool execution cancelled"));
  EXPECT_EQ(rx.receive_for(10s), R"({"data":{"request_id":"toolrpc-2"},"event":"tool.cancel","id":"r1"})");
  // False means there was nothing left to remove: the cancelled call had already taken itself out
  // of the broker.
  EXPECT_FALSE(broker->forget("toolrpc-2"));
}

}  // namespace
}  // namespace vantorel::core::handler
