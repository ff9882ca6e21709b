/*
 * Checks the chat-completions provider from both ends: the builders that turn settings and a
 * message history into URL, headers and JSON body, and the decoder that turns streamed chunks into
 * events and a final message. Chunk tests pass JSON through decode_chunk into a StreamState, which
 * gathers blocks across calls until into_message consumes it; stream tests run OpenAIProvider over
 * HTTP against a scripted server. The two ends meet in the recorded origin (kind, endpoint,
 * member, model): the stream side stamps it on reasoning and calls, and the body side reads it to
 * decide what may go back. Many expectations are exact texts, with object members sorted by name.
 */
#include "ai/openai.h"

#include <gtest/gtest.h>

#include "ai/frame.h"
#include "ai/tests/stream_test_util.h"
#include "testing/request_schema.h"
#include "testing/scripted_http_server.h"

namespace vantorel::ai::providers::openai {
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
using vantorel::testing::SseEvent;

// Why a call with the arguments "{" is not run, and one cut by the limit.
const std::string kBrace =
    "the arguments of this call are not valid JSON: unexpected end of input; expected string literal at line 1 column "
    "2; the call was not run";
// Compared word for word in the tests below, as kBrace is, so a new wording in the provider has to
// be made here too.
const std::string kCut = "the arguments of this call were cut off by the output limit; the call was not run";

// A call that is not run: an empty input and the reason.
ContentBlock not_run(std::string id, std::string name, std::string reason) {
  // The input is an empty object, not null, so code that reads it finds the usual type;
  // input_error is what tells this call from one that really has no arguments.
  ContentBlock block = ContentBlock::tool_use(std::move(id), std::move(name), Json::object());
  std::get<ContentBlock::ToolUse>(block.value).input_error = std::move(reason);
  return block;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A chunk that fails to
// decode marks the test as failed and goes on as an empty chunk.
OpenAIStreamChunk chunk(std::string_view json) {
  auto c = decode_chunk(json);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return c ? *c : OpenAIStreamChunk{};
}

// Returns the events of this call alone, while the state carries over, so a second feed on the
// same state continues the same reply. The views may point at strings built inside the caller's
// braces; those live until feed returns, and nothing here keeps a view longer.
std::vector<StreamEvent> feed(StreamState& state, std::initializer_list<std::string_view> chunks) {
  std::vector<StreamEvent> out;
  for (auto c : chunks) state.process_chunk(chunk(c), out);
  return out;
}

TEST(OpenAIUrl, Table) {
  struct Case {
    ProviderKind kind;
    std::optional<std::string> base;
    std::string url;
  };
  const std::vector<Case> cases = {
      {ProviderKind::OpenAI, "https://h/v1", "https://h/v1/chat/completions"},
      {ProviderKind::OpenAI, "https://h/v1/", "https://h/v1/chat/completions"},
      {ProviderKind::OpenAI, "https://h", "https://h/v1/chat/completions"},
      {ProviderKind::OpenAI, "https://h/V1", "https://h/V1/v1/chat/completions"},
      {ProviderKind::OpenAICompatible, "/v1", "/v1/chat/completions"},
      {ProviderKind::OpenAI, std::nullopt, "https://api.openai.com/v1/chat/completions"},
      {ProviderKind::OpenRouter, std::nullopt, "https://openrouter.ai/api/v1/chat/completions"},
      {ProviderKind::Quennard, std::nullopt, "/v1/chat/completions"},
  };
  for (const auto& c : cases) {
    ProviderConfig settings;
    settings.provider_type = c.kind;
    settings.base_url = c.base;
    EXPECT_EQ(chat_completions_url(settings), c.url) << c.base.value_or("<none>");
  }
}

TEST(OpenAIHeaders, BearerKeyAndExtraHeaders) {
  ProviderConfig settings;
  settings.api_key = "sk-1";
  // One entry for each rule: content-type replaces the default, X-Title is added, the name with a
  // space is dropped, and so is the value with a carriage return.
  settings.extra_headers = std::map<std::string, std::string>{
      {"content-type", "application/x-custom"}, {"X-Title", "t"}, {"bad name", "v"}, {"x-bad", "a\rb"}};
  // The order counts in this comparison. The replaced content type keeps its first place and its
  // spelling Content-Type, and the extra header follows the key.
  const net::HeaderList expected = {
      {"Content-Type", "application/x-custom"}, {"Authorization", "Bearer sk-1"}, {"X-Title", "t"}};
  EXPECT_EQ(build_headers(settings), expected);

  // A key with a line break cannot stand in a header, so Authorization is left out whole instead
  // of being sent in part.
  settings.api_key = "line\nbreak";
  settings.extra_headers.reset();
  EXPECT_EQ(build_headers(settings), (net::HeaderList{{"Content-Type", "application/json"}}));
}

// The model name m matters beyond filling a member: origins in the tests below carry the same m,
// so their reasoning counts as written by the model being called.
StreamOptions with_messages(std::vector<Message> messages) {
  StreamOptions o;
  o.model = "m";
  o.messages = std::move(messages);
  return o;
}

// The chat API wants each tool call answered by tool messages right after the assistant message.
// Here a has no result, b has one, zz answers no call, and c ends the history unanswered.
TEST(OpenAIBody, EveryToolCallIsAnsweredInPlace) {
  auto options = with_messages({
      Message::user("go"),
      Message::assistant({ContentBlock::text(""), ContentBlock::tool_use("a", "read", Json{{"p", 1}}),
                          ContentBlock::tool_use("b", "list", Json::object())}),
      Message::user(
          {UserContentBlock::tool_result("zz", types::ToolResultContent{std::string("stray")}),
           UserContentBlock::tool_result("b",
                                         types::ToolResultContent{std::vector<types::ToolResultBlock>{
                                             types::ToolResultBlock::text("x"), types::ToolResultBlock::text("y")}},
                                         true),
           UserContentBlock::text("next"),
           UserContentBlock::image(types::ImageSource{"url", types::ImageMediaType::Png, "QUJD", {}})}),
      Message::assistant({ContentBlock::tool_use("c", "read", Json::object())}),
  });
  const Json messages = build_request_body(ProviderKind::OpenAI, options)["messages"];
  // The stray zz is gone and b's result comes first, its two texts joined by a line break. The
  // placeholder for a is placed before the user's text, since a user message in between would
  // separate the call from its answer. The empty assistant text becomes a null content, and the
  // image goes as a data URL built from its media type and data.
  const Json expected = Json::parse(R"([
    {"role":"user","content":"go"},
    {"role":"assistant","content":null,"tool_calls":[
      {"id":"a","type":"function","function":{"name":"read","arguments":"{\"p\":1}"}},
      {"id":"b","type":"function","function":{"name":"list","arguments":"{}"}}]},
    {"role":"tool","tool_call_id":"b","content":"x\ny"},
    {"role":"tool","tool_call_id":"a","content":"Tool execution did not complete before the conversation ended."},
    {"role":"user","content":[{"type":"text","text":"next"},
                              {"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}}]},
    {"role":"assistant","content":null,"tool_calls":[
      {"id":"c","type":"function","function":{"name":"read","arguments":"{}"}}]},
    {"role":"tool","tool_call_id":"c","content":"Tool execution did not complete before the conversation ended."}
  ])");
  EXPECT_EQ(messages, expected) << messages.dump(1);
}

// Builds a thinking block as the stream side would have recorded it. The origin's member name says
// where the text goes in a request; details are the service's own structured entries, absent
// unless given.
ContentBlock reasoning(std::string text, std::optional<types::ReasoningOrigin> origin,
                       std::optional<Json> details = std::nullopt) {
  return ContentBlock{ContentBlock::Thinking{std::move(text), std::nullopt, std::move(origin), std::move(details)}};
}

// Reasoning goes back only to the service that sent it, under the member it
// came in, with the details it came with; no other service gets any.
TEST(OpenAIBody, ReasoningGoesBackOnlyToTheServiceThatSentIt) {
  // The fields are kind, endpoint, member and model. Both origins use the model that with_messages
  // sets, so kind and endpoint alone decide the cases below.
  const types::ReasoningOrigin deepseek{"openai-compatible", "https://api.deepseek.com", "reasoning_content", "m"};
  const types::ReasoningOrigin openrouter{"openrouter", "https://openrouter.ai", "reasoning", "m"};
  // A readable entry and an encrypted one that names a call; both are expected back exactly as
  // they stand here.
  const Json details = Json::parse(R"([{"format":"google-gemini-v1","index":0,"text":"or","type":"reasoning.text"},)"
                                   R"({"data":"c2ln","format":"google-gemini-v1","id":"tool_a_1","index":0,)"
                                   R"("type":"reasoning.encrypted"}])");
  // Carries a signature but no origin, so no chat service may be given it; the block with the text
  // old has neither.
  auto anthropic_signed = ContentBlock::thinking("an");
  std::get<ContentBlock::Thinking>(anthropic_signed.value).signature = "sig";
  // The first message has two reasoning blocks, d and s, which go back as the single text ds with
  // nothing between them.
  const auto options = with_messages({
      Message::assistant({reasoning("d", deepseek), reasoning("s", deepseek), ContentBlock::text("1")}),
      Message::assistant({reasoning("or", openrouter, details), ContentBlock::text("2")}),
      Message::assistant({anthropic_signed, ContentBlock::text("3")}),
      Message::assistant({ContentBlock::thinking("old"), ContentBlock::text("4")}),
  });
  struct Case {
    ProviderKind kind;
    std::string endpoint;
    std::vector<Json> messages;  // the four assistant messages as sent
  };
  // The shape of a message once its reasoning is left out: the member is absent, not present and
  // empty.
  const Json plain1 = Json{{"content", "1"}, {"role", "assistant"}};
  const Json plain2 = Json{{"content", "2"}, {"role", "assistant"}};
  const Json plain3 = Json{{"content", "3"}, {"role", "assistant"}};
  const Json plain4 = Json{{"content", "4"}, {"role", "assistant"}};
  const std::vector<Case> cases = {
      {ProviderKind::OpenAICompatible,
       "https://api.deepseek.com",
       {Json{{"content", "1"}, {"reasoning_content", "ds"}, {"role", "assistant"}}, plain2, plain3, plain4}},
      // Another service of the same kind (Groq refuses both members).
      {ProviderKind::OpenAICompatible, "https://api.groq.com", {plain1, plain2, plain3, plain4}},
      {ProviderKind::OpenRouter,
       "https://openrouter.ai",
       {plain1, Json{{"content", "2"}, {"reasoning", "or"}, {"reasoning_details", details}, {"role", "assistant"}},
        plain3, plain4}},
      // The same endpoint under another kind is another service.
      {ProviderKind::Quennard, "https://openrouter.ai", {plain1, plain2, plain3, plain4}},
      {ProviderKind::OpenAI, "https://api.openai.com", {plain1, plain2, plain3, plain4}},
  };
  for (const auto& c : cases) {
    // The endpoint is passed apart from the kind, and both have to match the origin: the
    // OpenRouter address under the kind Quennard gets no reasoning.
    const Json sent = build_request_body(c.kind, options, c.endpoint)["messages"];
    EXPECT_EQ(sent, Json(c.messages)) << provider::key(c.kind) << " " << c.endpoint;
  }
}

// A call sent under another id keeps its signature: the details entry that
// names the call names it by the id it is sent under.
TEST(OpenAIBody, CallIdsFitAndTheirDetailsFollowThem) {
  // 51 characters long, over the 40 that the renamed id may have.
  const std::string long_id = "tool_python_execute_in_a_workspace_UjtAnUhPX2w8d0BX";
  const types::ReasoningOrigin openrouter{"openrouter", "https://openrouter.ai", "reasoning", "m"};
  // The encrypted entry refers to the call by this id, so renaming the call alone would leave the
  // entry pointing at a call that is not in the request.
  const Json details =
      Json::array({Json{{"data", "c2ln"}, {"id", long_id}, {"index", 0}, {"type", "reasoning.encrypted"}}});
  const auto options = with_messages({
      Message::user("go"),
      Message::assistant({reasoning("", openrouter, details), ContentBlock::tool_use(long_id, "run", Json::object()),
                          ContentBlock::tool_use("functions.weather:0", "weather", Json::object())}),
      Message::user({UserContentBlock::tool_result(long_id, types::ToolResultContent{std::string("done")})}),
  });
  const Json sent = build_request_body(ProviderKind::OpenRouter, options, "https://openrouter.ai")["messages"];
  // User turn, assistant turn, the result for the long id, and the placeholder for the second
  // call. The test stops here if the count differs, as the lines below index into the array.
  ASSERT_EQ(sent.size(), 4u) << sent.dump(1);
  // The new name itself is not fixed by the test. What counts is that it fits and that the call,
  // its details entry and its result agree on it.
  const std::string renamed = sent[1]["tool_calls"][0]["id"];
  EXPECT_LE(renamed.size(), 40u);
  EXPECT_NE(renamed, long_id);
  EXPECT_EQ(sent[1]["reasoning_details"][0]["id"], renamed);
  EXPECT_EQ(sent[1]["reasoning_details"][0]["data"], "c2ln");
  EXPECT_FALSE(sent[1].contains("reasoning"));  // no text came, only details
  EXPECT_EQ(sent[2]["tool_call_id"], renamed);
  EXPECT_EQ(sent[2]["content"], "done");
  // An id the service takes goes as it is, answered by its placeholder.
  EXPECT_EQ(sent[1]["tool_calls"][1]["id"], "functions.weather:0");
  EXPECT_EQ(sent[3]["tool_call_id"], "functions.weather:0");
}

TEST(OpenAIBody, TopLevelMembers) {
  auto options = with_messages({Message::user("hi")});
  // An empty system prompt is still sent, as a system message with empty content; the message
  // disappears only when the option is unset, as further down.
  options.system = "";
  options.thinking_budget = 5000;  // not sent by this client
  // The OpenAI service takes the limit as max_completion_tokens (its newer
  // models refuse max_tokens); the compatible services document max_tokens.
  EXPECT_EQ(
      frame::body_text(build_request_body(ProviderKind::OpenAI, options)),
      R"({"max_completion_tokens":8192,"messages":[{"content":"","role":"system"},{"content":"hi","role":"user"}],)"
      R"("model":"m","stream":true,"stream_options":{"include_usage":true}})");
  for (auto kind : {ProviderKind::OpenAICompatible, ProviderKind::OpenRouter, ProviderKind::Quennard}) {
    const Json compatible = build_request_body(kind, options);
    EXPECT_EQ(compatible["max_tokens"], 8192) << provider::key(kind);
    EXPECT_FALSE(compatible.contains("max_completion_tokens")) << provider::key(kind);
  }
  // Azure OpenAI, reached as a compatible service, refuses "max_tokens" for
  // OpenAI's reasoning models as OpenAI does.
  options.model = "gpt-5-mini";
  // The same kind as in the loop above, but the endpoint's host changes the member that carries
  // the limit.
  const Json azure =
      build_request_body(ProviderKind::OpenAICompatible, options, "https://my-resource.openai.azure.com");
  EXPECT_EQ(azure["max_completion_tokens"], 8192);
  EXPECT_EQ(testing::check_request(testing::TurnFormat::kOpenAI, azure.dump()), std::nullopt);
  // The counterpart without the Azure endpoint is refused for this model, which shows that the
  // check passed above because of the host and that the checker does look at the member.
  EXPECT_TRUE(testing::check_request(testing::TurnFormat::kOpenAI,
                                     build_request_body(ProviderKind::OpenAICompatible, options).dump())
                  .has_value());
  options.model = "m";
  options.system.reset();
  options.max_tokens = 100;
  options.temperature = 0.7f;
  options.tools = std::vector<types::ToolSchema>{{"read", "Reads", Json{{"type", "object"}}}};
  const Json body = build_request_body(ProviderKind::OpenAI, options);
  EXPECT_EQ(body["max_completion_tokens"], 100);
  EXPECT_FALSE(body.contains("max_tokens"));
  // 0.7 has no exact float; the nearest one, widened to double, prints as 0.699999988079071. The
  // text is compared to pin what is sent.
  EXPECT_EQ(frame::body_text(body["temperature"]), "0.699999988079071");
  EXPECT_EQ(frame::body_text(body["tools"]),
            R"([{"function":{"description":"Reads","name":"read","parameters":{"type":"object"}},"type":"function"}])");
  // An empty tool list is treated like no list: the member is left out.
  options.tools = std::vector<types::ToolSchema>{};
  // JSON has no NaN. The member stays in the body with null as its value, so building the request
  // does not fail.
  options.temperature = std::numeric_limits<float>::quiet_NaN();
  const Json other = build_request_body(ProviderKind::OpenAI, options);
  EXPECT_FALSE(other.contains("tools"));
  EXPECT_TRUE(other["temperature"].is_null());
}

TEST(OpenAIStream, ToolCallsByIndexOverTheWire) {
  ScriptedHttpServer server;
  // Index 1 comes first and without an id, so it is named call_1 after its index; the id that
  // arrives later is too late, since events already went out under the first. In the same way the
  // second name for index 0 is dropped. The usage comes after the finish reason, in a chunk with
  // no choices, so reading must go on past the finish reason. The text after [DONE] must not show
  // up.
  server.enqueue(testing::sse_response({
      {"", R"({"choices":[{"delta":{"content":"Hi"}}]})"},
      {"", R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"{"}}]}}]})"},
      {"",
       R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"x","function":{"name":"read","arguments":"{\"p\":"}}]}}]})"},
      {"",
       R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"ignored","function":{"name":"list"}},{"index":0,"function":{"name":"other","arguments":"1}"}}]}}]})"},
      {"", R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"},
      {"", R"({"choices":[],"usage":{"prompt_tokens":7,"completion_tokens":3}})"},
      {"", "[DONE]"},
      {"", R"({"choices":[{"delta":{"content":"after done"}}]})"},
  }));
  ProviderConfig settings;
  settings.api_key = "sk-test-0123456789";
  // The trailing slash checks the URL rule over the wire: the recorded path below has no doubled
  // slash.
  settings.base_url = server.base_url() + "/v1/";
  settings.provider_type = ProviderKind::OpenRouter;
  OpenAIProvider client(settings, net::make_http_client(), base::system_clock());
  EXPECT_EQ(client.provider_type(), ProviderKind::OpenRouter);
  auto events = drain(client.stream(with_messages({Message::user("hi")})));

  // Events follow arrival, the final message follows the index: x at index 0 stands before call_1
  // at index 1, although call_1 started first. A call's start and even its arguments can go out
  // before its name is known; tool_use_start follows when the name comes. The arguments of call_1
  // end at a lone brace, so it is kept as a call that is not run.
  const std::vector<StreamEvent> expected = {
      StreamEvent::text_delta("Hi"),
      StreamEvent::tool_call_start("call_1"),
      StreamEvent::tool_input_delta("call_1", "{"),
      StreamEvent::tool_call_start("x"),
      StreamEvent::tool_use_start("x", "read"),
      StreamEvent::tool_input_delta("x", R"({"p":)"),
      StreamEvent::tool_use_start("call_1", "list"),
      StreamEvent::tool_input_delta("x", "1}"),
      StreamEvent::done(
          types::AssistantMessage{{ContentBlock::text("Hi"), ContentBlock::tool_use("x", "read", Json{{"p", 1}}),
                                   not_run("call_1", "list", kBrace)},
                                  types::TokenUsage{7, 3, std::nullopt, std::nullopt},
                                  types::StopReason::EndTurn}),
  };
  EXPECT_EQ(events, expected);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test-0123456789");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The whole body as text, so a member added by mistake would fail here. The kind is OpenRouter,
  // hence max_tokens.
  EXPECT_EQ(requests[0].body,
            R"({"max_tokens":8192,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,)"
            R"("stream_options":{"include_usage":true}})");
}

