#include "ai/gemini.h"

#include <gtest/gtest.h>

#include "ai/frame.h"
#include "ai/tests/stream_test_util.h"
#include "testing/fake_provider.h"

namespace vantorel::ai::providers::google {
namespace {

using base::Json;
using provider::ProviderConfig;
using provider::ProviderKind;
using types::ContentBlock;
using types::Message;
using types::StreamEvent;
using types::StreamOptions;
using types::UserContentBlock;
using vantorel::testing::FakeProviderServer;

StreamOptions with_messages(std::vector<Message> messages, std::string model = "gemini-x") {
  StreamOptions o;
  o.model = std::move(model);
  o.messages = std::move(messages);
  return o;
}

TEST(GeminiRequest, UrlCarriesEncodedModelAndKeyAndOnlyContentTypeIsSent) {
  FakeProviderServer server;
  server.enqueue(testing::sse_response({}));
  server.enqueue(testing::sse_response({}));
  ProviderConfig settings;
  settings.api_key = "AIza-key_0123";
  settings.model = "configured-model";
  settings.base_url = server.base_url() + "//";
  settings.extra_headers = std::map<std::string, std::string>{{"x-extra", "1"}, {"authorization", "Bearer no"}};
  settings.provider_type = ProviderKind::OpenAI;  // the client answers google whatever the settings say
  GoogleProvider client(settings, net::make_http_client(), base::system_clock());
  EXPECT_EQ(client.provider_type(), ProviderKind::Google);

  auto events = drain(client.stream(with_messages({Message::user("hi")}, "gemini-2.0-flash")));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].get<StreamEvent::Done>());

  // Characters that would change the path or the query are encoded.
  settings.api_key = "k&y=1 +/";
  GoogleProvider odd(settings, net::make_http_client(), base::system_clock());
  drain(odd.stream(with_messages({Message::user("hi")}, "a b/c?d")));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse&key=AIza-key_0123");
  EXPECT_EQ(requests[1].path, "/v1beta/models/a%20b%2Fc%3Fd:streamGenerateContent?alt=sse&key=k%26y%3D1%20%2B%2F");
  const auto& r = requests[0];
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("authorization"), std::nullopt);
  EXPECT_EQ(r.header("x-extra"), std::nullopt);
  EXPECT_EQ(r.header("x-goog-api-key"), std::nullopt);
  EXPECT_EQ(r.body,
            R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":8192}})");

  ProviderConfig defaults;
  defaults.api_key = "k";
  EXPECT_EQ(stream_url(defaults, "m"),
            "https://generativelanguage.googleapis.com/v1beta/models/m:streamGenerateContent?alt=sse&key=k");
}

TEST(GeminiRequest, KeyNeverAppearsInErrorTexts) {
  FakeProviderServer server;
  const std::string key = "AIzaSecretKey-987654321";
  server.enqueue(testing::plain_response(
      400, "{\"error\":{\"message\":\"API key not valid: " + key + " (key=" + key + ")\"}}",
      {{"Content-Type", "application/json"}}));
  ProviderConfig settings;
  settings.api_key = key;
  settings.base_url = server.base_url();
  GoogleProvider client(settings, net::make_http_client(), base::system_clock());
  auto events = drain(client.stream(with_messages({Message::user("hi")})));
  ASSERT_EQ(events.size(), 1u);
  auto* failure = events[0].get<StreamEvent::Error>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error.message().find(key), std::string::npos) << failure->error.message();
  EXPECT_EQ(failure->error.message().find("key="), std::string::npos) << failure->error.message();
  EXPECT_NE(failure->error.message().find("API key not valid"), std::string::npos) << failure->error.message();
}

