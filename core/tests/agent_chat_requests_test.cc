// What an agent chat sends each model service: the scripted server refuses
// what the real services refuse, so these runs pass only with requests they
// would take. A session continues on another service with the reasoning,
// signatures and call ids that service takes.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "core/tests/agent_chat_host.h"

namespace vantorel::core::agent_chat_test {
namespace {

TEST_F(AgentChat, AnthropicSecondRequestSendsOnlyRoleAndContentAndTheSignedReasoning) {
  testing::ProviderTurn first = calling(testing::TurnToolCall{"c1", "ls", {"{}"}});
  first.reasoning = {"let me ", "look"};
  first.signature = "sig-from-the-stream";
  server_.enqueue(testing::turn_response(first));
  server_.enqueue(testing::turn_response(text_turn({"done"})));
  auto lines = chat(params("anthropic"));
  EXPECT_EQ(lines.back(), kCompletedDone) << join(lines);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  ASSERT_EQ(server_.requests().size(), 2u);
  const Json assistant = request_body(1)["messages"][1];
  EXPECT_EQ(
      assistant,
      (Json{{"role", "assistant"},
            {"content",
             Json::array({Json{{"type", "thinking"}, {"thinking", "let me look"}, {"signature", "sig-from-the-stream"}},
                          Json{{"type", "tool_use"}, {"id", "c1"}, {"name", "ls"}, {"input", Json::object()}}})}}));
  // The stored record keeps the signature beside the reasoning.
  auto stored = store().load("s1");
  ASSERT_TRUE(stored);
  ASSERT_GE(stored->size(), 2u);
  EXPECT_EQ(Json((*stored)[1])["content"][0],
            (Json{{"origin", {{"endpoint", server_.base_url()}, {"kind", "anthropic"}, {"member", ""}, {"model", "m"}}},
                  {"signature", "sig-from-the-stream"},
                  {"thinking", "let me look"},
                  {"type", "thinking"}}));

  // An older record: reasoning without a signature or a maker, a stop
  // reason and usage. The stop reason and usage are left out; the reasoning
  // goes to this endpoint, which is not Anthropic's own API, unsigned, as
  // such endpoints take it, and the request passes.
  server_.enqueue(testing::turn_response(text_turn({"o", "k"})));
  Json p = params("anthropic");
  p["session_id"] = "old";
  p["messages"] = Json::parse(R"([{"role": "user", "content": "q"},
      {"role": "assistant", "content": [{"type": "thinking", "thinking": "old"}, {"type": "text", "text": "a"}],
       "stop_reason": "end_turn", "usage": {"input_tokens": 1, "output_tokens": 2}},
      {"role": "user", "content": "again"}])");
  p.erase("message");
  lines = chat(p);
  EXPECT_EQ(event_names(lines), kTextReplyEvents) << join(lines);
  EXPECT_EQ(request_body(2)["messages"][1],
            (Json{{"role", "assistant"},
                  {"content", Json::array({Json{{"type", "thinking"}, {"thinking", "old"}, {"signature", ""}},
                                           Json{{"type", "text"}, {"text", "a"}}})}}));
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
}

TEST_F(AgentChat, GeminiRunWithTheBuiltInToolsSendsWhatTheServiceTakes) {
  testing::ProviderTurn first = calling(testing::TurnToolCall{"c1", "ls", {"{}"}});
  first.reasoning = {"pondering"};
  first.signature = "gemini-sig";
  server_.enqueue(testing::turn_response(first));
  server_.enqueue(testing::turn_response(text_turn({"ok"})));
  auto lines = chat(params("google"));
  EXPECT_EQ(lines.back(), kCompletedDone) << join(lines);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  ASSERT_EQ(server_.requests().size(), 2u);

  // The first request declares every built-in tool, each schema reduced to
  // what the service takes; a tool with an object of undeclared properties
  // (run_process's env) goes out as JSON Schema, which takes that.
  const Json declarations = request_body(0)["tools"][0]["functionDeclarations"];
  std::optional<Json> run_process;
  for (const auto& d : declarations) {
    if (d["name"] == "run_process") run_process = d;
  }
  ASSERT_TRUE(run_process) << declarations;
  EXPECT_FALSE(run_process->contains("parameters")) << *run_process;
  ASSERT_TRUE((*run_process)["parametersJsonSchema"]["properties"].contains("env")) << *run_process;
  EXPECT_EQ((*run_process)["parametersJsonSchema"]["properties"]["env"]["type"], "object") << *run_process;

  // The call goes back with its signature on the same part.
  const Json model = request_body(1)["contents"][1];
  EXPECT_EQ(model, (Json{{"role", "model"},
                         {"parts", Json::array({Json{{"functionCall", {{"name", "ls"}, {"args", Json::object()}}},
                                                     {"thoughtSignature", "gemini-sig"}}})}}));

  // The thought part is reasoning, never answer text.
  std::vector<std::string> thinking;
  std::string text;
  for (const auto& l : lines) {
    Json j = Json::parse(l);
    if (j.value("event", "") == "thinking_delta") thinking.push_back(j["data"]);
    if (j.value("event", "") == "text_delta") text += j["data"].get<std::string>();
  }
  EXPECT_EQ(thinking, std::vector<std::string>{"pondering"});
  EXPECT_EQ(text, "ok");
}

// The tool_use ids of a stored session, in order.
std::vector<std::string> stored_call_ids(const std::vector<Message>& messages) {
  std::vector<std::string> ids;
  for (const auto& message : messages) {
    const auto* assistant = std::get_if<Message::Assistant>(&message.value);
    if (assistant == nullptr) continue;
    for (const auto& block : assistant->content) {
      if (const auto* call = std::get_if<ai::types::ContentBlock::ToolUse>(&block.value)) ids.push_back(call->id);
    }
  }
  return ids;
}

TEST_F(AgentChat, OpenAIReasoningModelsGetMaxCompletionTokensAndCompatibleServicesMaxTokens) {
  // The validating server refuses max_tokens for these models, as the
  // service does; the run completes.
  for (const std::string model : {"gpt-5", "o3"}) {
    server_.enqueue(testing::turn_response(text_turn({"Hel", "lo"})));
    Json p = params("openai");
    p["model"] = model;
    p["session_id"] = model;
    auto lines = chat(p);
    EXPECT_EQ(event_names(lines), kTextReplyEvents) << join(lines);
  }
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  EXPECT_EQ(request_body(0)["max_completion_tokens"], 8192);
  EXPECT_FALSE(request_body(0).contains("max_tokens"));

  server_.enqueue(testing::turn_response(text_turn({"Hel", "lo"})));
  Json p = params("openai-compatible");
  p["session_id"] = "compatible";
  auto lines = chat(p);
  EXPECT_EQ(event_names(lines), kTextReplyEvents) << join(lines);
  EXPECT_EQ(request_body(2)["max_tokens"], 8192);
  EXPECT_FALSE(request_body(2).contains("max_completion_tokens"));
}

TEST_F(AgentChat, GeminiSessionWithToolStepsMovesToAnthropicAndOpenAI) {
  std::ofstream(ws() / "a.txt") << "alpha\n";
  testing::ProviderTurn first = calling(testing::TurnToolCall{"", "ls", {"{}"}});
  first.reasoning = {"pondering"};
  server_.enqueue(testing::turn_response(first));
  server_.enqueue(testing::turn_response(calling(testing::TurnToolCall{"", "read", {R"({"path":"a.txt"})"}})));
  server_.enqueue(testing::turn_response(text_turn({"done"})));
  auto lines = chat(params("google"));
  EXPECT_EQ(lines.back(), kCompletedDone) << join(lines);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  ASSERT_EQ(server_.requests().size(), 3u);
  // Each result is named after the call it answers.
  const Json contents = request_body(2)["contents"];
  ASSERT_EQ(contents.size(), 5u) << contents;
  EXPECT_EQ(contents[2]["parts"][0]["functionResponse"]["name"], "ls");
  EXPECT_EQ(contents[4]["parts"][0]["functionResponse"]["name"], "read");
  auto stored = store().load("s1");
  ASSERT_TRUE(stored);
  const auto ids = stored_call_ids(*stored);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);