// The first chunk holds usable text beside an index given as a string. None of it is taken: half a
// chunk could leave the state with text from a message whose call was lost.
TEST(OpenAIStream, UndecodableChunkIsSkippedWhole) {
  ScriptedHttpServer server;
  server.enqueue(testing::sse_response({
      {"", R"({"choices":[{"delta":{"content":"lost","tool_calls":[{"index":"0","id":"q"}]}}]})"},
      {"", R"({"choices":[{"delta":null}]})"},
      {"", R"({"choices":[{"delta":{"content":"kept"}}]})"},
  }));
  ProviderConfig settings;
  settings.base_url = server.base_url();
  OpenAIProvider client(settings, net::make_http_client(), base::system_clock());
  auto events = drain(client.stream(with_messages({Message::user("hi")})));
  // Two errors, one text and the end: a payload that cannot be decoded is reported as an event and
  // the stream goes on.
  ASSERT_EQ(events.size(), 4u);
  auto* first = events[0].get<StreamEvent::Error>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->error.kind(), error::LlmError::Kind::ParseError);
  // Compares the start alone; the rest of the parser's message is left open.
  EXPECT_TRUE(first->error.message().starts_with("Failed to parse SSE payload: invalid type: string \"0\""))
      << first->error.message();
  auto* second = events[1].get<StreamEvent::Error>();
  ASSERT_TRUE(second);
  EXPECT_NE(second->error.message().find("expected struct OpenAIDelta"), std::string::npos) << second->error.message();
  EXPECT_EQ(events[2], StreamEvent::text_delta("kept"));
  auto* done = events[3].get<StreamEvent::Done>();
  // get() gives a null pointer when the event is of another kind, so this must hold before the
  // lines below read through it.
  ASSERT_TRUE(done);
  EXPECT_EQ(done->message.content, std::vector<ContentBlock>{ContentBlock::text("kept")});
  // No chunk named a finish reason, and the reply still ends with a Done event, its stop reason
  // left empty.
  EXPECT_EQ(done->message.stop_reason, std::nullopt);
}

