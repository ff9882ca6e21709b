/*
 * Checks the Gemini client in both directions: how a conversation becomes a URL and a JSON body,
 * and how the reply's chunks become events and a final message. Some tests run whole calls against
 * a scripted local server, which needs its replies queued before the call and is asked for the
 * recorded requests after the events are drained. Others call build_request_body,
 * parameters_schema, or decode_chunk with a StreamState directly. A StreamState gathers the chunks
 * of one reply, so each reply gets a fresh one, and it is moved from when the message is taken
 * out.
 */
#include "ai/gemini.h"

#include <gtest/gtest.h>
#include <regex>

#include "ai/frame.h"
#include "ai/tests/stream_test_util.h"
#include "testing/scripted_http_server.h"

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
using vantorel::testing::ScriptedHttpServer;

// The id of a stream's ToolCallStart event, checked to be one every
// service takes: "gemini_call_" and 28 hexadecimal digits, 40 in all.
std::string call_id(const StreamEvent& event) {
  // A wrong event type is recorded as a failure and gives an empty id, so the calling test goes on
  // instead of reading through a null pointer. The fatal ASSERT macros can't be used here, as they
  // need a function that returns void.
  const auto* start = event.get<StreamEvent::ToolCallStart>();
  EXPECT_TRUE(start != nullptr);
  if (start == nullptr) return {};
  // regex_match has to cover the whole string, so an id with anything before or after the pattern
  // fails too.
  EXPECT_TRUE(std::regex_match(start->id, std::regex("gemini_call_[0-9a-f]{28}"))) << start->id;
  return start->id;
}

// The default model name is part of what other tests expect: the reasoning origin checked further
// down names "gemini-x", so a change here has to be made there as well.
StreamOptions with_messages(std::vector<Message> messages, std::string model = "gemini-x") {
  StreamOptions o;
  o.model = std::move(model);
  o.messages = std::move(messages);
  return o;
}

// Gemini sends an error object on a 200 partway through its stream: the
// call ends there with the error of its status, and what came before it is
// no answer (no Done).
TEST(GeminiStream, AnErrorInsideTheStreamEndsTheCall) {
  struct Case {
    std::string error;
    error::LlmError expected;
  };
  // The message holds the inner error object as it was sent, without the "error" wrapper around
  // it. The third case has no code, and its status name RESOURCE_EXHAUSTED alone leads to 429 and
  // the rate-limited kind.
  const std::vector<Case> cases = {
      {R"({"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"})",
       error::LlmError::request_failed(
           R"(HTTP 503: {"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"})")},
      {R"({"code":429,"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED"})",
       error::LlmError::rate_limited(
           R"(HTTP 429: {"code":429,"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED"})")},
      {R"({"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED"})",
       error::LlmError::rate_limited(R"(HTTP 429: {"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED"})")},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server;
    server.enqueue(testing::sse_response({
        {"", R"({"candidates":[{"content":{"parts":[{"text":"the first half"}],"role":"model"},"index":0}]})"},
        {"", R"({"error":)" + c.error + "}"},
        {"", R"({"candidates":[{"content":{"parts":[{"text":" never"}],"role":"model"},"index":0}]})"},
    }));
    ProviderConfig settings;
    settings.api_key = "AIza-key_0123";
    settings.base_url = server.base_url();
    GoogleProvider client(settings, net::make_http_client(), base::system_clock());
    auto events = drain(client.stream(with_messages({Message::user("hi")})));
    // The text before the error and the error itself are the two events. The " never" chunk that
    // follows in the stream adds none. The count is a fatal check because the next lines index
    // into the list.
    ASSERT_EQ(events.size(), 2u) << c.error;
    EXPECT_EQ(events[0], StreamEvent::text_delta("the first half"));
    EXPECT_EQ(events[1], StreamEvent::failure(c.expected)) << c.error;
  }
}

