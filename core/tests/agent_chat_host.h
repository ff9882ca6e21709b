#pragma once
// The host of the agent chat tests: the real binary over pipes, a scripted
// model provider on loopback speaking real event streams, sessions and hooks
// in a temporary home. The proxy variables point at a closed port with
// loopback exempted, so nothing can leave the machine. Test programs only.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "session/store.h"
#include "testing/machine.h"
#include "testing/sandbox.h"
#include "testing/scripted_http_server.h"
#include "testing/temp_dir.h"

namespace vantorel::core::agent_chat_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ai::types::Message;
using base::Json;
using testing::ScriptedResponse;
using testing::Step;

// A reply of text chunks, or one calling a tool, each with usage; the server
// renders it in the wire format of the request's path.
inline testing::ProviderTurn text_turn(std::vector<std::string> text) {
  testing::ProviderTurn turn;
  turn.text = std::move(text);
  turn.usage = testing::TurnUsage{7, 3};
  return turn;
}
inline testing::ProviderTurn calling(testing::TurnToolCall call) {
  testing::ProviderTurn turn;
  turn.tool_calls.push_back(std::move(call));
  turn.usage = testing::TurnUsage{7, 3};
  return turn;
}

// A stored conversation long enough that a run in a window of 10000 tokens
// compacts it after its first turn (and "agent.compact" compacts it).
inline std::vector<Message> compactable_history() {
  std::vector<Message> history;
  for (int i = 0; i < 10; ++i) {
    history.push_back(Message::user("question " + std::to_string(i) + " " + std::string(4500, 'q')));
    history.push_back(Message::assistant({ai::types::ContentBlock::text(std::string(4500, 'a'))}));
  }
  return history;
}

// One stdio process of the sandbox per test, and the lines a chat writes.
class AgentChat : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ws());
    host_ = box_.start(host_env());
    ASSERT_TRUE(host_);
  }
  static testing::EnvChanges host_env() {
    return {{"HTTP_PROXY", "http://127.0.0.1:9"},
            {"http_proxy", "http://127.0.0.1:9"},
            {"HTTPS_PROXY", "http://127.0.0.1:9"},
            {"https_proxy", "http://127.0.0.1:9"},
            {"ALL_PROXY", "http://127.0.0.1:9"},
            {"NO_PROXY", "127.0.0.1"},
            {"no_proxy", "127.0.0.1"},
            {"SHELL", "/bin/sh"}};
  }
  void TearDown() override {
    if (host_) host_->finish();
  }

  fs::path ws() const { return tmp_.path() / "ws"; }
  fs::path sessions() const { return tmp_.path() / "s"; }
  session::SessionStore store() const {
    return session::SessionStore(sessions(), std::nullopt, session::StoreOptions{vantorel::testing::machine_with()});
  }

  Json params(const std::string& provider_type = "openai") const {
    std::string base_url = server_.base_url() + "/v1";
    return {{"message", "hi"},    {"api_key", "k"},       {"provider_type", provider_type},
            {"model", "m"},       {"base_url", base_url}, {"sessions_dir", sessions().string()},
            {"session_id", "s1"}, {"cwd", ws().string()}};
  }
  static std::string line(const std::string& id, const std::string& method, const Json& params) {
    return base::dump(Json{{"id", id}, {"method", method}, {"params", params}});
  }

  void send(const std::string& text) { ASSERT_TRUE(host_->send(text)); }
  std::optional<std::string> next(std::chrono::milliseconds timeout = 10s) { return host_->child().read_line(timeout); }
  // Lines until `pred` holds for one (included); empty optional member on
  // time-out.
  template <class Pred>
  std::vector<std::string> read_until(Pred pred, std::chrono::milliseconds timeout = 10s) {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      auto l = next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!l) break;
      lines.push_back(*l);
      if (pred(Json::parse(*l))) return lines;
    }
    ADD_FAILURE() << "no closing line; read:\n" << testing::last_line(join(lines));
    return lines;
  }
  static std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  // Every line until request `id` ends: its "done" / "error" event, its
  // error response, or with `start` its final response.
  std::vector<std::string> finish_request(const std::string& id, bool start = false) {
    return read_until([&](const Json& j) {
      if (j.value("id", Json()) != id) return false;
      if (j.contains("error") && !j.contains("event")) return true;
      if (start) return j.contains("result");
      return j.value("event", "") == "done" || j.value("event", "") == "error";
    });
  }
  std::vector<std::string> chat(const Json& p, const std::string& method = "agent.chat") {
    send(line("r1", method, p));
    return finish_request("r1", method == "agent.start");
  }
  static std::vector<std::string> event_names(const std::vector<std::string>& lines, const std::string& id = "r1") {
    std::vector<std::string> names;
    for (const auto& l : lines) {
      Json j = Json::parse(l);
      if (j.value("id", Json()) == id && j.contains("event")) names.push_back(j["event"]);
    }
    return names;
  }
  static std::optional<Json> find_event(const std::vector<std::string>& lines, const std::string& name) {
    for (const auto& l : lines) {
      Json j = Json::parse(l);
      if (j.value("event", "") == name) return j;
    }
    return std::nullopt;
  }
  Json request_body(std::size_t index) {
    auto requests = server_.requests();
    EXPECT_GT(requests.size(), index);
    if (requests.size() <= index) return Json();
    return Json::parse(requests[index].body);
  }
  // Trusts a hooks file in the user's directory through the host itself.
  void trust_hooks(const Json& hooks_file) {
    fs::create_directories(box_.user_dir());
    std::ofstream(box_.user_dir() / "hooks.json") << base::dump(hooks_file);
    auto listed = host_->request(line("l", "hooks.list", Json::object()));
    ASSERT_TRUE(listed);
    const Json hooks = Json::parse(*listed)["result"]["hooks"];
    ASSERT_FALSE(hooks.empty()) << *listed;
    for (const auto& hook : hooks) {
      auto trusted =
          host_->request(line("t", "hooks.trust", Json{{"key", hook["key"]}, {"current_hash", hook["current_hash"]}}));
      ASSERT_TRUE(trusted && trusted->find("\"ok\":true") != std::string::npos) << trusted.value_or("");
    }
  }
  static Json command_hook(const std::string& event, const std::string& command) {
    Json handler = {{"type", "command"}, {"command", command}};
    Json group = {{"hooks", Json::array({handler})}};
    Json events = Json::object();
    events[event] = Json::array({group});
    return Json{{"hooks", events}};
  }

  testing::Sandbox box_;
  testing::TempDir tmp_;
  testing::ScriptedHttpServer server_;
  std::unique_ptr<testing::StdioHost> host_;
};

// The "done" line of request "r1" whose run in session "s1" completed.
inline constexpr std::string_view kCompletedDone =
    R"({"data":{"end_reason":"completed","session_id":"s1"},"event":"done","id":"r1"})";

// The events of a run whose reply is two text pieces.
inline const std::vector<std::string> kTextReplyEvents = {"agent_start", "turn_start",       "text_delta",
                                                          "text_delta",  "message_complete", "usage",
                                                          "turn_end",    "agent_end",        "done"};

}  // namespace vantorel::core::agent_chat_test