// An error object inside a 200 stream ends the call as the HTTP error of
// the status it names (OpenRouter's numeric code) or stands for (OpenAI's
// type), with the object as the body; nothing after it is read.
TEST(OpenAIStream, ErrorObjectInTheStreamEndsTheCall) {
  struct Case {
    std::string error;
    error::LlmError expected;
  };
  // The numeric codes 400 and 429 are used as the status. The two objects without a number are
  // mapped: server_error to 500, the rate limit one to 429. A 429 becomes rate_limited, the others
  // request_failed. The object is written again with its members sorted, so code comes before
  // message even where the service sent it last.
  const std::vector<Case> cases = {
      {R"({"message":"The server had an error","type":"server_error","param":null,"code":null})",
       error::LlmError::request_failed(
           R"(HTTP 500: {"code":null,"message":"The server had an error","param":null,"type":"server_error"})")},
      {R"({"code":400,"message":"Token limit reached"})",
       error::LlmError::request_failed(R"(HTTP 400: {"code":400,"message":"Token limit reached"})")},
      {R"({"code":429,"message":"Rate limit exceeded"})",
       error::LlmError::rate_limited(R"(HTTP 429: {"code":429,"message":"Rate limit exceeded"})")},
      {R"({"message":"slow down","type":"tokens","code":"rate_limit_exceeded"})",
       error::LlmError::rate_limited(
           R"(HTTP 429: {"code":"rate_limit_exceeded","message":"slow down","type":"tokens"})")},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server;
    server.enqueue(testing::sse_response({
        {"", R"({"choices":[{"delta":{"content":"Partial"}}]})"},
        {"", R"({"error":)" + c.error + "}"},
        {"", R"({"choices":[{"delta":{"content":" never"}}]})"},
        {"", "[DONE]"},
    }));
    ProviderConfig settings;
    settings.base_url = server.base_url();
    OpenAIProvider client(settings, net::make_http_client(), base::system_clock());
    auto events = drain(client.stream(with_messages({Message::user("hi")})));
    // The text already handed out stays, the error is the last event, and no Done follows it.
    ASSERT_EQ(events.size(), 2u) << c.error;
    EXPECT_EQ(events[0], StreamEvent::text_delta("Partial"));
    EXPECT_EQ(events[1], StreamEvent::failure(c.expected)) << c.error;
  }
}

// A filtered or empty reply ends the call with an error naming the reason,
// never as a silent empty answer.
TEST(OpenAIStream, FilteredAndEmptyRepliesAreErrors) {
  struct Case {
    std::vector<SseEvent> events;
    std::string message;
  };
  // A content filter is an error even though a finish reason came. A stop with nothing but empty
  // text is an empty reply that names its reason, and a stream with no events at all has no reason
  // to name.
  const std::vector<Case> cases = {
      {{{"", R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})"}},
       "Stream error: the service ended the reply: finish_reason content_filter"},
      {{{"", R"({"choices":[{"delta":{"content":""},"finish_reason":"stop"}]})"}, {"", "[DONE]"}},
       "Stream error: empty reply (finish reason: stop)"},
      {{}, "Stream error: empty reply"},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server;
    server.enqueue(testing::sse_response(c.events));
    ProviderConfig settings;
    settings.base_url = server.base_url();
    OpenAIProvider client(settings, net::make_http_client(), base::system_clock());
    auto events = drain(client.stream(with_messages({Message::user("hi")})));
    ASSERT_FALSE(events.empty());
    // Looks at the last event, because events for the chunks before it may already have gone out.
    auto* failure = events.back().get<StreamEvent::Error>();
    ASSERT_TRUE(failure) << c.message;
    EXPECT_EQ(failure->error.to_string(), c.message);
  }
}

