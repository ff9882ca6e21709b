// A model reply is held within a bound no model answers with: a service that
// streams one part of a reply without end (its text, its reasoning, a tool
// call's arguments, what goes back with the reasoning), a refused call's
// body without end or a body that is no event stream ends that run alone
// with an error naming the bound, in each provider's format, while the
// runtime runs under an address-space cap; a chat sent at the same time is
// answered, and so is the next request. Beside them, a long ordinary reply
// is kept whole.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/input_limits.h"
#include "base/json.h"
#include "core/tests/agent_chat_host.h"
#include "core/tests/process_limits.h"
#include "testing/proc.h"

namespace vantorel::core::agent_chat_test {
namespace {

// What the runtime may take beyond what it holds once started: a reply at
// its bound held a few times over, far from what an unbounded one takes.
constexpr std::size_t kHeadroomMib = 400;

// One event of a stream, repeated: 64 KiB pieces.
const std::string kPiece(64 * 1024, 'x');

std::string event(const std::string& name, const Json& data) {
  std::string text;
  if (!name.empty()) text += "event: " + name + "\n";
  return text + "data: " + base::dump(data) + "\n\n";
}

Json openai_chunk(Json delta) {
  return Json{{"id", "chatcmpl-1"},
              {"object", "chat.completion.chunk"},
              {"created", 0},
              {"model", "m"},
              {"choices", Json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", nullptr}}})}};
}
Json gemini_chunk(Json part) {
  return Json{{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({part})}}},
                                          {"index", 0}}})}};
}
std::string anthropic_start(const Json& block) {
  return event("message_start", {{"type", "message_start"},
                                 {"message",
                                  {{"id", "msg_1"},
                                   {"type", "message"},
                                   {"role", "assistant"},
                                   {"model", "m"},
                                   {"content", Json::array()},
                                   {"usage", {{"input_tokens", 1}, {"output_tokens", 0}}}}}}) +
         event("content_block_start", {{"type", "content_block_start"}, {"index", 0}, {"content_block", block}});
}
std::string anthropic_delta(const Json& delta) {
  return event("content_block_delta", {{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}});
}

// A response that sends `opening` once, then `repeated` until the client
// goes away.
ScriptedResponse endless(std::string opening, std::string repeated) {
  return ScriptedResponse({Step::send(std::move(opening)), Step::repeat(std::move(repeated))});
}

// An Anthropic stream: one block begun, then a delta of it without end.
ScriptedResponse anthropic_endless(const Json& block, const Json& delta) {
  return endless(testing::sse_head() + anthropic_start(block), anthropic_delta(delta));
}
// A chat-completions or Gemini stream: one chunk without end.
ScriptedResponse chunks_without_end(const Json& chunk) { return endless(testing::sse_head(), event("", chunk)); }

// A part of a reply, streamed without end in one provider's format, and
// what the error says.
struct Part {
  std::string name;
  std::function<ScriptedResponse(const std::string& provider)> response;
  std::string error;
};

std::vector<Part> parts() {
  const std::string bound = std::to_string(base::kMaxModelReplyBytes);
  const std::string kept = "model reply exceeded the limit of " + bound + " bytes";
  return {
      {"text",
       [](const std::string& p) {
         if (p == "anthropic") {
           return anthropic_endless({{"type", "text"}, {"text", ""}}, {{"type", "text_delta"}, {"text", kPiece}});
         }
         if (p == "google") return chunks_without_end(gemini_chunk({{"text", kPiece}}));
         return chunks_without_end(openai_chunk({{"content", kPiece}}));
       },
       kept},
      {"reasoning",
       [](const std::string& p) {
         if (p == "anthropic") {
           return anthropic_endless({{"type", "thinking"}, {"thinking", ""}},
                                    {{"type", "thinking_delta"}, {"thinking", kPiece}});
         }
         if (p == "google") return chunks_without_end(gemini_chunk({{"text", kPiece}, {"thought", true}}));
         return chunks_without_end(openai_chunk({{"reasoning_content", kPiece}}));
       },
       kept},
      {"a tool call's arguments",
       [](const std::string& p) {
         if (p == "anthropic") {
           return anthropic_endless({{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "ls"}, {"input", Json::object()}},
                                    {{"type", "input_json_delta"}, {"partial_json", kPiece}});
         }
         if (p == "google") {
           // The service sends each call's arguments whole: calls without end.
           return chunks_without_end(gemini_chunk({{"functionCall", {{"name", "ls"}, {"args", {{"path", kPiece}}}}}}));
         }
         Json first = {{"index", 0}, {"id", "call_1"}, {"type", "function"}, {"function", {{"name", "ls"}}}};
         return endless(
             testing::sse_head() + event("", openai_chunk({{"tool_calls", Json::array({first})}})),
             event("", openai_chunk({{"tool_calls", Json::array({{{"index", 0}, {"function", {{"arguments", kPiece}}}}})}})));
       },
       kept},
      {"what goes back with the reasoning",
       [](const std::string& p) {
         if (p == "anthropic") {
           return anthropic_endless({{"type", "thinking"}, {"thinking", ""}},
                                    {{"type", "signature_delta"}, {"signature", kPiece}});
         }
         if (p == "google") {
           return chunks_without_end(gemini_chunk({{"text", "t"}, {"thought", true}, {"thoughtSignature", kPiece}}));
         }
         Json detail = {{"type", "reasoning.encrypted"}, {"index", 0}, {"data", kPiece}};
         return chunks_without_end(openai_chunk({{"reasoning_details", Json::array({detail})}}));
       },
       kept},
      {"a refused call's body",
       [](const std::string&) {
         return endless("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
                        kPiece);
       },
       "response body longer than " + bound + " bytes"},
      {"a body that is no event stream",
       [](const std::string&) {
         return endless("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"a\":\"",
                        kPiece);
       },
       "longer than " + bound + " bytes"},
  };
}