  // The same session goes on with the other services; every request passes.
  for (const std::string provider : {"anthropic", "openai"}) {
    server_.enqueue(testing::turn_response(text_turn({"more"})));
    Json p = params(provider);
    p["message"] = "and now?";
    lines = chat(p);
    EXPECT_EQ(lines.back(), kCompletedDone) << provider << "\n" << join(lines);
  }
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  EXPECT_EQ(request_body(3)["messages"][1]["content"][0]["id"], ids[0]);
  EXPECT_EQ(request_body(3)["messages"][3]["content"][0]["id"], ids[1]);
  // The OpenAI service gets the calls, and no reasoning member.
  const Json assistant = request_body(4)["messages"][2];
  EXPECT_EQ(assistant["tool_calls"][0]["id"], ids[0]) << assistant;
  EXPECT_FALSE(assistant.contains("reasoning")) << assistant;
  EXPECT_FALSE(assistant.contains("reasoning_content")) << assistant;
}

TEST_F(AgentChat, SessionStoredWithRepeatedCallIdsContinuesOnAnthropic) {
  // As the release before unique ids wrote it: every Gemini reply numbered
  // its calls from 1.
  using ai::types::ContentBlock;
  using ai::types::UserContentBlock;
  const auto result = [](std::string text) {
    return Message::user({UserContentBlock::tool_result("gemini_call_1", ai::types::ToolResultContent{text})});
  };
  const std::vector<Message> old = {
      Message::user("look around"),
      Message::assistant({ContentBlock::tool_use("gemini_call_1", "ls", Json::object())}),
      result("a.txt"),
      Message::assistant({ContentBlock::tool_use("gemini_call_1", "read", Json{{"path", "a.txt"}})}),
      result("alpha"),
      Message::assistant({ContentBlock::text("It says alpha.")}),
  };
  ASSERT_TRUE(store().append_all("old", old));
  server_.enqueue(testing::turn_response(text_turn({"ok"})));
  Json p = params("anthropic");
  p["session_id"] = "old";
  auto lines = chat(p);
  EXPECT_EQ(lines.back(), R"({"data":{"end_reason":"completed","session_id":"old"},"event":"done","id":"r1"})")
      << join(lines);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  const Json messages = request_body(0)["messages"];
  EXPECT_EQ(messages[1]["content"][0]["id"], "gemini_call_1");
  EXPECT_EQ(messages[2]["content"][0]["tool_use_id"], "gemini_call_1");
  EXPECT_EQ(messages[3]["content"][0]["id"], "gemini_call_1_2");
  EXPECT_EQ(messages[4]["content"][0]["tool_use_id"], "gemini_call_1_2");
  // The stored file is not rewritten.
  auto stored = store().load("old");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::vector<Message>(stored->begin(), stored->begin() + 6), old);
}