// Some services repeat the whole reasoning so far in message, while others send just the new part
// in delta. The state has to give the same kind of events for both.
TEST(OpenAIChunks, ReasoningSnapshotsAndFragments) {
  StreamState state;
  auto events = feed(state, {
                                R"({"choices":[{"delta":{},"message":{"reasoning":"ab"}}]})",
                                R"({"choices":[{"delta":{},"message":{"reasoning":"abcd"}}]})",
                                R"({"choices":[{"delta":{},"message":{"reasoning":"abcd"}}]})",
                                R"({"choices":[{"delta":{},"message":{"reasoning":"xy"}}]})",
                            });
  // Four chunks, two events: abcd extends ab, so cd alone is new; the repeat adds nothing; xy does
  // not extend abcd, so it is not announced.
  EXPECT_EQ(events, (std::vector<StreamEvent>{StreamEvent::thinking_delta("ab"), StreamEvent::thinking_delta("cd")}));
  // The stored block follows the last snapshot even where no event was sent, so the final message
  // holds xy and not abcd.
  EXPECT_EQ(state.blocks, std::vector<ContentBlock>{ContentBlock::thinking("xy")});
  EXPECT_EQ(state.reasoning_text, "xy");

  // A fragment in the delta wins over the snapshot; "reasoning" over "reasoning_content".
  events =
      feed(state, {R"({"choices":[{"delta":{"reasoning":"1","reasoning_content":"2"},"message":{"reasoning":"zzz"}}]})",
                   R"({"choices":[{"delta":{"reasoning_content":"3"}}]})"});
  EXPECT_EQ(events, (std::vector<StreamEvent>{StreamEvent::thinking_delta("1"), StreamEvent::thinking_delta("3")}));
  // The fragments 1 and 3 are appended to the xy left by the snapshots. The losing values 2 and
  // zzz leave no trace.
  EXPECT_EQ(state.blocks, std::vector<ContentBlock>{ContentBlock::thinking("xy13")});
}

// OpenRouter's stream as Gemini 3 answers through it (recorded, the texts
// shortened): reasoning text in two pieces of one entry, then the encrypted
// entry naming the call it signs, then the call. The entries are kept as
// the service sent them, each one's pieces joined, with where they came from.
TEST(OpenAIChunks, ReasoningDetailsAreJoinedPerEntryAndKeptWithTheirOrigin) {
  StreamState state;
  // Set by hand because no provider drives this state. The model is left unset, so the expected
  // origins below have none.
  state.origin_kind = "openrouter";
  state.origin_endpoint = "https://openrouter.ai";
  const std::string signature = "CiQBjz1rXy/d6pcsxX2eeGAFJcWLwFKD8Fq7tzM4znpEy3uK6hkKcAGPPWtfdI2OUC5gBrFwuxgr";
  // head and tail are the parts these chunks share; head stops right after the delta's colon, so
  // what is put between them must be one complete object.
  const std::string head =
      R"({"id":"gen-1773323973-ijsbVGP7klYwXuHnZ7oB","object":"chat.completion.chunk","created":1773323973,)"
      R"("model":"google/gemini-3-pro-preview-20251117","provider":"Google","choices":[{"index":0,"delta":)";
  const std::string tail = R"(,"finish_reason":null,"native_finish_reason":null}]})";
  feed(state, {
                  head +
                      R"({"content":"","role":"assistant","reasoning":"**Analyzing**\n\n",)"
                      R"("reasoning_details":[{"type":"reasoning.text","text":"**Analyzing**\n\n",)"
                      R"("format":"google-gemini-v1","index":0}]})" +
                      tail,
                  head +
                      R"({"content":"","role":"assistant","reasoning":"I plan to use weather.",)"
                      R"("reasoning_details":[{"type":"reasoning.text","text":"I plan to use weather.",)"
                      R"("format":"google-gemini-v1","index":0}]})" +
                      tail,
                  head +
                      R"({"content":"","role":"assistant","reasoning":null,"reasoning_details":[)"
                      R"({"type":"reasoning.encrypted","data":")" +
                      signature +
                      R"(","format":"google-gemini-v1","id":"tool_weather_UjtAnUhPX2w8d0BXNCVK","index":0}]})" + tail,
                  head +
                      R"({"content":null,"role":"assistant","tool_calls":[{"index":0,)"
                      R"("id":"tool_weather_UjtAnUhPX2w8d0BXNCVK","type":"function",)"
                      R"("function":{"name":"weather","arguments":""}}]})" +
                      tail,
                  head +
                      R"({"content":null,"role":"assistant","tool_calls":[{"index":0,)"
                      R"("function":{"arguments":"{\"location\":\"Florence, Italy\"}"}}]})" +
                      tail,
              });
  // Taking the message consumes the state, hence the move; the state is not used after this.
  auto message = std::move(state).into_message();
  // Reasoning first and the call last. The block between is not compared; the only content these
  // chunks carry is the empty string.
  ASSERT_EQ(message.content.size(), 3u);
  const auto& thinking = std::get<ContentBlock::Thinking>(message.content[0].value);
  EXPECT_EQ(thinking.thinking, "**Analyzing**\n\nI plan to use weather.");
  EXPECT_EQ(thinking.origin, (types::ReasoningOrigin{"openrouter", "https://openrouter.ai", "reasoning"}));
  ASSERT_TRUE(thinking.details);
  // The two text pieces share type and index and become one entry. The encrypted entry has index 0
  // as well and still stays apart, so the index alone does not decide what is joined.
  EXPECT_EQ(*thinking.details,
            Json::parse(R"([{"format":"google-gemini-v1","index":0,"text":"**Analyzing**\n\nI plan to use weather.",)"
                        R"("type":"reasoning.text"},{"data":")" +
                        signature +
                        R"(","format":"google-gemini-v1","id":"tool_weather_UjtAnUhPX2w8d0BXNCVK","index":0,)"
                        R"("type":"reasoning.encrypted"}])"));
  // The argument text came in a later chunk without id or name and was added to the call by its
  // index.
  EXPECT_EQ(message.content[2], ContentBlock::tool_use("tool_weather_UjtAnUhPX2w8d0BXNCVK", "weather",
                                                       Json{{"location", "Florence, Italy"}}));

  // Anthropic through OpenRouter: the signature comes in a later piece of
  // the same entry, after an empty one.
  StreamState claude;
  claude.origin_kind = "openrouter";
  feed(claude, {R"({"choices":[{"delta":{"reasoning":"Let","reasoning_details":[{"type":"reasoning.text","text":"Let",)"
                R"("signature":"","format":"anthropic-claude-v1","index":0}]}}]})",
                R"({"choices":[{"delta":{"reasoning":" me","reasoning_details":[{"type":"reasoning.text",)"
                R"("text":" me","format":"anthropic-claude-v1","index":0}]}}]})",
                R"({"choices":[{"delta":{"reasoning_details":[{"type":"reasoning.text","signature":"EqQB",)"
                R"("format":"anthropic-claude-v1","index":0}]}}]})",
                R"({"choices":[{"delta":{"content":"Hi"}}]})"});
  auto reply = std::move(claude).into_message();
  const auto& signed_thinking = std::get<ContentBlock::Thinking>(reply.content[0].value);
  // The empty signature of the first piece does not stay: the later piece sets EqQB. That piece
  // has no text, and the joined text remains Let me.
  EXPECT_EQ(*signed_thinking.details,
            Json::parse(R"([{"format":"anthropic-claude-v1","index":0,"signature":"EqQB","text":"Let me",)"
                        R"("type":"reasoning.text"}])"));

  // DeepSeek's member is kept as it came; details that came alone get a
  // reasoning block of their own; a state that knows no service marks none.
  StreamState deepseek;
  deepseek.origin_kind = "openai-compatible";
  deepseek.origin_endpoint = "https://api.deepseek.com";
  feed(deepseek, {R"({"choices":[{"delta":{"reasoning_content":"hmm"}}]})"});
  EXPECT_EQ(std::move(deepseek).into_message().content,
            std::vector<ContentBlock>{reasoning(
                "hmm", types::ReasoningOrigin{"openai-compatible", "https://api.deepseek.com", "reasoning_content"})});
  StreamState encrypted_only;
  encrypted_only.origin_kind = "openrouter";
  feed(encrypted_only,
       {R"({"choices":[{"delta":{"reasoning_details":[{"type":"reasoning.encrypted","data":"x","index":0}]}}]})",
        R"({"choices":[{"delta":{"content":"ok"}}]})"});
  // No text member came with the details, so the origin's member is empty; the endpoint is empty
  // because this state was not given one. The reasoning block stands before the text.
  EXPECT_EQ(
      std::move(encrypted_only).into_message().content,
      (std::vector<ContentBlock>{reasoning("", types::ReasoningOrigin{"openrouter", "", ""},
                                           Json::parse(R"([{"data":"x","index":0,"type":"reasoning.encrypted"}])")),
                                 ContentBlock::text("ok")}));
  StreamState unknown;
  feed(unknown, {R"({"choices":[{"delta":{"reasoning":"r","reasoning_details":[{"type":"reasoning.text"}]}}]})"});
  // With no origin kind set, the text is kept as plain thinking, and the details are dropped
  // together with the origin: they could not be sent back without knowing whose they are.
  EXPECT_EQ(std::move(unknown).into_message().content, std::vector<ContentBlock>{ContentBlock::thinking("r")});
}

