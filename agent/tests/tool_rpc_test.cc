// The tool-RPC broker on its own: call ids, completion, progress, and copies
// that share one set of pending calls.

#include "agent/tool_rpc.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vantorel::agent {
namespace {

// What the broker handed to one call's handlers, in order.
struct Seen {
  std::vector<ToolResult> progress;
  std::vector<ToolResult> results;
};

ToolRpcCalls::Handlers recording(const std::shared_ptr<Seen>& seen) {
  ToolRpcCalls::Handlers handlers;
  handlers.on_progress = [seen](ToolResult r) { seen->progress.push_back(std::move(r)); };
  handlers.on_result = [seen](ToolResult r) { seen->results.push_back(std::move(r)); };
  return handlers;
}

TEST(ToolRpcBroker, CopiesShareTheCallsAndTheCounter) {
  auto [tx, rx] = protocol::LineChannel::make();
  ToolRpcBroker broker(tx);
  ToolRpcBroker copy = broker;
  auto first_seen = std::make_shared<Seen>();
  auto second_seen = std::make_shared<Seen>();
  auto first = broker.begin_call(recording(first_seen));
  auto second = copy.begin_call(recording(second_seen));
  EXPECT_EQ(first, "toolrpc-1");
  EXPECT_EQ(second, "toolrpc-2");

  // Handed over on the answering thread, before the answer returns.
  EXPECT_TRUE(copy.update(first, ToolResult::text("half")));
  EXPECT_EQ(first_seen->progress, std::vector<ToolResult>{ToolResult::text("half")});
  EXPECT_TRUE(copy.respond(first, ToolResult::text("done")));
  EXPECT_EQ(first_seen->results, std::vector<ToolResult>{ToolResult::text("done")});
  EXPECT_FALSE(broker.respond(first, ToolResult::text("again")));  // completed once
  EXPECT_FALSE(broker.update(first, ToolResult::text("late")));
  EXPECT_EQ(first_seen->results.size(), 1u);
  EXPECT_EQ(first_seen->progress.size(), 1u);

  // A forgotten call is ended by whoever forgot it, never by the broker.
  EXPECT_TRUE(broker.forget(second));
  EXPECT_FALSE(copy.forget(second));
  EXPECT_TRUE(second_seen->results.empty());
  // A call without a progress handler drops its reports.
  ToolRpcCalls::Handlers quiet;
  auto quiet_seen = std::make_shared<Seen>();
  quiet.on_result = [quiet_seen](ToolResult r) { quiet_seen->results.push_back(std::move(r)); };
  auto third = broker.begin_call(std::move(quiet));
  EXPECT_TRUE(broker.update(third, ToolResult::text("nobody listens")));
  EXPECT_TRUE(broker.respond(third, ToolResult::text("ok")));
  EXPECT_EQ(quiet_seen->results, std::vector<ToolResult>{ToolResult::text("ok")});
  // The calls' lines go through the sender the broker was made with.
  EXPECT_TRUE(broker.outbound().send("line"));
  EXPECT_EQ(rx.try_receive(), "line");
}

// The broker going away ends every call still pending, once.
TEST(ToolRpcBroker, BrokerGoneClosesThePendingCalls) {
  auto [tx, rx] = protocol::LineChannel::make();
  auto seen = std::make_shared<Seen>();
  {
    ToolRpcBroker broker(tx);
    broker.begin_call(recording(seen));
    auto answered = broker.begin_call(recording(seen));
    EXPECT_TRUE(broker.respond(answered, ToolResult::text("a")));
  }
  EXPECT_EQ(seen->results,
            (std::vector<ToolResult>{ToolResult::text("a"), ToolResult::error("tool RPC response channel closed")}));
}

}  // namespace
}  // namespace vantorel::agent
