// Every request that waits on a peer is answered when the server ends,
// whatever it waits for: an "agent." request its model (a run's reply, a
// compaction's summary, which a Stop leaves to finish) or its session's
// lock, held by another process; a live Weixin call its gateway (a send,
// which a Stop leaves to finish). Through the real binary, for the router's
// own rows, with an id and without, at each signal the server ends on and
// at the end of its input: each request gets its cancelled ending once (a
// run "done" "aborted", any other -3 "request cancelled"), and no summary
// is stored.

#include <signal.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/router.h"
#include "core/tests/agent_chat_host.h"
#include "core/tests/held_locks.h"

namespace vantorel::core::agent_chat_test {
namespace {

// How the server is ended: 0 the end of its input, else the signal.
std::string ending_name(int signal) {
  switch (signal) {
    case SIGTERM: return "Sigterm";
    case SIGINT: return "Sigint";
    case SIGHUP: return "Sighup";
    case SIGQUIT: return "Sigquit";
    default: return "EndOfInput";
  }
}

class AgentRowsAtTheEnd : public AgentChat, public ::testing::WithParamInterface<int> {
 protected:
  // A model reply held back until `gate` is released.
  static ScriptedResponse held_reply(const std::shared_future<void>& gate) {
    ScriptedResponse reply = testing::turn_response(text_turn({"late"}));
    ScriptedResponse held;
    held.render = [gate, reply](const testing::RecordedRequest& request) {
      gate.wait();
      return reply.render ? reply.render(request) : reply.steps;
    };
    return held;
  }
};

// The "agent." rows: those the streaming road serves.
std::vector<const handler::MethodRow*> agent_rows() {
  std::vector<const handler::MethodRow*> rows;
  for (const handler::MethodRow& row : handler::method_rows()) {
    if (row.handle == nullptr) rows.push_back(&row);
  }
  return rows;
}

TEST_P(AgentRowsAtTheEnd, EveryRequestIsAnsweredOnceWithNothingStored) {
  const int signal = GetParam();
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  // The scripted server's threads are let go before it is stopped.
  struct Opener {
    std::promise<void>& open;
    ~Opener() { open.set_value(); }
  } opener{open};
  held_locks::HeldLock held(sessions() / "held.jsonl");
  ASSERT_TRUE(held.held());

  // Enough for a compaction to summarise: eight messages of about 5000
  // tokens each.
  std::vector<Message> long_history;
  for (int i = 0; i < 8; ++i) long_history.push_back(Message::user(std::string(20000, static_cast<char>('a' + i))));

  // What each request must end with, by id; those without an id by kind.
  std::map<std::string, bool> expected;  // id -> is a run
  std::size_t runs_without_id = 0;
  std::size_t others_without_id = 0;
  std::size_t in_model_call = 0;
  std::vector<std::string> compacted_sessions;
  int n = 0;
  for (const handler::MethodRow* row : agent_rows()) {
    const bool run = row->locks == handler::Locks::kRunSession;
    for (const bool with_id : {true, false}) {
      for (const bool parked : {false, true}) {
        const std::string name = std::string(row->name) + (parked ? "-parked-" : "-model-") + std::to_string(n++);
        const std::string session = parked ? "held" : name;
        Json p = params();
        p["session_id"] = session;
        if (!run) {
          p.erase("message");
          if (!parked) {
            ASSERT_TRUE(store().append_all(session, long_history));
            compacted_sessions.push_back(session);
          }
        }
        if (!parked) {
          server_.enqueue(held_reply(gate));
          ++in_model_call;
        }
        Json request = {{"method", row->name}, {"params", p}};
        if (with_id) {
          request["id"] = name;
          expected[name] = run;
        } else {
          ++(run ? runs_without_id : others_without_id);
        }
        send(base::dump(request));
      }
    }
  }
  ASSERT_TRUE(server_.wait_for_requests(in_model_call, 30s));
  // Read after every request: each one is in its model call or parked.
  ASSERT_EQ(host_->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");

  const auto ended = std::chrono::steady_clock::now();
  if (signal == 0) {
    host_->child().close_stdin();
  } else {
    ASSERT_EQ(::kill(host_->child().pid(), signal), 0);
  }
  std::vector<std::string> lines;
  while (auto l = next(30s)) lines.push_back(*l);
  EXPECT_EQ(host_->child().wait(10s), signal == 0 ? 0 : 128 + signal);
  // A signal ends every request at once; the end of the input gives those
  // that are no run 5 s first.
  EXPECT_LT(std::chrono::steady_clock::now() - ended, signal == 0 ? 9s : 4s);

  std::map<std::string, int> endings;
  std::size_t runs_ended_without_id = 0;
  std::size_t others_ended_without_id = 0;
  for (const std::string& l : lines) {
    const Json j = Json::parse(l);
    const Json id = j.value("id", Json());
    if (id.is_null()) {
      if (held_locks::ends_cancelled(l, id, true)) ++runs_ended_without_id;
      // An error response: a run's final response ("agent.start") is none.
      if (j.contains("error") && held_locks::ends_cancelled(l, id, false)) ++others_ended_without_id;
      continue;
    }
    auto it = expected.find(id.get<std::string>());
    if (it != expected.end() && held_locks::ends_cancelled(l, id, it->second)) ++endings[it->first];
  }
  for (const auto& [id, run] : expected) EXPECT_EQ(endings[id], 1) << id << "\n" << join(lines);
  EXPECT_EQ(runs_ended_without_id, runs_without_id) << join(lines);
  EXPECT_EQ(others_ended_without_id, others_without_id) << join(lines);

  host_.reset();
  for (const std::string& session : compacted_sessions) {
    auto record = store().load_compaction(session);
    ASSERT_TRUE(record) << session;
    EXPECT_FALSE(*record) << session;
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, AgentRowsAtTheEnd, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, 0),
                         [](const ::testing::TestParamInfo<int>& info) { return ending_name(info.param); });

// The rows of the live Weixin calls: long, and waiting on the gateway.
std::vector<const handler::MethodRow*> live_gateway_rows() {
  std::vector<const handler::MethodRow*> rows;
  for (const handler::MethodRow& row : handler::method_rows()) {
    const std::string_view name = row.name;
    if (row.lane == handler::Lane::kLong && name.starts_with("weixin.")) rows.push_back(&row);
  }
  return rows;
}

// What each live call needs beside the gateway to be posted.
Json live_call_params(std::string_view method, const std::string& base_url) {
  Json params = {{"config", {{"baseUrl", base_url + "/"}, {"token", "t"}}}};
  if (method == "weixin.poll-live-once") {
    params["state"] = {{"status", "connected"}, {"cursor", "c"}, {"timeout_ms", 60000}, {"consecutive_failures", 0}};
  } else if (method == "weixin.send-text-live") {
    params.update(Json{{"to", "u"}, {"text", "hello"}});
  } else if (method == "weixin.send-media-live") {
    params.update(Json{{"to", "u"}, {"item", {{"type", 2}}}});
  } else if (method == "weixin.get-upload-url-live") {
    params["upload"] = {{"filekey", "k"}};
  }
  return params;
}

class GatewayRowsAtTheEnd : public AgentChat, public ::testing::WithParamInterface<int> {};

TEST_P(GatewayRowsAtTheEnd, EveryCallHeldByTheGatewayIsAnsweredOnce) {
  const int signal = GetParam();
  for (const char* path : {"/ilink/bot/getupdates", "/ilink/bot/sendmessage", "/ilink/bot/getuploadurl"}) {
    server_.route("POST", path, ScriptedResponse({Step::hold_open()}));
  }
  std::map<std::string, int> endings;
  std::size_t without_id = 0;
  for (const handler::MethodRow* row : live_gateway_rows()) {
    for (const bool with_id : {true, false}) {
      Json request = {{"method", row->name}, {"params", live_call_params(row->name, server_.base_url())}};
      if (with_id) {
        request["id"] = std::string(row->name);
        endings[std::string(row->name)] = 0;
      } else {
        ++without_id;
      }
      send(base::dump(request));
    }
  }
  ASSERT_FALSE(endings.empty());
  ASSERT_TRUE(server_.wait_for_requests(2 * endings.size(), 30s));

  const auto ended = std::chrono::steady_clock::now();
  if (signal == 0) {
    host_->child().close_stdin();
  } else {
    ASSERT_EQ(::kill(host_->child().pid(), signal), 0);
  }
  std::vector<std::string> lines;
  while (auto l = next(30s)) lines.push_back(*l);
  EXPECT_EQ(host_->child().wait(10s), signal == 0 ? 0 : 128 + signal);
  EXPECT_LT(std::chrono::steady_clock::now() - ended, signal == 0 ? 9s : 4s);
  std::size_t ended_without_id = 0;
  for (const std::string& l : lines) {
    const Json id = Json::parse(l).value("id", Json());
    if (!held_locks::ends_cancelled(l, id, false)) continue;
    if (id.is_null()) {
      ++ended_without_id;
    } else {
      ++endings[id.get<std::string>()];
    }
  }
  for (const auto& [id, count] : endings) EXPECT_EQ(count, 1) << id << "\n" << join(lines);
  EXPECT_EQ(ended_without_id, without_id) << join(lines);
}

INSTANTIATE_TEST_SUITE_P(Endings, GatewayRowsAtTheEnd, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, 0),
                         [](const ::testing::TestParamInfo<int>& info) { return ending_name(info.param); });

}  // namespace
}  // namespace vantorel::core::agent_chat_test