TEST(GeminiRequest, BodyConversion) {
  auto options = with_messages({
      Message::user(""),
      Message::assistant({ContentBlock::thinking("only thinking")}),
      Message::assistant({ContentBlock::text(""), ContentBlock::text("calling"),
                          ContentBlock::tool_use("gemini_call_1", "read", Json{{"p", "a"}}),
                          ContentBlock::image(types::ImageSource{"base64", types::ImageMediaType::Png, "x", {}})}),
      Message::assistant({ContentBlock::tool_use("gemini_call_1", "write", Json::object())}),
      Message::user({UserContentBlock::tool_result("gemini_call_1", types::ToolResultContent{std::string("done")}, true),
                     UserContentBlock::tool_result("unknown_id", types::ToolResultContent{std::string("?")}),
                     UserContentBlock::text(""),
                     UserContentBlock::image(types::ImageSource{"base64", types::ImageMediaType::Webp, "QUJD", {}})}),
      Message::user(std::vector<UserContentBlock>{}),
  });
  options.system = "sys";
  options.thinking_budget = 4000;
  options.max_tokens = 100;
  options.temperature = 0.5f;
  options.tools = std::vector<types::ToolSchema>{{"read", "Reads", Json{{"type", "object"}}}};
  const Json expected = Json::parse(R"({
    "contents":[
      {"role":"user","parts":[{"text":""}]},
      {"role":"model","parts":[{"text":"calling"},{"functionCall":{"name":"read","args":{"p":"a"}}}]},
      {"role":"model","parts":[{"functionCall":{"name":"write","args":{}}}]},
      {"role":"user","parts":[
        {"functionResponse":{"name":"read","response":{"content":"done"}}},
        {"functionResponse":{"name":"unknown_id","response":{"content":"?"}}},
        {"text":""},
        {"inlineData":{"mimeType":"image/webp","data":"QUJD"}}]}],
    "generationConfig":{"maxOutputTokens":100,"temperature":0.5},
    "systemInstruction":{"parts":[{"text":"sys"}]},
    "tools":[{"functionDeclarations":[{"name":"read","description":"Reads","parameters":{"type":"object"}}]}]
  })");
  const Json body = build_request_body(options);
  EXPECT_EQ(body, expected) << body.dump(1);
}

TEST(GeminiStream, CallsTextUsageAndStopReason) {
  FakeProviderServer server;
  server.enqueue(testing::sse_response({
      {"", R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}],"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":1}})"},
      {"", R"({"candidates":[{"content":{"parts":[{"text":"lo"},{"functionCall":{"name":"read","args":{"p":1}}},{"functionCall":{"name":"list"}}]}},)"
           R"({"content":{"parts":[{"text":"second candidate"}]},"finishReason":"SAFETY"}]})"},
      {"", R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"x"}}]}}]})"},
      {"", R"({"candidates":[{"content":{"parts":[{"text":"after"}]},"finishReason":"MAX_TOKENS"}],"usageMetadata":{"candidatesTokenCount":9}})"},
      {"", R"({"modelVersion":"v"})"},
  }));
  ProviderConfig settings;
  settings.api_key = "k";
  settings.base_url = server.base_url();
  GoogleProvider client(settings, net::make_http_client(), base::system_clock());
  auto events = drain(client.stream(with_messages({Message::user("hi")})));

  const std::vector<StreamEvent> expected = {
      StreamEvent::text_delta("Hel"),
      StreamEvent::text_delta("lo"),
      StreamEvent::tool_call_start("gemini_call_1"),
      StreamEvent::tool_use_start("gemini_call_1", "read"),
      StreamEvent::tool_input_delta("gemini_call_1", R"({"p":1})"),
      StreamEvent::tool_call_start("gemini_call_2"),
      StreamEvent::tool_use_start("gemini_call_2", "list"),
      StreamEvent::tool_input_delta("gemini_call_2", "null"),
      StreamEvent::tool_call_start("gemini_call_3"),
      StreamEvent::tool_use_start("gemini_call_3", "x"),
      StreamEvent::tool_input_delta("gemini_call_3", "null"),
      StreamEvent::text_delta("after"),
      StreamEvent::done(types::AssistantMessage{
          {ContentBlock::text("Hello"), ContentBlock::tool_use("gemini_call_1", "read", Json{{"p", 1}}),
           ContentBlock::tool_use("gemini_call_2", "list", Json(nullptr)),
           ContentBlock::tool_use("gemini_call_3", "x", Json(nullptr)), ContentBlock::text("after")},
          types::TokenUsage{0, 9, std::nullopt, std::nullopt},
          types::StopReason::MaxTokens}),
  };
  EXPECT_EQ(events, expected);
}

TEST(GeminiRequest, ParameterSchemasAreReducedToWhatTheServiceTakes) {
  const Json schema = Json::parse(R"({
    "$schema": "http://json-schema.org/draft-07/schema#", "type": "object", "additionalProperties": false,
    "required": ["mode"],
    "properties": {
      "mode": {"const": "terminal", "description": "how"},
      "level": {"const": 3},
      "env": {"type": "object", "additionalProperties": {"type": "string"}, "propertyNames": {"pattern": "^[A-Z]+$"}},
      "maybe": {"type": ["string", "null"], "minLength": 1},
      "list": {"type": "array", "items": {"anyOf": [{"type": "string", "format": "uri"},
                                                   {"type": "object", "additionalProperties": true}]}}
    }
  })");
  const Json expected = Json::parse(R"({
    "type": "object", "required": ["mode"],
    "properties": {
      "mode": {"enum": ["terminal"], "description": "how"},
      "level": {},
      "env": {"type": "object"},
      "maybe": {"type": "string", "nullable": true, "minLength": 1},
      "list": {"type": "array", "items": {"anyOf": [{"type": "string", "format": "uri"}, {"type": "object"}]}}
    }
  })");
  EXPECT_EQ(parameters_schema(schema), expected) << parameters_schema(schema).dump(1);

  auto options = with_messages({Message::user("hi")});
  options.tools = std::vector<types::ToolSchema>{{"run", "Runs", schema}};
  EXPECT_EQ(build_request_body(options)["tools"][0]["functionDeclarations"][0]["parameters"], expected);
}

