/*
 * Checks tools whose calls are carried out by a host at the other end of a line-based channel, and
 * how the declarations behind such tools are read. The fixture joins an in-memory broker to a
 * channel, and the tests play the host: they read the JSON line a call sends, then use its request
 * id to report progress, answer or drop the call. The id in a line comes from registering the
 * call, so once a test has read the line, the call is known to be pending. The declaration tests
 * need no broker.
 */
#include "agent/bridge_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "base/channel.h"
#include "base/json.h"

namespace vantorel::agent {
namespace {

using base::Json;
using tools::types::ToolResult;

// A broker as the request handling keeps it: pending entries holding the
// call's handlers, which run outside the lock. Lines go to a captured output
// channel.
class TestBroker final : public ToolRpcCalls {
 public:
  explicit TestBroker(base::Channel<std::string>::Sender out) : out_(std::move(out)) {}

  std::string begin_call(Handlers handlers) const override {
    // The atomic increment gives concurrent callers distinct ids without the lock; the first call
    // on a new broker gets "toolrpc-1".
    std::string id = "toolrpc-" + std::to_string(++next_);
    std::lock_guard lock(mutex_);
    pending_.emplace(id, std::move(handlers));
    return id;
  }
  // Drops the handlers without running them. False means that an answer, an earlier forget or
  // drop_all got to the entry first.
  bool forget(const std::string& id) const override { return take(id).has_value(); }
  void send_line(std::string line) const override { out_.send(std::move(line)); }

  // The entry leaves the map before its handler runs, so a second answer for the same id finds
  // nothing and returns false. The handler may call back into the broker, since the mutex is free
  // by then.
  bool respond(const std::string& id, ToolResult result) const {
    auto entry = take(id);
    if (!entry) return false;
    entry->on_result(std::move(result));
    return true;
  }
  bool update(const std::string& id, ToolResult result) const {
    Handlers entry;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return false;
      // Copied, not moved out: the call stays pending for more updates and its final answer, and
      // the copy lets the callback run after the lock is released.
      entry = it->second;
    }
    // A call may have no progress handler; the update still returns true because the id was
    // pending.
    if (entry.on_progress) entry.on_progress(std::move(result));
    return true;
  }
  // The broker going away with calls pending.
  void drop_all() const {
    std::unordered_map<std::string, Handlers> all;
    {
      std::lock_guard lock(mutex_);
      // Swapping empties the map in one step under the lock, so a late respond for these ids
      // returns false while the handlers run unlocked.
      all.swap(pending_);
    }
    for (auto& [id, entry] : all) entry.on_result(ToolResult::error("tool RPC response channel closed"));
  }
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

 private:
  // Finds and erases under one lock, so when two threads race for an id, one gets the handlers and
  // the other gets nullopt. This is what makes a call end at most once.
  std::optional<Handlers> take(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return std::nullopt;
    Handlers entry = std::move(it->second);
    pending_.erase(it);
    return entry;
  }