class ModelReplyBound : public AgentChat, public ::testing::WithParamInterface<std::string> {
 protected:
  // The runtime's address space capped a little above what it holds after
  // its first request.
  void cap() {
    ASSERT_EQ(host_->request(R"({"id":"p0","method":"ping"})"), R"({"id":"p0","result":"pong"})");
    const int pid = host_->child().pid();
    const std::size_t vm_kib = process_limits::address_space_kib(pid);
    ASSERT_GT(vm_kib, 0u);
    process_limits::lower_soft_limit(::geteuid(), pid, RLIMIT_AS, (vm_kib + kHeadroomMib * 1024) * 1024);
  }

  // Lines until each of `ids` has its closing line ("done" or "error").
  std::vector<Json> until_closed(std::set<std::string> ids) {
    std::vector<Json> lines;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ids.empty() && std::chrono::steady_clock::now() < end) {
      auto line = next(std::chrono::seconds(60));
      if (!line) break;
      Json j = Json::parse(*line);
      const std::string name = j.value("event", "");
      if ((name == "done" || name == "error") && j.contains("id") && j["id"].is_string()) ids.erase(j["id"]);
      // The text pieces are many and long: kept only as their names.
      if (name == "text_delta" || name == "thinking_delta" || name == "tool_input_delta") j["data"] = nullptr;
      lines.push_back(std::move(j));
    }
    EXPECT_TRUE(ids.empty()) << "not closed: " << ids.size() << "\n" << host_->child().stderr_text();
    return lines;
  }

  static std::optional<Json> closing(const std::vector<Json>& lines, const std::string& id, const std::string& name) {
    for (const Json& line : lines) {
      if (line.value("id", Json()) == id && line.value("event", "") == name) return line;
    }
    return std::nullopt;
  }

  testing::ScriptedHttpServer other_;
};

TEST_P(ModelReplyBound, EachPartPastTheBoundEndsItsRunAloneWithTheBoundsError) {
  if (!testing::kMemoryIsNative) {
    GTEST_SKIP() << "the sanitizers' shadow memory takes the address space a cap would leave the runtime";
  }
  const std::string provider = GetParam();
  cap();
  int n = 0;
  for (const Part& part : parts()) {
    SCOPED_TRACE(provider + ": " + part.name);
    const std::string big = "big" + std::to_string(++n);
    const std::string small = "small" + std::to_string(n);
    server_.enqueue(part.response(provider));
    other_.enqueue(testing::turn_response(text_turn({"fine"})));

    Json p = params(provider);
    p["session_id"] = big;
    Json q = params(provider);
    q["session_id"] = small;
    q["base_url"] = other_.base_url() + "/v1";
    send(line(big, "agent.chat", p));
    ASSERT_TRUE(server_.wait_for_requests(static_cast<std::size_t>(n), std::chrono::seconds(30)));
    send(line(small, "agent.chat", q));
    const std::vector<Json> lines = until_closed({big, small});

    const auto failed = closing(lines, big, "error");
    ASSERT_TRUE(failed) << host_->child().stderr_text();
    const std::string text = failed->at("data").at("message");
    EXPECT_NE(text.find(part.error), std::string::npos) << text;
    const auto end = closing(lines, big, "agent_end");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->at("data"), (Json{{"error", text}, {"reason", "error"}}));
    // The run's prompt is kept, nothing of the reply.
    auto stored = store().load(big);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, std::vector<Message>{Message::user("hi")});

    const auto done = closing(lines, small, "done");
    ASSERT_TRUE(done) << "the other chat was not answered";
    EXPECT_EQ(done->at("data").at("end_reason"), "completed");
    auto answered = store().load(small);
    ASSERT_TRUE(answered);
    ASSERT_EQ(answered->size(), 2u);
    EXPECT_EQ(base::dump(Json((*answered)[1])["content"]), R"([{"text":"fine","type":"text"}])");
    EXPECT_EQ(host_->request(R"({"id":"p","method":"ping"})"), R"({"id":"p","result":"pong"})");
  }

  // Its opposite: a reply of several MiB in pieces, as long as a model
  // writes one, is kept whole under the same cap.
  const std::string long_text(4 << 20, 'y');
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < long_text.size(); at += kPiece.size()) pieces.push_back(long_text.substr(at, kPiece.size()));
  server_.enqueue(testing::turn_response(text_turn(pieces)));
  Json p = params(provider);
  p["session_id"] = "long";
  send(line("long", "agent.chat", p));
  const std::vector<Json> lines = until_closed({"long"});
  ASSERT_TRUE(closing(lines, "long", "done"));
  auto stored = store().load("long");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ(Json((*stored)[1])["content"][0]["text"], long_text);
}

INSTANTIATE_TEST_SUITE_P(Providers, ModelReplyBound, ::testing::Values("openai", "anthropic", "google"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vantorel::core::agent_chat_test
