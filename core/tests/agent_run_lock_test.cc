// A run (or a compaction) past its model's reply whose session lock another
// process takes meanwhile: its store waits for the lock through the run's
// token, so a Stop, the end of the input and SIGTERM each end it at once,
// with its "done" "aborted" (a compaction -3 "request cancelled") and
// nothing stored after it. Through the real binary, for every "agent." row
// that takes its session's lock.

#include <signal.h>

#include <cctype>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/router.h"
#include "core/tests/agent_chat_host.h"
#include "core/tests/held_locks.h"

namespace vantorel::core::agent_chat_test {
namespace {

// How the host ends a run whose store waits.
enum class Ending { kAgentCancel, kRequestCancel, kEndOfInput, kSigterm };

std::string ending_name(Ending ending) {
  switch (ending) {
    case Ending::kAgentCancel: return "AgentCancel";
    case Ending::kRequestCancel: return "RequestCancel";
    case Ending::kEndOfInput: return "EndOfInput";
    case Ending::kSigterm: return "Sigterm";
  }
  return "";
}

// The "agent." rows that store into their session.
std::vector<std::string> agent_rows_taking_locks() {
  std::vector<std::string> rows;
  for (const handler::MethodRow& row : handler::method_rows()) {
    if (row.handle == nullptr && row.locks != handler::Locks::kNone) rows.emplace_back(row.name);
  }
  return rows;
}

class StoreAfterTheReply : public AgentChat, public ::testing::WithParamInterface<std::tuple<std::string, Ending>> {
 protected:
  // A model reply held back until `gate` is released.
  static testing::ScriptedResponse held_reply(const std::shared_future<void>& gate, std::vector<std::string> text) {
    testing::ScriptedResponse reply = testing::turn_response(text_turn(std::move(text)));
    testing::ScriptedResponse held;
    held.render = [gate, reply](const testing::RecordedRequest& request) {
      gate.wait();
      return reply.render ? reply.render(request) : reply.steps;
    };
    return held;
  }
};

TEST_P(StoreAfterTheReply, IsEndedAtOnceWithNothingStoredAfterIt) {
  const auto& [method, ending] = GetParam();
  const bool compaction = method == "agent.compact";
  const std::string session_file = (sessions() / "s1.jsonl").string();
  if (compaction) {
    // Enough to summarise: eight messages of about 5000 tokens each.
    std::vector<Message> stored;
    for (int i = 0; i < 8; ++i) stored.push_back(Message::user(std::string(20000, static_cast<char>('a' + i))));
    ASSERT_TRUE(store().append_all("s1", stored));
  }
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  // Whatever happens, the server's thread is let go before it is stopped.
  struct Opener {
    std::promise<void>& open;
    bool done = false;
    void operator()() {
      if (!done) open.set_value();
      done = true;
    }
    ~Opener() { (*this)(); }
  } opener{open};
  server_.enqueue(held_reply(gate, {"the reply"}));

  Json run = params();
  if (compaction) run.erase("message");
  send(line("r1", method, run));
  ASSERT_TRUE(server_.wait_for_requests(1, 30s));
  const auto messages_before = store().load("s1");
  ASSERT_TRUE(messages_before);
  held_locks::HeldLock held(sessions() / "s1.jsonl");
  ASSERT_TRUE(held.held());
  opener();
  std::vector<std::string> lines;
  if (!compaction) {
    // The reply was shown: the run now goes to store it, and its closing
    // lines wait for that store.
    lines = read_until([](const Json& j) { return j.value("event", "") == "message_complete"; }, 30s);
  }

  const auto stopped = std::chrono::steady_clock::now();
  switch (ending) {
    case Ending::kAgentCancel: send(line("c", "agent.cancel", Json{{"target_id", "r1"}})); break;
    case Ending::kRequestCancel: send(line("c", "request.cancel", Json{{"target_id", "r1"}})); break;
    case Ending::kEndOfInput: host_->child().close_stdin(); break;
    case Ending::kSigterm: ASSERT_EQ(::kill(host_->child().pid(), SIGTERM), 0); break;
  }
  const bool start = method == "agent.start";
  auto rest = read_until(
      [&](const Json& j) {
        if (j.value("id", Json()) != "r1") return false;
        if (compaction || start) return (j.contains("error") || j.contains("result")) && !j.contains("event");
        return j.value("event", "") == "done";
      },
      30s);
  // At the end of the input a run is cancelled at once; a compaction, which
  // needs no host, is given the shut-down's 5 s first.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, compaction && ending == Ending::kEndOfInput ? 8s : 3s);
  ASSERT_FALSE(rest.empty());
  const Json last = Json::parse(rest.back());
  if (compaction) {
    EXPECT_EQ(last["error"], Json({{"code", -3}, {"message", "request cancelled"}})) << rest.back();
  } else {
    // No closing line says the reply was kept: "agent_end" and "done" say
    // "aborted", and the final response of "agent.start" lists only what
    // the run began with.
    auto agent_end = find_event(rest, "agent_end");
    ASSERT_TRUE(agent_end) << join(rest);
    EXPECT_EQ((*agent_end)["data"]["reason"], "aborted") << join(rest);
    auto done = find_event(rest, "done");
    ASSERT_TRUE(done) << join(rest);
    EXPECT_EQ((*done)["data"]["end_reason"], "aborted") << join(rest);
    if (start) {
      EXPECT_EQ(last["result"]["end_reason"], "aborted") << rest.back();
      const Json& listed = last["result"]["messages"];
      ASSERT_EQ(listed.size(), 1u) << rest.back();
      EXPECT_EQ(listed[0]["role"], "user") << rest.back();
    }
  }
  if (ending == Ending::kAgentCancel || ending == Ending::kRequestCancel) {
    bool acknowledged = false;
    for (const auto& l : rest) acknowledged = acknowledged || l == R"({"id":"c","result":"cancelled"})";
    EXPECT_TRUE(acknowledged) << join(rest);
    EXPECT_EQ(host_->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
  }
  if (ending == Ending::kEndOfInput) {
    EXPECT_EQ(host_->child().wait(10s), 0);
  }
  if (ending == Ending::kSigterm) {
    EXPECT_EQ(host_->child().wait(10s), 128 + SIGTERM);
  }

  // Nothing stored after the stop, even once the lock is free again.
  held.release();
  if (ending == Ending::kAgentCancel || ending == Ending::kRequestCancel) {
    EXPECT_EQ(host_->finish(), 0);
  }
  host_.reset();
  auto messages_after = store().load("s1");
  ASSERT_TRUE(messages_after);
  EXPECT_EQ(messages_after->size(), messages_before->size());
  auto record = store().load_compaction("s1");
  ASSERT_TRUE(record);
  EXPECT_FALSE(*record);
}

INSTANTIATE_TEST_SUITE_P(Rows, StoreAfterTheReply,
                         ::testing::Combine(::testing::ValuesIn(agent_rows_taking_locks()),
                                            ::testing::Values(Ending::kAgentCancel, Ending::kRequestCancel,
                                                              Ending::kEndOfInput, Ending::kSigterm)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, Ending>>& info) {
                           std::string name = std::get<0>(info.param) + "_" + ending_name(std::get<1>(info.param));
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace vantorel::core::agent_chat_test