// An empty reasoning text gives an event in both forms but is stored differently: a fragment
// creates no block, a snapshot creates an empty one.
TEST(OpenAIChunks, EmptyReasoning) {
  StreamState fragment;
  auto events = feed(fragment, {R"({"choices":[{"delta":{"reasoning":""}}]})"});
  EXPECT_EQ(events, std::vector<StreamEvent>{StreamEvent::thinking_delta("")});
  EXPECT_TRUE(fragment.blocks.empty());

  StreamState snapshot;
  events = feed(snapshot, {R"({"choices":[{"delta":{},"message":{"reasoning_content":""}}]})"});
  EXPECT_EQ(events, std::vector<StreamEvent>{StreamEvent::thinking_delta("")});
  EXPECT_EQ(snapshot.blocks, std::vector<ContentBlock>{ContentBlock::thinking("")});
}

// An empty text opens the reply before any reasoning. The final message still puts the reasoning
// first, and the texts around it end up in one block, ab.
TEST(OpenAIChunks, ThinkingGoesBeforeEarlierText) {
  StreamState state;
  feed(state, {R"({"choices":[{"delta":{"content":""}}]})", R"({"choices":[{"delta":{"reasoning":"r"}}]})",
               R"({"choices":[{"delta":{"content":"a"}}]})", R"({"choices":[{"delta":{"content":"b"}}]})"});
  auto message = std::move(state).into_message();
  EXPECT_EQ(message.content, (std::vector<ContentBlock>{ContentBlock::thinking("r"), ContentBlock::text("ab")}));
}

TEST(OpenAIChunks, FinishReasonsAndArguments) {
  struct Case {
    std::optional<std::string> finish;
    std::optional<types::StopReason> stop;
  };
  // A filter maps to EndTurn at this level; it is the provider that turns such a reply into an
  // error, as the stream test above shows. Without a finish reason the stop reason stays empty.
  for (const auto& c : {Case{"stop", types::StopReason::EndTurn}, Case{"length", types::StopReason::MaxTokens},
                        Case{"tool_calls", types::StopReason::ToolUse},
                        Case{"content_filter", types::StopReason::EndTurn}, Case{std::nullopt, std::nullopt}}) {
    StreamState state;
    // An id that is present but empty is kept as it is, while a missing one is made from the
    // index: the call at index 2 becomes call_2 although it is the second call.
    feed(state,
         {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","function":{"name":"f","arguments":"{"}}]}}]})",
          R"({"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"name":"g"}}]}}]})"});
    if (c.finish) feed(state, {std::string(R"({"choices":[{"delta":{},"finish_reason":")") + *c.finish + "\"}]}"});
    auto message = std::move(state).into_message();
    EXPECT_EQ(message.stop_reason, c.stop) << c.finish.value_or("<none>");
    // The last call of a reply the output limit ended may have been cut
    // before any argument came.
    const ContentBlock g =
        c.finish == "length" ? not_run("call_2", "g", kCut) : ContentBlock::tool_use("call_2", "g", Json::object());
    // The broken arguments of f are reported as invalid JSON even when the limit ended the reply,
    // because f is not the last call and so was not the one cut.
    EXPECT_EQ(message.content, (std::vector<ContentBlock>{not_run("", "f", kBrace), g}));
    // No chunk carried usage, so the counts stay at their defaults.
    EXPECT_EQ(message.usage, types::TokenUsage{});
  }
}

// A stream handed out on the consumer's thread (drain) gives what a pull
// gives, in the same order, for every way a call ends: text and calls, an
// undecodable payload in the middle, the service's error inside the stream,
// a refused request. Taking no more stops the call; a cancel gives "Request
// aborted" and nothing after it.
TEST(OpenAIStream, DrainingGivesWhatPullingGives) {
  const std::vector<testing::ScriptedResponse> scripts = {
      testing::sse_response({
          {"", R"({"choices":[{"delta":{"content":"Hi"}}]})"},
          {"", R"({"choices":[{"delta":null}]})"},
          {"",
           R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"x","function":{"name":"read","arguments":"{}"}}]}}]})"},
          {"", R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"},
          {"", "[DONE]"},
      }),
      testing::sse_response({
          {"", R"({"choices":[{"delta":{"content":"Partial"}}]})"},
          {"", R"({"error":{"code":429,"message":"Rate limit exceeded"}})"},
          {"", R"({"choices":[{"delta":{"content":" never"}}]})"},
      }),
      testing::plain_response(401, R"({"error":{"message":"bad key"}})"),
      testing::sse_response({}),
  };
  ProviderConfig settings;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    ScriptedHttpServer server;
    // Queued twice because each way of reading makes a request of its own.
    server.enqueue(scripts[i]);
    server.enqueue(scripts[i]);
    settings.base_url = server.base_url();
    OpenAIProvider client(settings, net::make_http_client(), base::system_clock());
    const auto pulled = drain(client.stream(with_messages({Message::user("hi")})));
    std::vector<StreamEvent> taken;
    // The callback's return value says whether more is wanted; true here, so the call runs to its
    // end.
    client.stream(with_messages({Message::user("hi")})).drain([&](StreamEvent event) {
      taken.push_back(std::move(event));
      return true;
    });
    // Two empty lists would also be equal, so the comparison below needs at least one event to
    // mean anything.
    EXPECT_FALSE(pulled.empty()) << i;
    EXPECT_EQ(taken, pulled) << i;
  }

  ScriptedHttpServer server;
  server.enqueue(scripts[0]);
  settings.base_url = server.base_url();
  OpenAIProvider client(settings, net::make_http_client(), base::system_clock());
  auto stream = client.stream(with_messages({Message::user("hi")}));
  std::vector<StreamEvent> taken;
  stream.drain([&](StreamEvent event) {
    taken.push_back(std::move(event));
    return false;
  });
  // The script goes on with an undecodable chunk and a call, yet nothing after the refused event
  // is handed over.
  EXPECT_EQ(taken, std::vector<StreamEvent>{StreamEvent::text_delta("Hi")});
  EXPECT_TRUE(stream.ended());
  // A stream the consumer has stopped ends quietly: no Done and no error is left to pull.
  EXPECT_EQ(stream.next(), std::nullopt);

  const auto aborted = StreamEvent::failure(error::LlmError::stream_error("Request aborted"));
  // Cancels once before the call starts and once from inside the callback on the first event.
  for (const bool before : {true, false}) {
    ScriptedHttpServer cancelled_server;
    cancelled_server.enqueue(scripts[0]);
    settings.base_url = cancelled_server.base_url();
    OpenAIProvider cancelled_client(settings, net::make_http_client(), base::system_clock());
    base::CancellationToken token;
    if (before) token.cancel();
    auto options = with_messages({Message::user("hi")});
    // The options hold a copy of the token. The cancel made later on the original still has to
    // reach the stream, so copies must share their state.
    options.cancel_token = token;
    taken.clear();
    cancelled_client.stream(std::move(options)).drain([&](StreamEvent event) {
      taken.push_back(std::move(event));
      // Runs again for the abort event itself, so cancelling twice has to be harmless.
      token.cancel();
      return true;
    });
    // Cancelled beforehand, the failure is the one event; cancelled at the first text, the failure
    // follows it directly and the rest of the script is not seen.
    const std::vector<StreamEvent> expected =
        before ? std::vector<StreamEvent>{aborted} : std::vector<StreamEvent>{StreamEvent::text_delta("Hi"), aborted};
    EXPECT_EQ(taken, expected) << before;
  }
}

}  // namespace
}  // namespace vantorel::ai::providers::openai

