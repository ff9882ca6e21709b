#include "agent/bridge_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "base/json.h"

namespace vantorel::agent {
namespace {

using base::Json;
using tools::types::ToolResult;

// A broker as the request handling keeps it: pending entries holding the
// senders and the call's wake-up, which every change bumps (the entry's
// destruction included). Lines go to a captured output channel.
class TestBroker final : public ToolRpcCalls {
 public:
  struct Pending {
    Pending(base::OneShot<ToolResult>::Sender c, base::Channel<ToolResult>::Sender p, base::Watch<std::uint64_t> w)
        : completion(std::move(c)), progress(std::move(p)), wake(std::move(w)) {}
    // A moved-from entry has no wake-up left to bump.
    Pending(Pending&& o) noexcept
        : completion(std::move(o.completion)), progress(std::move(o.progress)), wake(std::exchange(o.wake, {})) {}
    ~Pending() {
      completion = {};  // closed before the waiter looks again
      if (wake) wake->set(0);
    }
    base::OneShot<ToolResult>::Sender completion;
    base::Channel<ToolResult>::Sender progress;
    std::optional<base::Watch<std::uint64_t>> wake;
  };

  explicit TestBroker(base::Channel<std::string>::Sender out) : out_(std::move(out)) {}

  Call begin_call() const override {
    auto [completion_tx, completion_rx] = base::OneShot<ToolResult>::make();
    auto [progress_tx, progress_rx] = base::Channel<ToolResult>::make();
    Call call{"toolrpc-" + std::to_string(++next_), std::move(completion_rx), std::move(progress_rx)};
    std::lock_guard lock(mutex_);
    pending_.try_emplace(call.id, Pending{std::move(completion_tx), std::move(progress_tx), call.wake});
    return call;
  }
  bool forget(const std::string& id) const override {
    std::lock_guard lock(mutex_);
    return pending_.erase(id) > 0;
  }
  void send_line(std::string line) const override { out_.send(std::move(line)); }

  bool respond(const std::string& id, ToolResult result) const {
    std::optional<Pending> entry;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return false;
      entry.emplace(std::move(it->second));
      pending_.erase(it);
    }
    entry->completion.send(std::move(result));
    entry.reset();  // the entry's end wakes the waiter
    return true;
  }
  bool update(const std::string& id, ToolResult result) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    it->second.progress.send(std::move(result));
    it->second.wake->set(0);
    return true;
  }
  // The broker going away with calls pending.
  void drop_all() const {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }

 private:
  base::Channel<std::string>::Sender out_;
  mutable std::atomic<std::uint64_t> next_{0};
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, Pending> pending_;
};

struct BridgeFixture : ::testing::Test {
  BridgeFixture() {
    auto [tx, rx] = base::Channel<std::string>::make();
    lines = rx;
    broker = std::make_shared<TestBroker>(tx);
  }
  std::string next_line() {
    auto line = lines.receive_for(std::chrono::seconds(10));
    return line ? *line : std::string("<no line>");
  }
  std::shared_ptr<const tools::types::Tool> echo_tool() {
    return build_bridge_rpc_tool(Json{{"name", "host_echo"}}, std::string("r1"), broker);
  }

  base::Channel<std::string>::Receiver lines;
  std::shared_ptr<TestBroker> broker;
};

TEST_F(BridgeFixture, CallSendsExecuteLineForwardsProgressAndReturnsTheAnswer) {
  auto tool = echo_tool();
  auto [ptx, progress_rx] = base::Channel<ToolResult>::make();
  auto call = std::async(std::launch::async, [&, sink = ptx] {
    return tool->execute(Json{{"x", 1}}, base::CancellationToken(), [sink](ToolResult partial) { sink.send(partial); });
  });

  EXPECT_EQ(next_line(),
            R"({"data":{"name":"host_echo","params":{"x":1},"request_id":"toolrpc-1"},"event":"tool.execute","id":"r1"})");
  // The update reaches the callback while the call still waits.
  ASSERT_TRUE(broker->update("toolrpc-1", ToolResult::text("half way")));
  auto partial = progress_rx.receive_for(std::chrono::seconds(10));
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(*partial, ToolResult::text("half way"));
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  ToolResult answer{{tools::types::ToolContent::text("done"), tools::types::ToolContent::text("twice")}, false};
  ASSERT_TRUE(broker->respond("toolrpc-1", answer));
  EXPECT_EQ(call.get(), answer);
  // The call is no longer pending.
  EXPECT_FALSE(broker->respond("toolrpc-1", ToolResult::text("again")));
  EXPECT_FALSE(broker->update("toolrpc-1", ToolResult::text("late")));
}