TEST_F(AgentChat, RedactedReasoningGoesBackToAnthropicUnchanged) {
  const std::string data =
      "EmwKAhgBEgy3va3pzix/LafPsn4aDFIT2Xlxh0L5L8rLVyIwxtE3rAFBa8cr3qpPkNRj2YfWXGmKDxH4mPnZ5sQ7vB5URj";
  server_.enqueue(testing::sse_response({
      {"message_start", R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant",)"
                        R"("content":[],"model":"m","stop_reason":null,"stop_sequence":null,)"
                        R"("usage":{"input_tokens":12,"output_tokens":1}}})"},
      {"content_block_start", R"({"type":"content_block_start","index":0,)"
                              R"("content_block":{"type":"redacted_thinking","data":")" +
                                  data + R"("}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
      {"content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use",)"
                              R"("id":"toolu_01","name":"ls","input":{}}})"},
      {"content_block_delta",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{}"}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":1})"},
      {"message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},)"
                        R"("usage":{"output_tokens":30}})"},
      {"message_stop", R"({"type":"message_stop"})"},
  }));
  server_.enqueue(testing::turn_response(text_turn({"done"})));
  auto lines = chat(params("anthropic"));
  EXPECT_EQ(lines.back(), kCompletedDone) << join(lines);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  EXPECT_EQ(request_body(1)["messages"][1]["content"],
            Json::parse(R"([{"type":"redacted_thinking","data":")" + data +
                        R"("},{"type":"tool_use","id":"toolu_01","name":"ls","input":{}}])"));
}