TEST(GeminiRequest, UrlCarriesEncodedModelAndKeyAndOnlyContentTypeIsSent) {
  ScriptedHttpServer server;
  // Two empty event streams, one for each of the two calls below, served in order.
  server.enqueue(testing::sse_response({}));
  server.enqueue(testing::sse_response({}));
  ProviderConfig settings;
  settings.api_key = "AIza-key_0123";
  settings.model = "configured-model";
  // The two trailing slashes must not reach the request: the recorded path below begins with a
  // single one.
  settings.base_url = server.base_url() + "//";
  // These headers, like the configured model above, must leave no trace in the request. The model
  // in the path is the one from the stream options.
  settings.extra_headers = std::map<std::string, std::string>{{"x-extra", "1"}, {"authorization", "Bearer no"}};
  settings.provider_type = ProviderKind::OpenAI;  // the client answers google whatever the settings say
  GoogleProvider client(settings, net::make_http_client(), base::system_clock());
  EXPECT_EQ(client.provider_type(), ProviderKind::Google);

  auto events = drain(client.stream(with_messages({Message::user("hi")}, "gemini-2.0-flash")));
  // A successful HTTP reply without a single chunk ends in an error, not in a Done with an empty
  // message.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], StreamEvent::failure(error::LlmError::stream_error("empty reply")));

  // Characters that would change the path or the query are encoded.
  settings.api_key = "k&y=1 +/";
  GoogleProvider odd(settings, net::make_http_client(), base::system_clock());
  drain(odd.stream(with_messages({Message::user("hi")}, "a b/c?d")));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse&key=AIza-key_0123");
  // A raw "/" or "?" in the model would split the path or start the query early, and a raw "&" in
  // the key would begin another parameter. The plus is encoded as %2B because many servers read a
  // bare one as a space.
  EXPECT_EQ(requests[1].path, "/v1beta/models/a%20b%2Fc%3Fd:streamGenerateContent?alt=sse&key=k%26y%3D1%20%2B%2F");
  const auto& r = requests[0];
  EXPECT_EQ(r.header("content-type"), "application/json");
  // The key travels in the query alone, so neither of the usual key headers may be there.
  EXPECT_EQ(r.header("authorization"), std::nullopt);
  EXPECT_EQ(r.header("x-extra"), std::nullopt);
  EXPECT_EQ(r.header("x-goog-api-key"), std::nullopt);
  // Compared as text, so the order of the fields counts too. The options set no token limit, which
  // gives 8192, and the unset temperature, system prompt and tools leave no empty fields behind.
  EXPECT_EQ(r.body,
            R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":8192}})");

  ProviderConfig defaults;
  // With no base URL set, stream_url falls back to the public endpoint.
  defaults.api_key = "k";
  EXPECT_EQ(stream_url(defaults, "m"),
            "https://generativelanguage.googleapis.com/v1beta/models/m:streamGenerateContent?alt=sse&key=k");
}

TEST(GeminiRequest, KeyNeverAppearsInErrorTexts) {
  ScriptedHttpServer server;
  const std::string key = "AIzaSecretKey-987654321";
  // The service's own error text repeats the key twice, once bare and once after "key=", so the
  // key can leak from the reply as well as from the request URL.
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
  // Looking for "key=" as well catches a masked key whose label stayed, and the query string of
  // the request URL. The check after it makes sure that the useful part of the service's message
  // survives.
  EXPECT_EQ(failure->error.message().find("key="), std::string::npos) << failure->error.message();
  EXPECT_NE(failure->error.message().find("API key not valid"), std::string::npos) << failure->error.message();
}

TEST(GeminiRequest, BodyConversion) {
  // Six messages go in and four contents come out. The turn with only thinking and the user turn
  // with no blocks vanish. Empty text is kept in a user turn but dropped from a model turn, and so
  // is the image in the model turn. Two calls share the id gemini_call_1, which tests how the
  // result that follows finds its name.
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
  // 0.5 is exact both as a float and as a double, so the comparison with the parsed JSON holds. A
  // value such as 0.7f would widen to a different double than the one parsed from text.
  options.temperature = 0.5f;
  // An object schema without properties, so it goes out under parametersJsonSchema and not under
  // parameters.
  options.tools = std::vector<types::ToolSchema>{{"read", "Reads", Json{{"type", "object"}}}};
  // The first result is named "write", after the nearer of the two calls with its id. A result
  // whose id matches no call uses the id itself as the name. The error flag on the first result
  // does not show in the response.
  const Json expected = Json::parse(R"({
    "contents":[
      {"role":"user","parts":[{"text":""}]},
      {"role":"model","parts":[{"text":"calling"},{"functionCall":{"name":"read","args":{"p":"a"}}}]},
      {"role":"model","parts":[{"functionCall":{"name":"write","args":{}}}]},
      {"role":"user","parts":[
        {"functionResponse":{"name":"write","response":{"content":"done"}}},
        {"functionResponse":{"name":"unknown_id","response":{"content":"?"}}},
        {"text":""},
        {"inlineData":{"mimeType":"image/webp","data":"QUJD"}}]}],
    "generationConfig":{"maxOutputTokens":100,"temperature":0.5},
    "systemInstruction":{"parts":[{"text":"sys"}]},
    "tools":[{"functionDeclarations":[{"name":"read","description":"Reads","parametersJsonSchema":{"type":"object"}}]}]
  })");
  const Json body = build_request_body(options);
  EXPECT_EQ(body, expected) << body.dump(1);
}

