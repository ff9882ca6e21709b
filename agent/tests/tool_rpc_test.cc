// The tool-RPC broker on its own: call ids, completion, progress, and copies
// that share one set of pending calls.

#include "agent/tool_rpc.h"

#include <gtest/gtest.h>

namespace vantorel::agent {
namespace {

using namespace std::chrono_literals;

TEST(ToolRpcBroker, CopiesShareTheCallsAndTheCounter) {
  auto [tx, rx] = protocol::LineChannel::make();
  ToolRpcBroker broker(tx);
  ToolRpcBroker copy = broker;
  auto first = broker.begin_call();
  auto second = copy.begin_call();
  EXPECT_EQ(first.id, "toolrpc-1");
  EXPECT_EQ(second.id, "toolrpc-2");

  EXPECT_TRUE(copy.update(first.id, ToolResult::text("half")));
  EXPECT_EQ(first.progress.receive_for(1s), ToolResult::text("half"));
  EXPECT_TRUE(copy.respond(first.id, ToolResult::text("done")));
  EXPECT_EQ(first.completion.receive_for(1s), ToolResult::text("done"));
  EXPECT_FALSE(broker.respond(first.id, ToolResult::text("again")));  // completed once
  EXPECT_FALSE(broker.update(first.id, ToolResult::text("late")));

  EXPECT_TRUE(broker.forget(second.id));
  EXPECT_FALSE(copy.forget(second.id));
  // A waiter that has gone drops the result; the call still counts as answered.
  auto third = broker.begin_call();
  { auto gone = std::move(third.completion); }
  EXPECT_TRUE(broker.respond(third.id, ToolResult::text("nobody listens")));
  // The calls' lines go through the sender the broker was made with.
  EXPECT_TRUE(broker.outbound().send("line"));
  EXPECT_EQ(rx.try_receive(), "line");
}

}  // namespace
}  // namespace vantorel::agent