// OpenRouter's chat-completions chunk for Gemini 3 (the recorded framing).
std::string openrouter_chunk(const std::string& delta, const std::string& finish = "null") {
  return R"({"id":"gen-1773323973-ijsbVGP7klYwXuHnZ7oB","object":"chat.completion.chunk","created":1773323973,)"
         R"("model":"google/gemini-3-pro-preview-20251117","provider":"Google","choices":[{"index":0,"delta":)" +
         delta + R"(,"finish_reason":)" + finish + R"(,"native_finish_reason":null}]})";
}

// Gemini 3 through OpenRouter signs its call with an encrypted reasoning
// entry the service wants back on that message: the second request carries
// every entry as it came, and is accepted.
TEST_F(AgentChat, OpenRouterGeminiToolLoopHandsItsReasoningDetailsBack) {
  server_.set_chat_service(testing::ChatService::kOpenRouter);
  const std::string signature =
      "CiQBjz1rXy/d6pcsxX2eeGAFJcWLwFKD8Fq7tzM4znpEy3uK6hkKcAGPPWtfdI2OUC5gBrFwuxgrbLbk84CqxKEqAPN0KZYOWFW3qoz1mSz";
  const std::string call = "tool_ls_UjtAnUhPX2w8d0BXNCVK";
  server_.enqueue(testing::sse_response({
      {"", openrouter_chunk(R"({"content":"","role":"assistant","reasoning":"**Listing**\n\n",)"
                            R"("reasoning_details":[{"type":"reasoning.text","text":"**Listing**\n\n",)"
                            R"("format":"google-gemini-v1","index":0}]})")},
      {"", openrouter_chunk(R"({"content":"","role":"assistant","reasoning":"I will list.",)"
                            R"("reasoning_details":[{"type":"reasoning.text","text":"I will list.",)"
                            R"("format":"google-gemini-v1","index":0}]})")},
      {"", openrouter_chunk(R"({"content":"","role":"assistant","reasoning":null,"reasoning_details":[)"
                            R"({"type":"reasoning.encrypted","data":")" +
                            signature + R"(","format":"google-gemini-v1","id":")" + call + R"(","index":0}]})")},
      {"", openrouter_chunk(R"({"content":null,"role":"assistant","tool_calls":[{"index":0,"id":")" + call +
                            R"(","type":"function","function":{"name":"ls","arguments":"{}"}}]})")},
      {"", openrouter_chunk(R"({"content":"","role":"assistant","reasoning":null})", R"("tool_calls")")},
      {"", "[DONE]"},
  }));
  server_.enqueue(testing::turn_response(text_turn({"One file."})));
  Json p = params("openrouter");
  p["model"] = "google/gemini-3-pro-preview";
  auto lines = chat(p);
  EXPECT_EQ(lines.back(), kCompletedDone) << join(lines);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  ASSERT_EQ(server_.requests().size(), 2u);
  const Json assistant = request_body(1)["messages"][2];
  EXPECT_EQ(assistant["tool_calls"][0]["id"], call) << assistant;
  EXPECT_EQ(assistant["reasoning"], "**Listing**\n\nI will list.");
  EXPECT_EQ(assistant["reasoning_details"],
            Json::parse(R"([{"format":"google-gemini-v1","index":0,"text":"**Listing**\n\nI will list.",)"
                        R"("type":"reasoning.text"},{"data":")" +
                        signature + R"(","format":"google-gemini-v1","id":")" + call +
                        R"(","index":0,"type":"reasoning.encrypted"}])"));

  // The details are OpenRouter's: the same session on another service
  // carries none of them, nor the reasoning.
  testing::ScriptedHttpServer other;
  other.enqueue(testing::turn_response(text_turn({"ok"})));
  Json moved = params("openai-compatible");
  moved["base_url"] = other.base_url() + "/v1";
  moved["message"] = "and now?";
  lines = chat(moved);
  EXPECT_EQ(other.refusals(), std::vector<std::string>{});
  ASSERT_EQ(other.requests().size(), 1u);
  const Json elsewhere = Json::parse(other.requests()[0].body)["messages"][2];
  EXPECT_FALSE(elsewhere.contains("reasoning_details")) << elsewhere;
  EXPECT_FALSE(elsewhere.contains("reasoning")) << elsewhere;
}