TEST(GeminiStream, CallsTextUsageAndStopReason) {
  ScriptedHttpServer server;
  // The second candidate's text and SAFETY finish leave no trace in the events. Two calls come
  // without args, which is passed on as null rather than an empty object. The last chunk has no
  // candidates and makes no event.
  server.enqueue(testing::sse_response({
      {"", R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}],"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":1}})"},
      {"", R"({"candidates":[{"content":{"parts":[{"text":"lo"},{"functionCall":{"name":"read","args":{"p":1}}},{"functionCall":{"name":"list"}}]}},)"
           R"({"content":{"parts":[{"text":"second candidate"}]},"finishReason":"SAFETY"}]})"},
      {"", R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"x"}}]}}]})"},
      {"", R"({"candidates":[{"content":{"parts":[{"text":"after"}]},"finishReason":"MAX_TOKENS"}],"usageMetadata":{"candidatesTokenCount":9}})"},
      {"", R"({"modelVersion":"v"})"},
  }));
  // The reply for the second client's call below. It opens with a function call, so that stream's
  // first event is the one that carries the id.
  server.enqueue(testing::sse_response(
      {{"", R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"read","args":{}}}]}}]})"}}));
  ProviderConfig settings;
  settings.api_key = "k";
  settings.base_url = server.base_url();
  GoogleProvider client(settings, net::make_http_client(), base::system_clock());
  auto events = drain(client.stream(with_messages({Message::user("hi")})));
  // Three text deltas, three events for each of the three calls, and Done: 3 + 9 + 1 = 13. The
  // calls therefore start at positions 2, 5 and 8.
  ASSERT_EQ(events.size(), 13u);
  // The service names no ids: each call gets one that no other call of any
  // stream holds.
  const std::string a = call_id(events[2]), b = call_id(events[5]), c = call_id(events[8]);
  EXPECT_TRUE(a != b && b != c && a != c);
  // A separate client and stream, so ids that were merely counted up within one stream or one
  // client would collide here.
  EXPECT_NE(a, call_id(drain(GoogleProvider(settings, net::make_http_client(), base::system_clock())
                                 .stream(with_messages({Message::user("again")})))
                           .at(0)));

  // Neighbouring text deltas join into one block, "Hel" and "lo" to "Hello", while text after a
  // call starts a new block. Usage is replaced as a whole, not merged: the later report has no
  // prompt count, so the earlier 5 gives way to 0 and the output is 9.
  const std::vector<StreamEvent> expected = {
      StreamEvent::text_delta("Hel"),
      StreamEvent::text_delta("lo"),
      StreamEvent::tool_call_start(a),
      StreamEvent::tool_use_start(a, "read"),
      StreamEvent::tool_input_delta(a, R"({"p":1})"),
      StreamEvent::tool_call_start(b),
      StreamEvent::tool_use_start(b, "list"),
      StreamEvent::tool_input_delta(b, "null"),
      StreamEvent::tool_call_start(c),
      StreamEvent::tool_use_start(c, "x"),
      StreamEvent::tool_input_delta(c, "null"),
      StreamEvent::text_delta("after"),
      StreamEvent::done(types::AssistantMessage{
          {ContentBlock::text("Hello"), ContentBlock::tool_use(a, "read", Json{{"p", 1}}),
           ContentBlock::tool_use(b, "list", Json(nullptr)), ContentBlock::tool_use(c, "x", Json(nullptr)),
           ContentBlock::text("after")},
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
  // A string const becomes an enum with one value, while the number const is dropped and leaves an
  // empty schema. The type pair with "null" becomes one type plus nullable. $schema,
  // additionalProperties and propertyNames are removed at whatever depth they stand here, and
  // required, minLength and format stay.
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

  // "env" is an object without declared properties, which the service's own
  // schema form does not promise to take: the tool goes out as JSON Schema,
  // unchanged. A tool whose objects all declare properties keeps the
  // reduced form.
  Json plain = schema;
  // Two nested objects declare no properties: "env" and the second choice under anyOf. Both have
  // to go, as either one alone would keep the tool in its JSON Schema form.
  plain["properties"].erase("env");
  plain["properties"]["list"]["items"]["anyOf"].erase(1);
  EXPECT_TRUE(has_object_without_properties(schema));
  EXPECT_FALSE(has_object_without_properties(plain));
  // An empty properties object counts as having none. The next check finds such an object below
  // "items", with its type given as a list that includes "object".
  EXPECT_TRUE(has_object_without_properties(Json{{"type", "object"}, {"properties", Json::object()}}));
  EXPECT_TRUE(has_object_without_properties(
      Json{{"type", "array"}, {"items", {{"type", Json::array({"object", "null"})}}}}));
  auto options = with_messages({Message::user("hi")});
  options.tools = std::vector<types::ToolSchema>{{"run", "Runs", schema}, {"plain", "Plain", plain}};
  const Json declarations = build_request_body(options)["tools"][0]["functionDeclarations"];
  // Comparing the whole object also rules out a "parameters" field beside the JSON Schema one.
  EXPECT_EQ(declarations[0], (Json{{"name", "run"}, {"description", "Runs"}, {"parametersJsonSchema", schema}}));
  EXPECT_EQ(declarations[1]["parameters"], parameters_schema(plain));
  EXPECT_FALSE(declarations[1].contains("parametersJsonSchema"));
}

// Reasoning is output too: usage counts the thoughts beside the candidates.
TEST(GeminiChunks, ThoughtTokensCountAsOutput) {
  StreamState state;
  auto chunk = decode_chunk(
      R"({"candidates":[{"content":{"parts":[{"text":"ok"}],"role":"model"},"finishReason":"STOP","index":0}],)"
      R"("usageMetadata":{"promptTokenCount":71,"candidatesTokenCount":10,"totalTokenCount":283,)"
      R"("thoughtsTokenCount":202},"modelVersion":"gemini-2.5-flash"})");
  ASSERT_TRUE(chunk) << chunk.error();
  state.process_chunk(*chunk);
  // The error is read before the message, because taking the message moves the state and it must
  // not be used afterwards.
  EXPECT_EQ(state.final_error(), std::nullopt);
  // Output is 10 candidate tokens plus 202 thought tokens, 212, which together with the 71 of the
  // prompt makes the reported total of 283.
  EXPECT_EQ(std::move(state).into_message().usage, (types::TokenUsage{71, 212, std::nullopt, std::nullopt}));
}

// A refused prompt, a reply the service cut off and an empty reply end the
// call with an error naming the service's reason.
TEST(GeminiChunks, BlockedAndEmptyRepliesNameTheReason) {
  struct Case {
    std::vector<std::string> chunks;
    std::optional<std::string> error;
  };
  // A SAFETY finish is an error even after text has arrived. A text part that is empty does not
  // count as an answer, so a normal STOP still gives "empty reply". MAX_TOKENS is different: the
  // text is cut short but stands as an answer without an error.
  const std::vector<Case> cases = {
      {{R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"},"usageMetadata":{"promptTokenCount":12,"totalTokenCount":12}})"},
       "Stream error: the service blocked the prompt: blockReason PROHIBITED_CONTENT"},
      {{R"({"candidates":[{"content":{"parts":[{"text":"Once upon"}],"role":"model"},"index":0}]})",
        R"({"candidates":[{"finishReason":"SAFETY","index":0,"safetyRatings":[{"category":"HARM_CATEGORY_HARASSMENT","probability":"HIGH"}]}]})"},
       "Stream error: the service ended the reply: finishReason SAFETY"},
      {{R"({"candidates":[{"content":{"role":"model"},"finishReason":"MALFORMED_FUNCTION_CALL","index":0}]})"},
       "Stream error: the service ended the reply: finishReason MALFORMED_FUNCTION_CALL"},
      {{R"({"candidates":[{"content":{"parts":[{"text":""}],"role":"model"},"finishReason":"STOP","index":0}]})"},
       "Stream error: empty reply (finish reason: STOP)"},
      {{R"({"candidates":[{"content":{"parts":[{"text":"fine"}],"role":"model"},"finishReason":"STOP","index":0}]})"},
       std::nullopt},
      {{R"({"candidates":[{"content":{"parts":[{"text":"cut"}],"role":"model"},"finishReason":"MAX_TOKENS","index":0}]})"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    StreamState state;
    for (const auto& data : c.chunks) {
      auto chunk = decode_chunk(data);
      ASSERT_TRUE(chunk) << chunk.error();
      state.process_chunk(*chunk);
    }
    auto error = state.final_error();
    // The error is turned into its display text inside an optional, so "no error" and "this error"
    // are checked by one comparison.
    EXPECT_EQ(error ? std::optional<std::string>(error->to_string()) : std::nullopt, c.error) << c.chunks.back();
  }
}

// A text part's signature is kept on the text and goes back on its part;
// a function response is named after the call of its id in the model turn
// right before it.
TEST(GeminiRequest, TextSignaturesAndResponseNamesRoundTrip) {
  StreamState state;
  // The signature comes only with the second piece of text. Both pieces have to end up in one
  // block that carries it.
  for (const char* data :
       {R"({"candidates":[{"content":{"parts":[{"text":"The answer"}],"role":"model"},"index":0}]})",
        R"({"candidates":[{"content":{"parts":[{"text":" is 4.","thoughtSignature":"txt-sig"}],"role":"model"},"finishReason":"STOP","index":0}]})"}) {
    auto chunk = decode_chunk(data);
    ASSERT_TRUE(chunk) << chunk.error();
    state.process_chunk(*chunk);
  }
  auto reply = std::move(state).into_message();
  ASSERT_EQ(reply.content.size(), 1u);
  const auto& text = std::get<ContentBlock::Text>(reply.content[0].value);
  EXPECT_EQ(text.text, "The answer is 4.");
  EXPECT_EQ(text.signature, "txt-sig");
  // Stored and read back, the signature stays.
  auto stored = types::message_from_json(Json(Message::assistant(reply.content)));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, Message::assistant(reply.content));

  const auto result = [](std::string id) {
    return UserContentBlock::tool_result(std::move(id), types::ToolResultContent{std::string("out")});
  };
  // Both calls use the id "same" under different names. A single table of ids for the whole
  // history would give both results one name, while looking in the model turn just before each
  // result gives "read" and then "ls". No message is dropped here, so contents have the same
  // positions as messages.
  auto options = with_messages({
      Message::user("hi"),
      Message::assistant({ContentBlock::tool_use("same", "read", Json::object())}),
      Message::user({result("same")}),
      Message::assistant({ContentBlock::tool_use("same", "ls", Json::object())}),
      Message::user({result("same")}),
      Message::assistant(reply.content),
  });
  const Json contents = build_request_body(options)["contents"];
  EXPECT_EQ(contents[2]["parts"][0]["functionResponse"]["name"], "read");
  EXPECT_EQ(contents[4]["parts"][0]["functionResponse"]["name"], "ls");
  EXPECT_EQ(contents[5], Json::parse(R"({"role":"model","parts":[{"text":"The answer is 4.","thoughtSignature":"txt-sig"}]})"));
}

TEST(GeminiStream, ThoughtsAreReasoningAndSignaturesGoBackWithTheirCalls) {
  ScriptedHttpServer server;
  // The two thought pieces are joined, and the signature of the second belongs to the whole. Of
  // the two calls in the last chunk only the first is signed, so each signature must stay with its
  // own part.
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
  // The reasoning and the signed call are marked with the endpoint and
  // model that made them.
  const types::ReasoningOrigin origin{"google", server.base_url(), "", "gemini-x"};
  auto thinking = ContentBlock::thinking("let me see");
  std::get<ContentBlock::Thinking>(thinking.value).signature = "t-sig";
  std::get<ContentBlock::Thinking>(thinking.value).origin = origin;
  auto call = ContentBlock::tool_use(call_id(events[3]), "ls", Json::object());
  std::get<ContentBlock::ToolUse>(call.value).signature = "c-sig";
  std::get<ContentBlock::ToolUse>(call.value).origin = origin;
  // The ls call takes up events 3 to 5, so the pwd call starts at 6. The pwd call has no signature
  // and is expected to have no origin either.
  const std::vector<ContentBlock> content = {thinking, ContentBlock::text("Looking."), call,
                                             ContentBlock::tool_use(call_id(events[6]), "pwd", Json(nullptr))};
  EXPECT_EQ(done->message.content, content);

  // The next request to the same endpoint and model: the call's part
  // carries its signature; the reasoning stays out.
  auto next = with_messages({Message::user("hi"), Message::assistant(content)});
  // The second argument is the endpoint the request is meant for, compared with the origin stored
  // on the call. The null args of the unsigned call go back as null, just as they were kept.
  EXPECT_EQ(build_request_body(next, server.base_url())["contents"][1], Json::parse(R"({"role":"model","parts":[
      {"text":"Looking."},
      {"functionCall":{"name":"ls","args":{}},"thoughtSignature":"c-sig"},
      {"functionCall":{"name":"pwd","args":null}}]})"));
}

// A signature goes back only to the endpoint and model that made it (the
// service refuses one another model or key made); a text part's signature
// has its message's maker. One kept before origins were goes back as it
// did.
TEST(GeminiRequest, SignaturesGoBackOnlyToTheirMaker) {
  const std::string endpoint = "https://generativelanguage.googleapis.com";
  auto call = ContentBlock::tool_use("c1", "ls", Json::object());
  std::get<ContentBlock::ToolUse>(call.value).signature = "c-sig";
  auto text = ContentBlock::text("Done.");
  std::get<ContentBlock::Text>(text.value).signature = "txt-sig";
  // The origin is set on the call alone. The text block has no origin of its own, so its signature
  // has to follow what the call in the same message says.
  const auto history = [&](std::optional<types::ReasoningOrigin> origin) {
    auto marked = call;
    std::get<ContentBlock::ToolUse>(marked.value).origin = std::move(origin);
    return std::vector<Message>{Message::user("hi"), Message::assistant({marked, text})};
  };
  struct Case {
    std::optional<types::ReasoningOrigin> origin;
    std::string endpoint;
    std::string model;
    bool sent;
  };
  const types::ReasoningOrigin made{"google", endpoint, "", "gemini-3-pro-preview"};
  // Each of the middle rows differs from the maker in one respect: the model, the endpoint, or the
  // kind of service that made the signature. The last row has no origin, and its signatures are
  // sent although the model is another one.
  for (const auto& c : {Case{made, endpoint, "gemini-3-pro-preview", true},
                        Case{made, endpoint, "gemini-3-flash-preview", false},
                        Case{made, "https://proxy.example", "gemini-3-pro-preview", false},
                        Case{types::ReasoningOrigin{"openai-compatible", endpoint, "extra_content", "gemini-3-pro-preview"},
                             endpoint, "gemini-3-pro-preview", false},
                        Case{std::nullopt, endpoint, "gemini-3-flash-preview", true}}) {
    auto options = with_messages(history(c.origin));
    options.model = c.model;
    const Json parts = build_request_body(options, c.endpoint)["contents"][1]["parts"];
    // Both parts are held to the same answer, so a message can't go out with one signature sent
    // and the other held back.
    EXPECT_EQ(parts[0].contains("thoughtSignature"), c.sent) << parts << " " << c.endpoint << " " << c.model;
    EXPECT_EQ(parts[1].contains("thoughtSignature"), c.sent) << parts;
  }
}

TEST(GeminiChunks, StopReasonTable) {
  struct Case {
    std::optional<std::string> finish;
    std::optional<types::StopReason> stop;
  };
  for (const auto& c : {Case{"MAX_TOKENS", types::StopReason::MaxTokens}, Case{"STOP", types::StopReason::EndTurn},
                        Case{std::nullopt, std::nullopt}}) {
    StreamState state;
    // The candidate object is left open here so that finishReason can be added inside it. The
    // closing brackets come after that, which lets the last case leave the field out altogether.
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
  ScriptedHttpServer server;
  // The first chunk has a usable text part next to a call without a name. The chunk is rejected as
  // a whole, so "lost" turns up neither as an event nor in the message.
  server.enqueue(testing::sse_response({
      {"", R"({"candidates":[{"content":{"parts":[{"text":"lost"},{"functionCall":{"args":{}}}]}}]})"},
      {"", R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"},
  }));
  ProviderConfig settings;
  settings.base_url = server.base_url();
  GoogleProvider client(settings, net::make_http_client(), base::system_clock());
  auto events = drain(client.stream(with_messages({Message::user("hi")})));
  // Parse error, text, Done: a chunk that can't be decoded does not end the call, unlike an error
  // object sent by the service, after which nothing more is read.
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
  // No chunk gave a finish reason, and the message leaves it unset instead of assuming a normal
  // end.
  EXPECT_EQ(done->message.stop_reason, std::nullopt);
}

}  // namespace
}  // namespace vantorel::ai::providers::google
