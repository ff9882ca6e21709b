// A run whose first turn is finished (a tool call that changed a file, and
// its result) and whose next model call fails keeps that turn: the session
// holds the prompt, the call and its result, the final response of
// "agent.start" lists them, and the closing lines still say "error" with the
// model call's failure. Every way the call can fail, in each provider's
// format, for "agent.chat" and "agent.start", with and without a compaction
// in the run; beside it, a run whose first call fails keeps only its prompt.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/tests/agent_chat_host.h"

namespace vantorel::core::agent_chat_test {
namespace {

class FailedModelCall : public AgentChat {};

// A stream cut off part way: a length is promised and the connection closes
// after the first text piece, so the client has read that piece (it goes to
// the host) before it meets the end.
ScriptedResponse dropped_stream() {
  ScriptedResponse response;
  response.render = [](const testing::RecordedRequest& request) {
    std::vector<Step> steps = testing::render_turn(text_turn({"par", "tial"}), *testing::turn_format_for_path(request.path));
    std::vector<Step> cut{Step::send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n")};
    for (std::size_t i = 1; i < steps.size(); ++i) {
      cut.push_back(steps[i]);
      if (steps[i].bytes.find("par") != std::string::npos) break;
    }
    cut.push_back(Step::close());
    return cut;
  };
  return response;
}

// The service's error body, in its own shape, for a 500 that asks for a
// retry at once.
ScriptedResponse server_error(const std::string& provider) {
  std::string body;
  if (provider == "anthropic") {
    body = R"({"type":"error","error":{"type":"api_error","message":"boom"}})";
  } else if (provider == "google") {
    body = R"({"error":{"code":500,"message":"boom","status":"INTERNAL"}})";
  } else {
    body = R"({"error":{"message":"boom","type":"server_error","param":null,"code":null}})";
  }
  return testing::plain_response(500, body, {{"Content-Type", "application/json"}, {"retry-after-ms", "1"}});
}

ScriptedResponse refusal() {
  testing::ProviderTurn turn = text_turn({"I will not"});
  turn.stop_reason = "refusal";
  return testing::turn_response(std::move(turn));
}

// How the model call after the first turn fails: the responses it takes
// (each retry takes the next) and what the error says.
struct Road {
  std::string name;
  std::function<std::vector<ScriptedResponse>(const std::string& provider)> responses;
  std::function<std::vector<std::string>(const std::string& provider)> error_holds;
};

const std::vector<Road>& roads() {
  static const std::vector<Road> kRoads = {
      {"an HTTP 500 after its retries",
       [](const std::string& p) { return std::vector<ScriptedResponse>(4, server_error(p)); },
       [](const std::string&) { return std::vector<std::string>{"HTTP 500", "boom"}; }},
      {"a stream dropped part way", [](const std::string&) { return std::vector<ScriptedResponse>{dropped_stream()}; },
       [](const std::string&) { return std::vector<std::string>{}; }},
      {"a provider's refusal", [](const std::string&) { return std::vector<ScriptedResponse>{refusal()}; },
       [](const std::string& p) {
         if (p == "anthropic") return std::vector<std::string>{"stop_reason refusal"};
         if (p == "google") return std::vector<std::string>{"finishReason SAFETY"};
         return std::vector<std::string>{"finish_reason content_filter"};
       }},
  };
  return kRoads;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(FailedModelCall, ARunKeepsTheTurnItFinishedBeforeItsModelCallFailed) {
  int n = 0;
  for (const std::string provider : {"openai", "anthropic", "google"}) {
    for (const Road& road : roads()) {
      for (const std::string method : {"agent.chat", "agent.start"}) {
        for (const bool compacted : {false, true}) {
          const std::string session = "s" + std::to_string(++n);
          SCOPED_TRACE(provider + ", " + road.name + ", " + method + (compacted ? ", compacted" : ""));
          const std::size_t before = compacted ? compactable_history().size() : 0;
          if (compacted) {
            ASSERT_TRUE(store().append_all(session, compactable_history()));
          }
          const std::string file = "note" + std::to_string(n) + ".txt";
          server_.enqueue(testing::turn_response(
              calling({"c1", "write", {R"({"file_path":")" + file + R"(","content":"written"})"}})));
          if (compacted) server_.enqueue(testing::turn_response(text_turn({"SUMMARY"})));
          const std::vector<ScriptedResponse> failing = road.responses(provider);
          for (const ScriptedResponse& response : failing) server_.enqueue(response);
          const std::size_t asked = server_.requests().size();

          Json p = params(provider);
          p["session_id"] = session;
          if (compacted) p["context_window"] = 10000;
          const std::vector<std::string> lines = chat(p, method);
          EXPECT_EQ(server_.requests().size() - asked, 1 + (compacted ? 1 : 0) + failing.size());

          // The closing lines say "error" with the model call's failure.
          const auto end = find_event(lines, "agent_end");
          const auto error = find_event(lines, "error");
          ASSERT_TRUE(end && error) << join(lines);
          EXPECT_EQ(end->at("data").at("reason"), "error");
          ASSERT_TRUE(end->at("data").at("error").is_string()) << *end;
          const std::string text = end->at("data").at("error");
          for (const std::string& part : road.error_holds(provider)) {
            EXPECT_NE(text.find(part), std::string::npos) << text;
          }
          EXPECT_EQ(error->at("data"), (Json{{"message", text}, {"session_id", session}}));
          EXPECT_EQ(find_event(lines, "done"), std::nullopt);
          EXPECT_EQ(find_event(lines, "compaction").has_value(), compacted) << join(lines);

          // The file the turn wrote, and the turn itself, are kept; the
          // reply that failed is not.
          EXPECT_EQ(file_text(ws() / file), "written");
          auto loaded = host_->request(
              line("l", "session.load", Json{{"session_id", session}, {"sessions_dir", sessions().string()}}));
          ASSERT_TRUE(loaded);
          const Json stored = Json::parse(*loaded)["result"]["messages"];
          ASSERT_EQ(stored.size(), before + 3) << *loaded;
          EXPECT_EQ(stored[before], Json(Message::user("hi")));
          EXPECT_EQ(stored[before + 1]["role"], "assistant");
          EXPECT_EQ(stored[before + 1]["content"][0]["type"], "tool_use");
          EXPECT_EQ(stored[before + 1]["content"][0]["name"], "write");
          EXPECT_EQ(stored[before + 2]["role"], "user");
          EXPECT_EQ(stored[before + 2]["content"][0]["type"], "tool_result");
          EXPECT_EQ(stored[before + 2]["content"][0]["tool_use_id"], stored[before + 1]["content"][0]["id"]);
          auto record = store().load_compaction(session);
          ASSERT_TRUE(record);
          EXPECT_EQ(record->has_value(), compacted);
          if (compacted && *record) {
            EXPECT_EQ((*record)->summary, "SUMMARY");
          }

          if (method == "agent.start") {
            const Json result = Json::parse(lines.back())["result"];
            EXPECT_EQ(result["end_reason"], "error");
            EXPECT_EQ(result["error"], text);
            EXPECT_EQ(result["session_id"], session);
            // The conversation as the run left it: all of it, or the
            // summary's kept part, each time ending with the finished turn.
            const Json& listed = result["messages"];
            if (!compacted) {
              EXPECT_EQ(listed, stored);
            } else {
              ASSERT_GE(listed.size(), 3u);
              EXPECT_LT(listed.size(), stored.size());
              EXPECT_EQ(listed[listed.size() - 1], stored[before + 2]);
              EXPECT_EQ(listed[listed.size() - 2], stored[before + 1]);
            }
          }
        }
      }
    }
  }
}

// Its opposite: a run whose first model call fails finished nothing, and
// keeps only its prompt; "agent.start" lists no conversation.
TEST_F(FailedModelCall, ARunWhoseFirstCallFailsKeepsOnlyItsPrompt) {
  for (const std::string method : {"agent.chat", "agent.start"}) {
    SCOPED_TRACE(method);
    const std::string session = "first-" + method;
    for (int i = 0; i < 4; ++i) server_.enqueue(server_error("openai"));
    Json p = params();
    p["session_id"] = session;
    const std::vector<std::string> lines = chat(p, method);
    ASSERT_TRUE(find_event(lines, "error")) << join(lines);
    auto stored = store().load(session);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, std::vector<Message>{Message::user("hi")});
    if (method == "agent.start") {
      const Json result = Json::parse(lines.back())["result"];
      EXPECT_EQ(result["end_reason"], "error");
      EXPECT_EQ(result["messages"], Json::array());
    }
  }
}

}  // namespace
}  // namespace vantorel::core::agent_chat_test