// DeepSeek wants its reasoning_content back on a tool call; Groq refuses it.
// A session begun on DeepSeek continues on Groq with no reasoning member,
// and on DeepSeek with its own.
TEST_F(AgentChat, ReasoningMembersGoBackOnlyToTheServiceThatSentThem) {
  server_.set_chat_service(testing::ChatService::kDeepSeek);
  testing::ProviderTurn thinking = calling(testing::TurnToolCall{"call_00_ds", "ls", {"{}"}});
  thinking.reasoning = {"Let me ", "look."};  // sent as reasoning_content
  server_.enqueue(testing::turn_response(thinking));
  server_.enqueue(testing::turn_response(text_turn({"One file."})));
  Json p = params("openai-compatible");
  p["model"] = "deepseek-reasoner";
  auto lines = chat(p);
  EXPECT_EQ(lines.back(), kCompletedDone) << join(lines);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  EXPECT_EQ(request_body(1)["messages"][2]["reasoning_content"], "Let me look.");
  EXPECT_FALSE(request_body(1)["messages"][2].contains("reasoning"));

  testing::ScriptedHttpServer groq;
  groq.set_chat_service(testing::ChatService::kGroq);
  groq.enqueue(testing::turn_response(text_turn({"fine"})));
  Json q = params("openai-compatible");
  q["base_url"] = groq.base_url() + "/openai/v1";
  q["model"] = "moonshotai/kimi-k2-instruct";
  q["message"] = "and now?";
  lines = chat(q);
  EXPECT_EQ(lines.back(), kCompletedDone) << join(lines);
  EXPECT_EQ(groq.refusals(), std::vector<std::string>{});

  // Back on DeepSeek, its reasoning is still handed back.
  server_.enqueue(testing::turn_response(text_turn({"again"})));
  p["message"] = "once more";
  lines = chat(p);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  EXPECT_EQ(request_body(2)["messages"][2]["reasoning_content"], "Let me look.");
}