TEST(GeminiStream, ThoughtsAreReasoningAndSignaturesGoBackWithTheirCalls) {
  FakeProviderServer server;
  server.enqueue(testing::sse_response({
      {"", R"({"candidates":[{"content":{"role":"model","parts":[{"text":"let me","thought":true}]}}]})"},
      {"", R"({"candidates":[{"content":{"role":"model","parts":[{"text":" see","thought":true,"thoughtSignature":"t-sig"}]}}]})"},
      {"", R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Looking."},)"
           R"({"functionCall":{"name":"ls","args":{}},"thoughtSignature":"c-sig"},{"functionCall":{"name":"pwd"}}]}}]})"},
  }));
  ProviderConfig settings;
  settings.api_key = "k";
  settings.base_url = server.base_url();
  GoogleProvider client(settings, net::make_http_client(), base::system_clock());
  auto events = drain(client.stream(with_messages({Message::user("hi")})));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], StreamEvent::thinking_delta("let me"));
  EXPECT_EQ(events[1], StreamEvent::thinking_delta(" see"));
  EXPECT_EQ(events[2], StreamEvent::text_delta("Looking."));
  auto* done = events.back().get<StreamEvent::Done>();
  ASSERT_TRUE(done);
  auto thinking = ContentBlock::thinking("let me see");
  std::get<ContentBlock::Thinking>(thinking.value).signature = "t-sig";
  auto call = ContentBlock::tool_use("gemini_call_1", "ls", Json::object());
  std::get<ContentBlock::ToolUse>(call.value).signature = "c-sig";
  const std::vector<ContentBlock> content = {thinking, ContentBlock::text("Looking."), call,
                                             ContentBlock::tool_use("gemini_call_2", "pwd", Json(nullptr))};
  EXPECT_EQ(done->message.content, content);

  // The next request: the call's part carries its signature; the reasoning
  // stays out.
  auto next = with_messages({Message::user("hi"), Message::assistant(content)});
  EXPECT_EQ(build_request_body(next)["contents"][1], Json::parse(R"({"role":"model","parts":[
      {"text":"Looking."},
      {"functionCall":{"name":"ls","args":{}},"thoughtSignature":"c-sig"},
      {"functionCall":{"name":"pwd","args":null}}]})"));
}

TEST(GeminiChunks, StopReasonTable) {
  struct Case {
    std::optional<std::string> finish;
    std::optional<types::StopReason> stop;
  };
  for (const auto& c : {Case{"MAX_TOKENS", types::StopReason::MaxTokens}, Case{"STOP", types::StopReason::EndTurn},
                        Case{std::nullopt, std::nullopt}}) {
    StreamState state;
    std::string data = R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{}}}]})";
    if (c.finish) data += R"(,"finishReason":")" + *c.finish + "\"";
    data += "}]}";
    auto chunk = decode_chunk(data);
    ASSERT_TRUE(chunk) << chunk.error();
    state.process_chunk(*chunk);
    // Never tool_use, even when the answer holds function calls.
    EXPECT_EQ(std::move(state).into_message().stop_reason, c.stop) << data;
  }
}

TEST(GeminiStream, UndecodableChunkIsReportedAndSkipped) {
  FakeProviderServer server;
  server.enqueue(testing::sse_response({
      {"", R"({"candidates":[{"content":{"parts":[{"text":"lost"},{"functionCall":{"args":{}}}]}}]})"},
      {"", R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"},
  }));
  ProviderConfig settings;
  settings.base_url = server.base_url();
  GoogleProvider client(settings, net::make_http_client(), base::system_clock());
  auto events = drain(client.stream(with_messages({Message::user("hi")})));
  ASSERT_EQ(events.size(), 3u);
  auto* failure = events[0].get<StreamEvent::Error>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error.kind(), error::LlmError::Kind::ParseError);
  EXPECT_TRUE(failure->error.message().starts_with("Failed to parse SSE payload: missing field `name`"))
      << failure->error.message();
  EXPECT_EQ(events[1], StreamEvent::text_delta("ok"));
  auto* done = events[2].get<StreamEvent::Done>();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->message.content, std::vector<ContentBlock>{ContentBlock::text("ok")});
  EXPECT_EQ(done->message.stop_reason, std::nullopt);
}

}  // namespace
}  // namespace vantorel::ai::providers::google