namespace vantorel::ai::providers::openai {
namespace {

// Stops right after the delta's colon. What a test appends has to supply the delta object and then
// close the choice, the list and the chunk.
const std::string kChunkHead =
    R"({"id":"b0c7d3","object":"chat.completion.chunk","created":1773323973,"model":"mistral-medium-latest",)"
    R"("choices":[{"index":0,"delta":)";

// Services that number no calls: Mistral sends each call whole in one piece
// (no "index", no "type"), Gemini's compatible endpoint too, with its
// thought signature in "extra_content". A piece naming a known id, or no
// id, continues its call; a new id at an index in use is another call.
TEST(OpenAIChunks, CallsWithoutIndexAreFoundByTheirIds) {
  StreamState mistral;
  // The first piece is a whole call. The second has a new id and opens another; the third has no
  // id and so goes to the call opened last; the fourth names the first call again and must go back
  // to it, not to the latest.
  auto events =
      feed(mistral, {kChunkHead + R"({"content":null,"tool_calls":[{"id":"gSIMJiOkT","function":{"name":"weather",)"
                                  R"("arguments":"{\"location\": \"San Francisco\"}"}}]},"finish_reason":null}]})",
                     kChunkHead + R"({"tool_calls":[{"id":"Xy12AbC9z","function":{"name":"weather",)"
                                  R"("arguments":"{\"location\": "}}]},"finish_reason":null}]})",
                     kChunkHead + R"({"tool_calls":[{"function":{"arguments":"\"Paris\"}"}}]}}]})",
                     kChunkHead + R"({"tool_calls":[{"id":"gSIMJiOkT","function":{"arguments":""}}]},)"
                                  R"("finish_reason":"tool_calls"}]})"});
  // The empty argument piece at the end still gives an event, under the first call's id.
  EXPECT_EQ(events, (std::vector<StreamEvent>{
                        StreamEvent::tool_call_start("gSIMJiOkT"),
                        StreamEvent::tool_use_start("gSIMJiOkT", "weather"),
                        StreamEvent::tool_input_delta("gSIMJiOkT", R"({"location": "San Francisco"})"),
                        StreamEvent::tool_call_start("Xy12AbC9z"),
                        StreamEvent::tool_use_start("Xy12AbC9z", "weather"),
                        StreamEvent::tool_input_delta("Xy12AbC9z", R"({"location": )"),
                        StreamEvent::tool_input_delta("Xy12AbC9z", R"("Paris"})"),
                        StreamEvent::tool_input_delta("gSIMJiOkT", ""),
                    }));
  auto message = std::move(mistral).into_message();
  EXPECT_EQ(message.stop_reason, types::StopReason::ToolUse);
  // Without indexes the calls stand in the order they arrived, and the arguments sent in two
  // pieces parse as one object.
  EXPECT_EQ(message.content, (std::vector<ContentBlock>{
                                 ContentBlock::tool_use("gSIMJiOkT", "weather", Json{{"location", "San Francisco"}}),
                                 ContentBlock::tool_use("Xy12AbC9z", "weather", Json{{"location", "Paris"}})}));

  StreamState gemini;
  gemini.origin_kind = "openai-compatible";
  gemini.origin_endpoint = "https://generativelanguage.googleapis.com";
  // The model is recorded too, since a signature goes back just to the model that made it.
  gemini.origin_model = "gemini-3-pro-preview";
  // The call, its extra content and the finish reason come in one chunk, so nothing later can
  // complete the call.
  feed(gemini, {R"({"choices":[{"delta":{"role":"assistant","tool_calls":[{"extra_content":{"google":)"
                R"({"thought_signature":"CsYBAY89a1/hash"}},"function":{"arguments":"{\"path\":\".\"}","name":"ls"},)"
                R"("id":"function-call-9150","type":"function"}]},"finish_reason":"tool_calls","index":0}],)"
                R"("created":1773323973,"model":"gemini-3-pro-preview","object":"chat.completion.chunk"})"});
  auto gemini_message = std::move(gemini).into_message();
  ASSERT_EQ(gemini_message.content.size(), 1u);
  const auto& call = std::get<ContentBlock::ToolUse>(gemini_message.content[0].value);
  EXPECT_EQ(call.id, "function-call-9150");
  EXPECT_EQ(call.input, (Json{{"path", "."}}));
  EXPECT_EQ(call.extra_content, Json::parse(R"({"google":{"thought_signature":"CsYBAY89a1/hash"}})"));
  // The member name in a call's origin is extra_content, the place where the signature was found,
  // as reasoning_content is for a reasoning text.
  EXPECT_EQ(call.origin, (types::ReasoningOrigin{"openai-compatible", "https://generativelanguage.googleapis.com",
                                                 "extra_content", "gemini-3-pro-preview"}));
  // Kept in the record, read back the same.
  EXPECT_EQ(types::message_from_json(Json(Message::assistant(gemini_message.content))),
            Message::assistant(gemini_message.content));

  // Two calls under one index (Ollama, some proxies): both kept, each with
  // its own arguments.
  StreamState merged;
  // The third piece repeats index 0 with the id b. It belongs to the second call; going by the
  // index alone would mix it into the first.
  feed(merged,
       {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"ls","arguments":"{}"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"b","function":{"name":"read",)"
        R"("arguments":"{\"path\":\"x\"}"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"b","function":{"arguments":""}}]}}]})"});
  EXPECT_EQ(std::move(merged).into_message().content,
            (std::vector<ContentBlock>{ContentBlock::tool_use("a", "ls", Json::object()),
                                       ContentBlock::tool_use("b", "read", Json{{"path", "x"}})}));
}

// Mistral's reasoning models stream typed parts: thinking (its text parts)
// is reasoning, text parts are text, a plain text later is text too; a part
// of another type is skipped. Anything but a text or a list still fails.
TEST(OpenAIChunks, TypedContentParts) {
  StreamState state;
  // The third chunk puts an unknown part before a text part: the unknown one gives no event and
  // does not keep the text after it from being read.
  auto events = feed(
      state,
      {kChunkHead +
           R"({"role":"assistant","content":[{"type":"thinking","thinking":[{"type":"text","text":"Let me"}]}]}}]})",
       kChunkHead + R"({"content":[{"type":"thinking","thinking":[{"type":"text","text":" think."}]}]}}]})",
       kChunkHead + R"({"content":[{"type":"reference","reference_ids":[1]},{"type":"text","text":"It is"}]}}]})",
       kChunkHead + R"({"content":" 4."},"finish_reason":"stop"}]})"});
  EXPECT_EQ(events,
            (std::vector<StreamEvent>{StreamEvent::thinking_delta("Let me"), StreamEvent::thinking_delta(" think."),
                                      StreamEvent::text_delta("It is"), StreamEvent::text_delta(" 4.")}));
  // Pieces that came in typed parts and as a plain string join into one block of each kind.
  EXPECT_EQ(std::move(state).into_message().content,
            (std::vector<ContentBlock>{ContentBlock::thinking("Let me think."), ContentBlock::text("It is 4.")}));

  // The decoder itself refuses this, before a state sees the chunk, so in a stream it would be
  // skipped whole and reported.
  auto number = decode_chunk(R"({"choices":[{"delta":{"content":5}}]})");
  ASSERT_FALSE(number.has_value());
  EXPECT_NE(number.error().find("expected a string"), std::string::npos) << number.error();
}

// A call whose arguments are no JSON object, or that the output limit cut,
// carries why it is not run, with an empty input; whole calls are kept.
TEST(OpenAIChunks, ArgumentsThatCannotBeUsed) {
  struct Case {
    const char* finish;
    std::vector<std::string> arguments;              // one call each
    std::vector<std::optional<std::string>> errors;  // a prefix of each call's reason
  };
  // A prefix, because the parser's own words follow it and differ from input to input.
  const std::string invalid = "the arguments of this call are not valid JSON: ";
  // Under length just the last call is suspect, and that includes one with no arguments at all, as
  // the limit may have struck before the first. Under tool_calls the same empty text means a call
  // without arguments. An array is valid JSON but not an object, and two objects in a row are not
  // one JSON value.
  const std::vector<Case> cases = {
      {"length", {R"({"path":"/etc"})", R"({"path":"/et)"}, {std::nullopt, kCut}},
      {"length", {R"({"path":"/etc"})", ""}, {std::nullopt, kCut}},
      {"tool_calls",
       {R"({"path":)", "[1,2]", ""},
       {invalid, "the arguments of this call are not a JSON object; the call was not run", std::nullopt}},
      {"tool_calls", {R"({"a":1} {"b":2})"}, {invalid}},
  };
  for (const auto& c : cases) {
    StreamState state;
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
      // The braces hold name and value pairs, which the JSON library turns into an object; the
      // index doubles as the number in the id, c0, c1 and so on.
      Json piece{
          {"index", i}, {"id", "c" + std::to_string(i)}, {"function", {{"name", "ls"}, {"arguments", c.arguments[i]}}}};
      // Each call comes in a chunk of its own; the extra brace levels make choices and tool_calls
      // lists with one element.
      feed(state, {Json{{"choices", {{{"delta", {{"tool_calls", {piece}}}}}}}}.dump()});
    }
    feed(state, {std::string(R"({"choices":[{"delta":{},"finish_reason":")") + c.finish + "\"}]}"});
    auto message = std::move(state).into_message();
    ASSERT_EQ(message.content.size(), c.arguments.size());
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
      const auto& call = std::get<ContentBlock::ToolUse>(message.content[i].value);
      const std::string at = std::string(c.finish) + " " + c.arguments[i];
      if (!c.errors[i]) {
        EXPECT_EQ(call.input_error, std::nullopt) << at;
        // Empty arguments are no valid JSON to parse, so the expected input is spelled out as an
        // empty object.
        EXPECT_EQ(call.input, c.arguments[i].empty() ? Json::object() : Json::parse(c.arguments[i])) << at;
        continue;
      }
      ASSERT_TRUE(call.input_error) << at;
      EXPECT_TRUE(call.input_error->starts_with(*c.errors[i])) << at << ": " << *call.input_error;
      // Broken arguments are not kept in part: the input is empty and the reason stands beside it.
      EXPECT_EQ(call.input, Json::object()) << at;
      // Never written: the record holds the call as it was.
      EXPECT_FALSE(Json(message.content[i]).contains("input_error")) << at;
    }
  }
}