// Ids other services made, continued on services that take fewer: kimi's
// "functions.weather:0", and the made-up ids of older releases (44 and 50
// characters). Anthropic and a 40-character OpenAI endpoint accept them,
// each call and its result under one name; the stored session keeps them.
TEST_F(AgentChat, ToolIdsOfEveryServiceFitTheServiceTheSessionMovesTo) {
  using ai::types::ContentBlock;
  using ai::types::UserContentBlock;
  const std::vector<std::string> ids = {"functions.weather:0", "gemini_call_0123456789abcdef0123456789abcdef",
                                        "fallback_tool_use_0123456789abcdef0123456789abcdef"};
  std::vector<Message> old = {Message::user("look around")};
  for (const auto& id : ids) {
    old.push_back(Message::assistant({ContentBlock::tool_use(id, "ls", Json::object())}));
    old.push_back(
        Message::user({UserContentBlock::tool_result(id, ai::types::ToolResultContent{std::string("a.txt")})}));
  }
  old.push_back(Message::assistant({ContentBlock::text("Done.")}));
  ASSERT_TRUE(store().append_all("moved", old));

  for (const std::string provider : {"anthropic", "openai"}) {
    SCOPED_TRACE(provider);
    const std::size_t request = server_.requests().size();
    server_.enqueue(testing::turn_response(text_turn({"ok"})));
    Json p = params(provider);
    p["session_id"] = "moved";
    auto lines = chat(p);
    EXPECT_EQ(lines.back(), R"({"data":{"end_reason":"completed","session_id":"moved"},"event":"done","id":"r1"})")
        << join(lines);
    EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
    const Json messages = request_body(request)["messages"];
    std::set<std::string> sent;
    // OpenAI's messages begin with the system prompt, Anthropic's do not.
    const std::size_t first = provider == "anthropic" ? 1 : 2;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const Json call = provider == "anthropic" ? messages[first + 2 * i]["content"][0]["id"]
                                                : messages[first + 2 * i]["tool_calls"][0]["id"];
      const Json answer = provider == "anthropic" ? messages[first + 1 + 2 * i]["content"][0]["tool_use_id"]
                                                  : messages[first + 1 + 2 * i]["tool_call_id"];
      ASSERT_TRUE(call.is_string()) << messages;
      EXPECT_EQ(answer, call) << messages;
      EXPECT_TRUE(sent.insert(call.get<std::string>()).second) << call;
    }
  }
  auto stored = store().load("moved");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::vector<Message>(stored->begin(), stored->begin() + static_cast<std::ptrdiff_t>(old.size())), old);
}

}  // namespace
}  // namespace vantorel::core::agent_chat_test

namespace vantorel::core::agent_chat_test {
namespace {

std::string mistral_chunk(const std::string& delta, const std::string& finish = "null") {
  return R"({"id":"b0c7d3e8","object":"chat.completion.chunk","created":1773323973,"model":"mistral-medium-latest",)"
         R"("choices":[{"index":0,"delta":)" +
         delta + R"(,"finish_reason":)" + finish + "}]}";
}

// The tool message of `id` in a request body, or null.
Json tool_message(const Json& body, const std::string& id) {
  for (const auto& message : body["messages"]) {
    if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == id) return message;
  }
  return Json();
}

// Mistral's whole call in one piece without "index" is read and run, and
// goes back under its id. A call the output limit cut is not run: its
// result tells the model why, the host sees it end in that error, and the
// run goes on; so is a call whose arguments are not JSON.
TEST_F(AgentChat, CallsWithoutIndexRunAndCallsThatCannotBeUsedDoNot) {
  // Mistral's stream from a host the client cannot know as Mistral's: the
  // body rules of its own API (no "stream_options") are tested against its
  // host in ai/tests/openai_test.cc.
  std::filesystem::create_directories(ws() / "src");
  server_.enqueue(testing::sse_response({
      {"", mistral_chunk(R"({"role":"assistant","content":""})")},
      {"", mistral_chunk(R"({"content":null,"tool_calls":[{"id":"gSIMJiOkT","function":{"name":"ls",)"
                         R"("arguments":"{\"path\": \".\"}"}}]})",
                         R"("tool_calls")")},
      {"", "[DONE]"},
  }));
  server_.enqueue(testing::sse_response({
      {"", mistral_chunk(R"({"content":null,"tool_calls":[{"id":"Bad000002","function":{"name":"ls",)"
                         R"("arguments":"{path: 1}"}},{"id":"Cut000001","function":{"name":"ls",)"
                         R"("arguments":"{\"path\": \"/et"}}]})")},
      {"", mistral_chunk(R"({"content":""})", R"("length")")},
      {"", "[DONE]"},
  }));
  server_.enqueue(testing::turn_response(text_turn({"Listed."})));
  auto lines = chat(params("openai-compatible"));
  EXPECT_EQ(lines.back(), kCompletedDone) << join(lines);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  ASSERT_EQ(server_.requests().size(), 3u);

  const Json listed = tool_message(request_body(1), "gSIMJiOkT");
  EXPECT_NE(listed.value("content", "").find("src"), std::string::npos) << request_body(1).dump(1);
  const Json cut = tool_message(request_body(2), "Cut000001");
  EXPECT_EQ(cut.value("content", ""),
            "the arguments of this call were cut off by the output limit; the call was not run");
  const Json bad = tool_message(request_body(2), "Bad000002");
  EXPECT_TRUE(bad.value("content", "").starts_with("the arguments of this call are not valid JSON: ")) << bad;

  // The host sees both calls end in their errors; only the first one ran.
  std::vector<std::string> ended;
  for (const auto& l : lines) {
    Json j = Json::parse(l);
    if (j.value("event", "") != "tool_end") continue;
    ended.push_back(base::dump(j["data"]));
  }
  ASSERT_EQ(ended.size(), 3u) << join(lines);
  EXPECT_NE(ended[1].find("not valid JSON"), std::string::npos) << ended[1];
  EXPECT_NE(ended[2].find("cut off by the output limit"), std::string::npos) << ended[2];
  EXPECT_NE(ended[2].find("\"is_error\":true"), std::string::npos) << ended[2];
}