  base::Channel<std::string>::Sender out_;
  // Mutable, like the mutex and map below, because the interface's methods are const.
  mutable std::atomic<std::uint64_t> next_{0};
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, Handlers> pending_;
};

struct BridgeFixture : ::testing::Test {
  BridgeFixture() {
    auto [tx, rx] = base::Channel<std::string>::make();
    lines = rx;
    broker = std::make_shared<TestBroker>(tx);
  }
  // The wait is bounded, so a line that never comes fails the caller's comparison with "<no line>"
  // instead of hanging the test.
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
  // execute blocks until the call ends, so it runs on a second thread while this one plays the
  // host.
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
  // A zero wait only polls: timeout means the call is still running after its progress report.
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
  // The execute line has been read by now, so the call is registered and announced before the
  // token fires.
  token.cancel();
  EXPECT_EQ(call.get(), ToolResult::error("Tool execution cancelled"));
  EXPECT_EQ(next_line(), R"({"data":{"request_id":"toolrpc-1"},"event":"tool.cancel","id":"r1"})");
  // False because the cancelled call took its entry out of the broker, so a late answer has no
  // handler to reach.
  EXPECT_FALSE(broker->respond("toolrpc-1", ToolResult::text("too late")));
}

TEST_F(BridgeFixture, BrokerGoneEndsTheWaitAndIdsCountPerBroker) {
  auto tool = build_bridge_rpc_tool(Json{{"name", "t"}}, std::nullopt, broker);
  auto first = std::async(std::launch::async, [&] { return tool->execute(Json::object()); });
  auto second = std::async(std::launch::async, [&] { return tool->execute(Json::object()); });
  std::vector<std::string> sent = {next_line(), next_line()};
  // The two threads race, so either line may come first. The texts differ only in the id's digit,
  // and sorting puts toolrpc-1 ahead of toolrpc-2.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent[0], R"({"data":{"name":"t","params":{},"request_id":"toolrpc-1"},"event":"tool.execute","id":null})");
  EXPECT_EQ(sent[1], R"({"data":{"name":"t","params":{},"request_id":"toolrpc-2"},"event":"tool.execute","id":null})");
  // Both lines must be read before this: a call registered after the drop would wait for an answer
  // nobody sends.
  broker->drop_all();
  EXPECT_EQ(first.get(), ToolResult::error("tool RPC response channel closed"));
  EXPECT_EQ(second.get(), ToolResult::error("tool RPC response channel closed"));
}

TEST_F(BridgeFixture, AlreadyCancelledRunStillAnnouncesThenCancels) {
  auto tool = echo_tool();
  base::CancellationToken token;
  token.cancel();
  // Runs on the test's own thread: the token is already cancelled, so the wait ends without a
  // host, and both lines stay in the channel to be read afterwards.
  EXPECT_EQ(tool->execute(Json::object(), token), ToolResult::error("Tool execution cancelled"));
  EXPECT_NE(next_line().find("\"tool.execute\""), std::string::npos);
  EXPECT_EQ(next_line(), R"({"data":{"request_id":"toolrpc-1"},"event":"tool.cancel","id":"r1"})");
}

// Started rather than executed, a call holds no thread: "tool.execute" is
// out when start returns, and the answer ends the call on the answering
// thread. A cancellation after the answer does nothing.
TEST_F(BridgeFixture, StartedCallsWaitWithoutAThreadAndEndOnce) {
  auto tool = echo_tool();
  ASSERT_TRUE(tool->runs_elsewhere());
  base::CancellationToken token;
  // One list per call, sized up front so the references stay valid. A call that ended twice would
  // show as an extra entry.
  std::vector<std::vector<ToolResult>> ends(40);
  std::vector<std::vector<ToolResult>> reports(40);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    tool->start(
        Json{{"i", i}}, token, [&reports, i](ToolResult r) { reports[i].push_back(std::move(r)); },
        [&ends, i](ToolResult r) { ends[i].push_back(std::move(r)); });
  }
  for (int i = 1; i <= 40; ++i) {
    EXPECT_EQ(next_line(), R"({"data":{"name":"host_echo","params":{"i":)" + std::to_string(i - 1) +
                               R"(},"request_id":"toolrpc-)" + std::to_string(i) + R"("},"event":"tool.execute","id":"r1"})");
  }
  // Answers go in reverse order to show that they are matched by id: toolrpc-40 is answered first,
  // and "r40" must land in slot 39.
  for (int i = 40; i >= 1; --i) {
    const std::string id = "toolrpc-" + std::to_string(i);
    ASSERT_TRUE(broker->update(id, ToolResult::text("p" + std::to_string(i))));
    ASSERT_TRUE(broker->respond(id, ToolResult::text("r" + std::to_string(i))));
  }
  token.cancel();
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i], std::vector<ToolResult>{ToolResult::text("r" + std::to_string(i + 1))});
    EXPECT_EQ(reports[i], std::vector<ToolResult>{ToolResult::text("p" + std::to_string(i + 1))});
  }
  EXPECT_EQ(broker->pending(), 0u);
  EXPECT_FALSE(lines.try_receive().has_value());  // no "tool.cancel"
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

  // With both schema members given, "input_schema" wins over "parameters". Entries that aren't
  // strings are skipped, so ["a", 1, "b"] reads as a and b, and an empty name or snippet is kept
  // as given.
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

  // A null "input_schema" still counts as given, so "parameters" is not used in its place. Other
  // members of the wrong kind read as absent, and guidelines without a single string give nullopt,
  // not an empty list.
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
  // A declaration must be an object with a string "name"; these inputs each break one of those two
  // conditions.
  for (const char* text : {R"({"name": 1})", R"({"description": "d"})", R"("name")", R"(["name"])", "null"}) {
    EXPECT_EQ(read_tool_declaration(Json::parse(text)), std::nullopt) << text;
  }
}

TEST(ToolDeclarations, BuiltToolAnswersTheInterface) {
  // The null broker is enough here because the tool is only asked about itself and never run.
  auto tool = build_bridge_rpc_tool(
      Json::parse(R"({"name": "n", "description": "d", "tags": ["t"], "prompt_snippet": "s", "deferred": true})"),
      std::nullopt, nullptr);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->name(), "n");
  EXPECT_EQ(tool->description(), "d");
  EXPECT_TRUE(tool->deferred());
  EXPECT_EQ(tool->tags(), (std::vector<std::string_view>{"t"}));
  EXPECT_EQ(tool->prompt_snippet(), std::optional<std::string_view>("s"));
  // A declaration that can't be read gives a null tool, so callers must check the pointer.
  EXPECT_EQ(build_bridge_rpc_tool(Json{{"name", 2}}, std::nullopt, nullptr), nullptr);
}

}  // namespace
}  // namespace vantorel::agent