TEST_F(BridgeFixture, CancellationWhileWaitingSendsCancelLineAndForgetsTheCall) {
  auto tool = echo_tool();
  base::CancellationToken token;
  auto call = std::async(std::launch::async, [&] { return tool->execute(Json::object(), token); });
  EXPECT_EQ(next_line(),
            R"({"data":{"name":"host_echo","params":{},"request_id":"toolrpc-1"},"event":"tool.execute","id":"r1"})");
  token.cancel();
  EXPECT_EQ(call.get(), ToolResult::error("Tool execution cancelled"));
  EXPECT_EQ(next_line(), R"({"data":{"request_id":"toolrpc-1"},"event":"tool.cancel","id":"r1"})");
  EXPECT_FALSE(broker->respond("toolrpc-1", ToolResult::text("too late")));
}

TEST_F(BridgeFixture, BrokerGoneEndsTheWaitAndIdsCountPerBroker) {
  auto tool = build_bridge_rpc_tool(Json{{"name", "t"}}, std::nullopt, broker);
  auto first = std::async(std::launch::async, [&] { return tool->execute(Json::object()); });
  auto second = std::async(std::launch::async, [&] { return tool->execute(Json::object()); });
  std::vector<std::string> sent = {next_line(), next_line()};
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent[0], R"({"data":{"name":"t","params":{},"request_id":"toolrpc-1"},"event":"tool.execute","id":null})");
  EXPECT_EQ(sent[1], R"({"data":{"name":"t","params":{},"request_id":"toolrpc-2"},"event":"tool.execute","id":null})");
  broker->drop_all();
  EXPECT_EQ(first.get(), ToolResult::error("tool RPC response channel closed"));
  EXPECT_EQ(second.get(), ToolResult::error("tool RPC response channel closed"));
}

TEST_F(BridgeFixture, AlreadyCancelledRunStillAnnouncesThenCancels) {
  auto tool = echo_tool();
  base::CancellationToken token;
  token.cancel();
  EXPECT_EQ(tool->execute(Json::object(), token), ToolResult::error("Tool execution cancelled"));
  EXPECT_NE(next_line().find("\"tool.execute\""), std::string::npos);
  EXPECT_EQ(next_line(), R"({"data":{"request_id":"toolrpc-1"},"event":"tool.cancel","id":"r1"})");
}

TEST(ToolDeclarations, EntriesReadAsDeclared) {
  auto only_name = read_tool_declaration(Json{{"name", "n"}});
  ASSERT_TRUE(only_name);
  EXPECT_EQ(only_name->description, "");
  EXPECT_EQ(base::dump(only_name->parameters), R"({"properties":{},"type":"object"})");
  EXPECT_FALSE(only_name->deferred);
  EXPECT_TRUE(only_name->tags.empty());
  EXPECT_EQ(only_name->prompt_snippet, std::nullopt);
  EXPECT_EQ(only_name->prompt_guidelines, std::nullopt);

  auto full = read_tool_declaration(Json::parse(R"({
      "name": "", "description": "d", "input_schema": {"type": "string"}, "parameters": {"type": "number"},
      "deferred": true, "tags": ["a", 1, "b"], "prompt_snippet": "", "prompt_guidelines": ["g1", null, "g2"]})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->name, "");
  EXPECT_EQ(full->description, "d");
  EXPECT_EQ(full->parameters, Json({{"type", "string"}}));
  EXPECT_TRUE(full->deferred);
  EXPECT_EQ(full->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full->prompt_snippet, "");
  EXPECT_EQ(full->prompt_guidelines, (std::vector<std::string>{"g1", "g2"}));

  auto odd = read_tool_declaration(Json::parse(
      R"({"name": "x", "input_schema": null, "parameters": {"type": "number"}, "description": 3,
          "deferred": "yes", "tags": "a", "prompt_snippet": 1, "prompt_guidelines": [1, 2]})"));
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->parameters.is_null());
  EXPECT_EQ(odd->description, "");
  EXPECT_FALSE(odd->deferred);
  EXPECT_TRUE(odd->tags.empty());
  EXPECT_EQ(odd->prompt_snippet, std::nullopt);
  EXPECT_EQ(odd->prompt_guidelines, std::nullopt);

  EXPECT_EQ(read_tool_declaration(Json::parse(R"({"name": "p", "parameters": {"type": "number"}})"))->parameters,
            Json({{"type", "number"}}));
  for (const char* text : {R"({"name": 1})", R"({"description": "d"})", R"("name")", R"(["name"])", "null"}) {
    EXPECT_EQ(read_tool_declaration(Json::parse(text)), std::nullopt) << text;
  }
}

TEST(ToolDeclarations, BuiltToolAnswersTheInterface) {
  auto tool = build_bridge_rpc_tool(
      Json::parse(R"({"name": "n", "description": "d", "tags": ["t"], "prompt_snippet": "s", "deferred": true})"),
      std::nullopt, nullptr);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->name(), "n");
  EXPECT_EQ(tool->description(), "d");
  EXPECT_TRUE(tool->deferred());
  EXPECT_EQ(tool->tags(), (std::vector<std::string_view>{"t"}));
  EXPECT_EQ(tool->prompt_snippet(), std::optional<std::string_view>("s"));
  EXPECT_EQ(build_bridge_rpc_tool(Json{{"name", 2}}, std::nullopt, nullptr), nullptr);
}

}  // namespace
}  // namespace vantorel::agent