// DeepSeek's Anthropic-format endpoint streams its reasoning unsigned and
// wants it back: the tool loop's second request carries it, "signature" "".
TEST_F(AgentChat, UnsignedReasoningGoesBackToItsOwnAnthropicFormatEndpoint) {
  testing::ProviderTurn first = calling(testing::TurnToolCall{"call_00_ds", "ls", {"{}"}});
  first.reasoning = {"Let me ", "look."};
  server_.enqueue(testing::turn_response(first));
  server_.enqueue(testing::turn_response(text_turn({"One file."})));
  Json p = params("anthropic");
  p["base_url"] = server_.base_url();
  p["model"] = "deepseek-reasoner";
  auto lines = chat(p);
  EXPECT_EQ(lines.back(), kCompletedDone) << join(lines);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(request_body(1)["messages"][1]["content"][0],
            (Json{{"type", "thinking"}, {"thinking", "Let me look."}, {"signature", ""}}));
}

// Gemini's compatible endpoint numbers no calls and signs each in
// "extra_content": the call goes back with it, and Gemini 3 (the strict
// server's rule) takes the tool loop's second request.
TEST_F(AgentChat, GeminiCompatibleCallsKeepTheirSignature) {
  server_.set_chat_service(testing::ChatService::kGemini);
  server_.enqueue(testing::sse_response({
      {"", R"({"choices":[{"delta":{"role":"assistant","tool_calls":[{"extra_content":{"google":)"
           R"({"thought_signature":"CsYBAY89a1/hash=="}},"function":{"arguments":"{}","name":"ls"},)"
           R"("id":"function-call-9150","type":"function"}]},"finish_reason":"tool_calls","index":0}],)"
           R"("created":1773323973,"model":"gemini-3-pro-preview","object":"chat.completion.chunk"})"},
      {"", "[DONE]"},
  }));
  server_.enqueue(testing::turn_response(text_turn({"One file."})));
  Json p = params("openai-compatible");
  p["model"] = "gemini-3-pro-preview";
  auto lines = chat(p);
  EXPECT_EQ(lines.back(), kCompletedDone) << join(lines);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  ASSERT_EQ(server_.requests().size(), 2u);
  const Json call = request_body(1)["messages"][2]["tool_calls"][0];
  EXPECT_EQ(call["id"], "function-call-9150");
  EXPECT_EQ(call["extra_content"], Json::parse(R"({"google":{"thought_signature":"CsYBAY89a1/hash=="}})"));
}

}  // namespace
}  // namespace vantorel::core::agent_chat_test