// Names the four fields in the order the struct takes them, which keeps apart four strings that
// would be easy to swap.
types::ReasoningOrigin origin(std::string kind, std::string endpoint, std::string member, std::string model) {
  return types::ReasoningOrigin{std::move(kind), std::move(endpoint), std::move(member), std::move(model)};
}

Message call_turn(std::vector<ContentBlock> blocks) { return Message::assistant(std::move(blocks)); }
// Each call in the histories below gets a real answer, so the builder adds no placeholder and the
// message positions stay as written.
Message answer(const std::string& id) {
  return Message::user({UserContentBlock::tool_result(id, types::ToolResultContent{std::string("ok")})});
}

// Each service gets the reasoning members its rules ask for, checked by the
// strict server's rules: DeepSeek and Moonshot every tool-call message with
// "reasoning_content" (the turn's own where that service and model wrote
// it, "" for a turn of another service, one recorded before origins, one
// without reasoning); Groq none, and "reasoning" only to the model that
// wrote it; an endpoint that streamed "reasoning_content" for this model
// is held to it too.
TEST(OpenAIBody, EachServiceGetsTheReasoningMembersItsRulesAskFor) {
  using testing::ChatService;
  const std::string deepseek = "https://api.deepseek.com";
  // Five call turns, one for each origin a turn can have: another service (a), none recorded (b),
  // no reasoning at all (c), this service with empty text (d), and this service with text (e). The
  // expected lists below follow this order.
  const std::vector<Message> history = {
      Message::user("go"),
      call_turn({reasoning("or", origin("openrouter", "https://openrouter.ai", "reasoning", "x")),
                 ContentBlock::tool_use("a", "ls", Json::object())}),
      answer("a"),
      call_turn({ContentBlock::thinking("old"), ContentBlock::tool_use("b", "ls", Json::object())}),
      answer("b"),
      call_turn({ContentBlock::tool_use("c", "ls", Json::object())}),
      answer("c"),
      call_turn({reasoning("", origin("openai-compatible", deepseek, "reasoning_content", "deepseek-reasoner")),
                 ContentBlock::tool_use("d", "ls", Json::object())}),
      answer("d"),
      call_turn({reasoning("mine", origin("openai-compatible", deepseek, "reasoning_content", "deepseek-reasoner")),
                 ContentBlock::tool_use("e", "ls", Json::object())}),
      answer("e"),
  };
  struct Case {
    std::string endpoint;
    std::string model;
    ChatService service;
    std::vector<Json> reasoning_content;  // of the five tool-call messages; null: none
  };
  // Null stands for a message without the member. The loop below reads a missing member as null as
  // well, so the two compare equal.
  const Json none;
  // On DeepSeek, mine goes back to deepseek-reasoner, which wrote it, but another model there gets
  // an empty text in its place. Kimi on Groq's host gets no member while Kimi on Moonshot's does,
  // so the model name alone does not decide. All rows use the same kind; the endpoint makes the
  // difference.
  const std::vector<Case> cases = {
      {deepseek, "deepseek-reasoner", ChatService::kDeepSeek, {"", "", "", "", "mine"}},
      {deepseek, "deepseek-v4", ChatService::kDeepSeek, {"", "", "", "", ""}},
      {"https://api.moonshot.ai", "kimi-k2-thinking", ChatService::kMoonshot, {"", "", "", "", ""}},
      {"https://api.groq.com", "moonshotai/kimi-k2-instruct", ChatService::kGroq, {none, none, none, none, none}},
      {"https://api.openai.com", "gpt-4.1", ChatService::kOpenAI, {none, none, none, none, none}},
  };
  for (const auto& c : cases) {
    auto options = with_messages(history);
    options.model = c.model;
    const Json body = build_request_body(ProviderKind::OpenAICompatible, options, c.endpoint);
    // The checker answers nullopt when it accepts a body. Running it beside the exact list catches
    // a rule that the list does not spell out.
    EXPECT_EQ(testing::check_request(testing::TurnFormat::kOpenAI, body.dump(), c.service), std::nullopt)
        << c.endpoint << " " << body.dump(1);
    std::vector<Json> sent;
    for (const auto& message : body["messages"]) {
      // User and tool messages carry no tool_calls and are passed over, which leaves one entry per
      // call turn.
      if (message.contains("tool_calls")) sent.push_back(message.value("reasoning_content", Json()));
    }
    EXPECT_EQ(sent, c.reasoning_content) << c.endpoint << " " << c.model;
  }

  // A Groq gpt-oss turn, then another model on the same endpoint: its
  // reasoning goes back to gpt-oss only.
  const std::string groq = "https://api.groq.com";
  auto options = with_messages(
      {Message::user("go"),
       call_turn({reasoning("plan", origin("openai-compatible", groq, "reasoning", "openai/gpt-oss-120b")),
                  ContentBlock::tool_use("a", "ls", Json::object())}),
       answer("a")});
  for (const std::string model : {"openai/gpt-oss-120b", "moonshotai/kimi-k2-instruct"}) {
    options.model = model;
    const Json body = build_request_body(ProviderKind::OpenAICompatible, options, groq);
    EXPECT_EQ(testing::check_request(testing::TurnFormat::kOpenAI, body.dump(), ChatService::kGroq), std::nullopt)
        << model;
    // Message 1 is the assistant turn. The same history gives the member for the model that wrote
    // it and leaves it out for the other.
    EXPECT_EQ(body["messages"][1].contains("reasoning"), model == "openai/gpt-oss-120b") << model;
  }

  // A local server that streamed "reasoning_content" for this model wants
  // it on every tool call; for another model it wants none.
  const std::string local = "http://127.0.0.1:8080";
  // The first call turn has no reasoning; only the later one shows that this server streams the
  // member for qwen. The builder has to look at the whole history before it writes the first turn.
  options =
      with_messages({Message::user("go"), call_turn({ContentBlock::tool_use("a", "ls", Json::object())}), answer("a"),
                     call_turn({reasoning("r", origin("openai-compatible", local, "reasoning_content", "qwen")),
                                ContentBlock::tool_use("b", "ls", Json::object())}),
                     answer("b")});
  options.model = "qwen";
  Json body = build_request_body(ProviderKind::OpenAICompatible, options, local);
  // Filled in with an empty text because of what turn 3 tells about the server.
  EXPECT_EQ(body["messages"][1]["reasoning_content"], "");
  EXPECT_EQ(body["messages"][3]["reasoning_content"], "r");
  options.model = "llama";
  body = build_request_body(ProviderKind::OpenAICompatible, options, local);
  // For llama the history holds no sign that the member is wanted, so it is missing from both
  // turns, the recorded text included.
  EXPECT_FALSE(body["messages"][1].contains("reasoning_content"));
  EXPECT_FALSE(body["messages"][3].contains("reasoning_content"));
  // An origin recorded before the model was kept names the service only:
  // its reasoning goes back there as it always did.
  std::get<ContentBlock::Thinking>(std::get<Message::Assistant>(options.messages[3].value).content[0].value)
      .origin->model.clear();
  body = build_request_body(ProviderKind::OpenAICompatible, options, local);
  // The model is still llama, which was given nothing a moment ago. With the origin's model empty,
  // kind and endpoint alone have to match.
  EXPECT_EQ(body["messages"][3]["reasoning_content"], "r");
}

// Mistral takes ids of nine letters and digits: every call and its result
// go under one such name, the same each time; Gemini's extra content goes
// back on its call to the endpoint and model that sent it, to no other.
TEST(OpenAIBody, MistralIdsAndGeminiSignatures) {
  using testing::ChatService;
  const std::string gemini = "https://generativelanguage.googleapis.com";
  const Json extra = Json::parse(R"({"google":{"thought_signature":"CsYB"}})");
  // The signature and its origin are put on the finished block by hand, as the stream side would
  // have left them.
  ContentBlock signed_call = ContentBlock::tool_use("function-call-9150", "ls", Json::object());
  std::get<ContentBlock::ToolUse>(signed_call.value).extra_content = extra;
  std::get<ContentBlock::ToolUse>(signed_call.value).origin =
      origin("openai-compatible", gemini, "extra_content", "gemini-3-pro-preview");
  // One id with punctuation, one that already fits, and a signed call. The user turn with two
  // results becomes two tool messages, so the sent list has six entries for five messages here:
  // the signed call is at 4 and its answer at 5.
  auto options = with_messages(
      {Message::user("go"),
       call_turn({ContentBlock::tool_use("functions.weather:0", "weather", Json::object()),
                  ContentBlock::tool_use("gSIMJiOkT", "ls", Json::object())}),
       Message::user(
           {UserContentBlock::tool_result("functions.weather:0", types::ToolResultContent{std::string("sun")}),
            UserContentBlock::tool_result("gSIMJiOkT", types::ToolResultContent{std::string("a")})}),
       call_turn({signed_call}), answer("function-call-9150")});

  options.model = "mistral-large-latest";
  const Json to_mistral = build_request_body(ProviderKind::OpenAICompatible, options, "https://api.mistral.ai");
  EXPECT_EQ(testing::check_request(testing::TurnFormat::kOpenAI, to_mistral.dump(), ChatService::kMistral),
            std::nullopt)
      << to_mistral.dump(1);
  const Json& messages = to_mistral["messages"];
  // The new id is not pinned, only that call and result agree on it; otherwise the service could
  // not pair them.
  EXPECT_EQ(messages[2]["tool_call_id"], messages[1]["tool_calls"][0]["id"]);
  EXPECT_EQ(messages[1]["tool_calls"][1]["id"], "gSIMJiOkT");  // fits: sent as it is
  EXPECT_EQ(messages[5]["tool_call_id"], messages[4]["tool_calls"][0]["id"]);
  // Building twice must give the same ids, or an unchanged history would look different to the
  // service on each request.
  EXPECT_EQ(to_mistral, build_request_body(ProviderKind::OpenAICompatible, options, "https://api.mistral.ai"));
  // The same history elsewhere keeps its ids.
  options.model = "gemini-3-pro-preview";
  const Json to_gemini = build_request_body(ProviderKind::OpenAICompatible, options, gemini);
  EXPECT_EQ(to_gemini["messages"][1]["tool_calls"][0]["id"], "functions.weather:0");

  // Only the first step's call of this history lacks a signature (it came
  // from elsewhere), so Gemini 3 is given a history from its own turns.
  options.messages.erase(options.messages.begin() + 1, options.messages.begin() + 3);
  const Json signed_body = build_request_body(ProviderKind::OpenAICompatible, options, gemini);
  EXPECT_EQ(testing::check_request(testing::TurnFormat::kOpenAI, signed_body.dump(), ChatService::kGemini),
            std::nullopt)
      << signed_body.dump(1);
  EXPECT_EQ(signed_body["messages"][1]["tool_calls"][0]["extra_content"], extra);
  // Changes one thing at a time: another model at the same endpoint, then the same model at
  // another endpoint. Either is enough to keep the signature back.
  for (const auto& [endpoint, model] : std::vector<std::pair<std::string, std::string>>{
           {gemini, "gemini-3-flash-preview"}, {"https://openrouter.ai", "gemini-3-pro-preview"}}) {
    options.model = model;
    const Json elsewhere = build_request_body(ProviderKind::OpenAICompatible, options, endpoint);
    EXPECT_FALSE(elsewhere["messages"][1]["tool_calls"][0].contains("extra_content")) << endpoint << " " << model;
  }
}

// The HTTP client with one host pinned to the loopback address, so a call
// names a service's own host and reaches the fake peer that plays it.
class PinnedHost final : public net::HttpClient {
 public:
  // The port has to be the one in the base URL, since the override is given for host and port
  // together.
  PinnedHost(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}
  net::TransferResult send(const net::HttpRequest& request, net::ResponseHandler& handler,
                           const std::shared_ptr<net::AbortSignal>& abort) override {
    // The request is const and belongs to the caller, so the override goes on a copy.
    net::HttpRequest pinned = request;
    // Changes just where the name leads. The URL still holds the service's own host, which is what
    // the provider goes by when it shapes the body.
    pinned.options.resolve.push_back(net::ResolveOverride{host_, port_, {"127.0.0.1"}});
    return inner_->send(pinned, handler, abort);
  }

 private:
  std::string host_;
  std::uint16_t port_;
  // Does the real transfer, so sockets, abort and handler behave as they do without the pin.
  std::shared_ptr<net::HttpClient> inner_ = net::make_http_client();
};

// Mistral's API refuses "stream_options" (422 extra_forbidden) and sends
// the usage in its last chunk unasked: a call to its host leaves the member
// out, reads the usage, and its tool call goes back under its own id; the
// same call to any other host still asks for the usage.
TEST(OpenAIStream, MistralsHostGetsOnlyTheMembersItDocuments) {
  ScriptedHttpServer server;
  // Makes the server hold incoming requests to this service's rules; what it turns down is listed
  // in refusals().
  server.set_chat_service(testing::ChatService::kMistral);
  const std::string chunk_head =
      R"({"id":"b0c7","object":"chat.completion.chunk","created":1773323973,"model":"mistral-medium-latest",)";
  server.enqueue(testing::sse_response({
      {"", chunk_head + R"("choices":[{"index":0,"delta":{"role":"assistant","content":"Hi"},"finish_reason":null}]})"},
      {"", chunk_head + R"("choices":[{"index":0,"delta":{"content":""},"finish_reason":"stop"}],)"
                        R"("usage":{"prompt_tokens":12,"total_tokens":15,"completion_tokens":3}})"},
      {"", "[DONE]"},
  }));
  ProviderConfig settings;
  settings.api_key = "mistral-key-0123456789";
  // Plain http to the service's real host name on the fake server's port. A loopback address here
  // would reach the server too, but would not be taken for Mistral.
  settings.base_url = "http://api.mistral.ai:" + std::to_string(server.port()) + "/v1";
  settings.provider_type = ProviderKind::OpenAICompatible;
  OpenAIProvider client(settings, std::make_shared<PinnedHost>("api.mistral.ai", server.port()),
                        base::system_clock());
  auto options = StreamOptions{};
  options.model = "mistral-medium-latest";
  options.messages = {Message::user("hi")};
  // Temperature and tools are set so that the strict check covers more than the bare minimum of
  // members.
  options.temperature = 0.3f;
  options.tools = std::vector<types::ToolSchema>{{"ls", "Lists", Json{{"type", "object"}}}};
  auto events = drain(client.stream(options));
  // Compared as a list, so a failure prints what was refused.
  EXPECT_EQ(server.refusals(), std::vector<std::string>{});
  ASSERT_FALSE(events.empty());
  const auto* done = events.back().get<StreamEvent::Done>();
  ASSERT_NE(done, nullptr);
  // Prompt and completion counts are taken from the chunk that also ends the reply; the total has
  // no place in the expected value.
  EXPECT_EQ(done->message.usage, (types::TokenUsage{12, 3, std::nullopt, std::nullopt}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(Json::parse(server.requests()[0].body).count("stream_options"), 0u);

  // The fake peer refuses what the real one refuses: the body any other
  // host gets, in the service's own words.
  const Json elsewhere = build_request_body(ProviderKind::OpenAICompatible, options, "https://api.example.com");
  // Makes sure the member is really there; without it the refusal below would prove nothing.
  ASSERT_TRUE(elsewhere.contains("stream_options"));
  const auto refused =
      testing::check_request(testing::TurnFormat::kOpenAI, elsewhere.dump(), testing::ChatService::kMistral);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 422);
  // Both sides are parsed, so spacing and member order play no part.
  EXPECT_EQ(Json::parse(refused->body),
            Json::parse(R"({"object":"error","message":{"detail":[{"type":"extra_forbidden",)"
                        R"("loc":["body","stream_options","include_usage"],"msg":"Extra inputs are not permitted",)"
                        R"("input":true}]},"type":"invalid_request_error"})"));
  // Every other member a request to Mistral may carry is one it documents:
  // a history with reasoning of another service, calls and results.
  ContentBlock reasoning = ContentBlock::thinking("hmm");
  std::get<ContentBlock::Thinking>(reasoning.value).origin =
      types::ReasoningOrigin{"openai-compatible", "https://api.deepseek.com", "reasoning_content", "deepseek-chat"};
  options.system = "be brief";
  options.max_tokens = 100;
  // The id call_00_x is nine characters long but has underscores, so its length alone does not
  // make it fit. The turn also holds DeepSeek reasoning, which must be left out, and the last user
  // turn mixes text with an image.
  options.messages = {Message::user("go"),
                      Message::assistant({reasoning, ContentBlock::tool_use("call_00_x", "ls", Json::object())}),
                      Message::user({UserContentBlock::tool_result("call_00_x", types::ToolResultContent{std::string("a")})}),
                      Message::user({UserContentBlock::text("and"),
                                     UserContentBlock::image(types::ImageSource{"base64", types::ImageMediaType::Png,
                                                                                "iVBO", std::nullopt})})};
  const Json to_mistral = build_request_body(ProviderKind::OpenAICompatible, options, "https://api.mistral.ai");
  // The same checker that refused the body for another host accepts this one, now with a system
  // prompt, a limit, tools, calls and an image in it.
  EXPECT_EQ(testing::check_request(testing::TurnFormat::kOpenAI, to_mistral.dump(), testing::ChatService::kMistral),
            std::nullopt)
      << to_mistral.dump(1);
}

}  // namespace
}  // namespace vantorel::ai::providers::openai
