/*
 * Tests the Anthropic client from request to reply, together with the shared frame,
 * Provider::complete and the factory beneath it. Most tests queue responses on a scripted HTTP
 * server, stream through a real HTTP client and compare the drained list of events. Responses must
 * be queued before the stream is read, and they are used in the order queued. Others call the body
 * builder, the event decoder or StreamState directly. Error texts are often compared in full,
 * because the retry code reads status, delay and phrases out of them.
 */
#include "ai/anthropic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/frame.h"
#include "ai/tests/stream_test_util.h"
#include "ai/tool_ids.h"
#include "testing/manual_clock.h"
#include "testing/request_schema.h"
#include "testing/scripted_http_server.h"

namespace vantorel::ai::providers::anthropic {
namespace {

using namespace std::chrono_literals;
using provider::ProviderConfig;
using provider::ProviderKind;
using types::ContentBlock;
using types::StreamEvent;
using types::StreamOptions;
using vantorel::testing::ScriptedHttpServer;
using vantorel::testing::ScriptedResponse;
using vantorel::testing::SseEvent;
using vantorel::testing::Step;

// Options for a request with one message, which the tests then extend. Its model "m" is the one
// that goes out, although settings_for configures a different one, as the expected bodies show.
StreamOptions hi_options() {
  StreamOptions options;
  options.model = "m";
  options.messages = {types::Message::user("hi")};
  return options;
}

// Aims a client at the scripted server. The default key is a distinctive string, so that a test
// can search an error text for it and see whether it was replaced.
ProviderConfig settings_for(const ScriptedHttpServer& server, std::string key = "test-key-0123456789") {
  ProviderConfig settings;
  settings.api_key = std::move(key);
  settings.model = "configured-model";
  settings.base_url = server.base_url();
  return settings;
}

// An event of another kind gives a placeholder, so that a comparison fails with readable text
// instead of following a null pointer.
std::string error_text(const StreamEvent& e) {
  auto* failure = e.get<StreamEvent::Error>();
  return failure ? failure->error.to_string() : std::string("<not an error>");
}

// Sends one request through the whole client and compares what the server received. The scripted
// reply has no events, so the stream yields the empty-reply error and nothing else.
TEST(AnthropicRequest, BodyHeadersAndUrl) {
  ScriptedHttpServer server;
  server.enqueue(testing::sse_response({}));
  auto settings = settings_for(server);
  // The slashes at the end must not reach the path, which is expected as plain "/v1/messages".
  settings.base_url = server.base_url() + "///";
  // The version given here must be the one sent, x-extra passes through, and x-bad-value is left
  // out because a header value cannot hold a line break.
  settings.extra_headers = std::map<std::string, std::string>{
      {"anthropic-version", "2024-01-01"}, {"x-extra", "1"}, {"bad name", "x"}, {"x-bad-value", "a\nb"}};
  AnthropicProvider provider(settings, net::make_http_client(), base::system_clock());
  auto options = hi_options();
  // The limit lies below the thinking budget and is raised to 6096, which is the budget of 2000
  // plus 4096. The temperature set here is missing from the expected body, because thinking is on.
  options.max_tokens = 1000;
  options.thinking_budget = 2000;
  options.temperature = 0.7f;
  auto events = drain(provider.stream(std::move(options)));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(error_text(events[0]), "Stream error: empty reply");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/messages");
  // Keys are written in alphabetical order, so the body can be compared as one text.
  EXPECT_EQ(r.body,
            R"({"max_tokens":6096,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,)"
            R"("thinking":{"budget_tokens":2000,"type":"enabled"}})");
  EXPECT_EQ(r.header("x-api-key"), "test-key-0123456789");
  EXPECT_EQ(r.header("anthropic-version"), "2024-01-01");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("x-extra"), "1");
  EXPECT_EQ(r.header("x-bad-value"), std::nullopt);
}

// Builds bodies without a server. Assigning hi_options() again starts a new variant, so that
// settings of the one before do not carry over.
TEST(AnthropicRequest, BodyVariants) {
  auto body = [](StreamOptions o) { return frame::body_text(build_request_body(o)); };
  auto o = hi_options();
  o.temperature = 0.7f;
  // No limit was set, so 8192 is sent. The temperature is a float widened to double, which is why
  // 0.7 is written as 0.699999988079071.
  EXPECT_EQ(body(o),
            R"({"max_tokens":8192,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,)"
            R"("temperature":0.699999988079071})");
  o = hi_options();
  o.max_tokens = 20000;
  o.thinking_budget = 10000;
  // The limit stays as given, since 20000 is already above the budget plus 4096, which is 14096.
  EXPECT_EQ(build_request_body(o)["max_tokens"], 20000);
  // A budget near the top of the range holds the limit at the largest count.
  o.thinking_budget = 4294967000u;
  // 4294967000 plus 4096 would be 4294971096, past the 32-bit maximum. The value is held at
  // 4294967295, where wrapping would leave a tiny limit.
  EXPECT_EQ(build_request_body(o)["max_tokens"], 4294967295u);
  o = hi_options();
  o.system = "";
  o.tools = std::vector<types::ToolSchema>{};
  o.temperature = std::numeric_limits<float>::infinity();
  auto j = build_request_body(o);
  // An empty system text is still sent, while an empty tool list is left out. Infinity has no form
  // in JSON and becomes null.
  EXPECT_EQ(j["system"], "");
  EXPECT_FALSE(j.contains("tools"));
  EXPECT_TRUE(j["temperature"].is_null());
  o.tools = std::vector<types::ToolSchema>{{"read", "Reads", base::Json{{"type", "object"}}}};
  // The schema of a tool goes out under the name "input_schema".
  EXPECT_EQ(frame::body_text(build_request_body(o)["tools"]),
            R"([{"description":"Reads","input_schema":{"type":"object"},"name":"read"}])");
}

// Converts a history of five messages and compares the result whole. Four come out, as the one
// holding nothing but unsigned reasoning disappears.
TEST(AnthropicRequest, MessagesCarryOnlyWhatTheServiceTakes) {
  using types::Message;
  using types::UserContentBlock;
  // The last value, "img-ref-1", appears nowhere in the expected text: it is not part of what the
  // service is sent.
  types::ImageSource image{"base64", types::ImageMediaType::Png, "AAAA", "img-ref-1"};
  auto signed_thinking = ContentBlock::thinking("why");
  // Signature and origin agree with the endpoint and model passed to messages_json below, which is
  // what lets this block go out.
  std::get<ContentBlock::Thinking>(signed_thinking.value).signature = "sig";
  std::get<ContentBlock::Thinking>(signed_thinking.value).origin =
      types::ReasoningOrigin{"anthropic", "https://api.anthropic.com", "", "m"};
  const std::vector<Message> messages = {
      Message::user({UserContentBlock::text("look"), UserContentBlock::image(image)}),
      Message::assistant({signed_thinking, ContentBlock::text(""), ContentBlock::tool_use("c1", "ls", base::Json::object())},
                         types::StopReason::ToolUse, types::TokenUsage{1, 2, std::nullopt, std::nullopt}),
      Message::user({UserContentBlock::tool_result(
          "c1", types::ToolResultContent{std::vector{types::ToolResultBlock::image(image)}}, true)}),
      // An older record: reasoning without a signature is left out, and a
      // message left with nothing is dropped; redacted reasoning whose
      // maker is not known goes nowhere.
      Message::assistant({ContentBlock::thinking("old")}, types::StopReason::EndTurn),
      Message::assistant({ContentBlock::thinking("old"), ContentBlock::redacted_thinking("opaque"),
                          ContentBlock::text("a")}),
  };
  // The empty text block between reasoning and call is gone, and so are the stop reason and token
  // usage of the message. The failed tool result carries "is_error", and its image is nested
  // inside the result's own content.
  EXPECT_EQ(frame::body_text(messages_json(messages, "https://api.anthropic.com", "m")),
            R"([{"content":[{"text":"look","type":"text"},)"
            R"({"source":{"data":"AAAA","media_type":"image/png","type":"base64"},"type":"image"}],"role":"user"},)"
            R"({"content":[{"signature":"sig","thinking":"why","type":"thinking"},)"
            R"({"id":"c1","input":{},"name":"ls","type":"tool_use"}],"role":"assistant"},)"
            R"({"content":[{"content":[{"source":{"data":"AAAA","media_type":"image/png","type":"base64"},)"
            R"("type":"image"}],"is_error":true,"tool_use_id":"c1","type":"tool_result"}],"role":"user"},)"
            R"({"content":[{"text":"a","type":"text"}],"role":"assistant"}])");
}

// Ids another service made (kimi's "functions.weather:0", made-up ones of
// any length) go out as the service takes them, a call and its result under
// the same name; the messages themselves are not changed.
TEST(AnthropicRequest, ToolIdsOfOtherServicesAreSentInTheFormItTakes) {
  using types::Message;
  using types::UserContentBlock;
  const auto result = [](std::string id) {
    return Message::user({UserContentBlock::tool_result(std::move(id), types::ToolResultContent{std::string("ok")})});
  };
  // Two calls with their results: the first id has characters the service does not take, the
  // second already fits.
  const std::vector<Message> messages = {
      Message::user("weather?"),
      Message::assistant({ContentBlock::tool_use("functions.weather:0", "weather", base::Json::object())}),
      result("functions.weather:0"),
      Message::assistant({ContentBlock::tool_use("toolu_01A", "ls", base::Json::object())}),
      result("toolu_01A"),
  };
  // Kept to show that renaming happens in the JSON alone and leaves the history as it was
  // recorded.
  const auto copy = messages;
  const base::Json sent = messages_json(messages);
  EXPECT_EQ(messages, copy);
  const std::string renamed = sent[1]["content"][0]["id"];
  EXPECT_TRUE(tool_ids::fits(renamed, tool_ids::kAnthropicIds)) << renamed;
  // The dot and the colon have become underscores, and something more follows the last one. The
  // test fixes the readable beginning and leaves the rest of the name open.
  EXPECT_TRUE(renamed.starts_with("functions_weather_0_")) << renamed;
  // The result must carry the very same new id, or it would no longer answer its call.
  EXPECT_EQ(sent[2]["content"][0]["tool_use_id"], renamed);
  // An id that already fits is sent untouched, for the call as well as for its result.
  EXPECT_EQ(sent[3]["content"][0]["id"], "toolu_01A");
  EXPECT_EQ(sent[4]["content"][0]["tool_use_id"], "toolu_01A");
  // Building the same history twice gives the same names, so a conversation sent again on the next
  // turn does not change its ids.
  EXPECT_EQ(messages_json(messages), sent);
}

// The signature arrives in a delta of its own, after the text of the reasoning. It gives no event
// to the consumer and shows up in the finished message alone.
TEST(AnthropicStream, TheReasoningSignatureIsKeptOnItsBlock) {
  ScriptedHttpServer server;
  // There is no message_start and no message_stop here; the end of the body is enough to finish
  // the reply.
  server.enqueue(testing::sse_response({
      {"content_block_start",
       R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})"},
      {"content_block_delta",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})"},
      {"content_block_delta",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQB"}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
  }));
  AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
  auto events = drain(provider.stream(hi_options()));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], StreamEvent::thinking_delta("hm"));
  auto* done = events[1].get<StreamEvent::Done>();
  ASSERT_TRUE(done);
  auto expected = ContentBlock::thinking("hm");
  std::get<ContentBlock::Thinking>(expected.value).signature = "EqQB";
  // Marked with the endpoint and model that signed it.
  std::get<ContentBlock::Thinking>(expected.value).origin =
      types::ReasoningOrigin{"anthropic", server.base_url(), "", hi_options().model};
  // Compares the whole content, so an additional block or a signature put on the wrong one would
  // fail the test.
  EXPECT_EQ(done->message.content, std::vector{expected});
}

// Redacted reasoning is opaque: kept whole in the reply and handed back
// unchanged beside the call it led to, as the service requires in a tool
// loop.
TEST(AnthropicStream, RedactedReasoningIsKeptAndSentBackUnchanged) {
  const std::string data = "EmwKAhgBEgy3va3pzix/LafPsn4aDFIT2Xlxh0L5L8rLVyIwxtE3rAFBa8cr3qpPkNRj2YfWXGmKDxH4mPnZ5sQ7vB5URj";
  ScriptedHttpServer server;
  // The opaque data comes complete in content_block_start and no delta follows it, unlike the tool
  // call after it, whose input arrives as a delta.
  server.enqueue(testing::sse_response({
      {"message_start", R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant",)"
                        R"("content":[],"model":"m","stop_reason":null,"stop_sequence":null,)"
                        R"("usage":{"input_tokens":12,"output_tokens":1}}})"},
      {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"redacted_thinking","data":")" +
                                  data + R"("}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
      {"content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use",)"
                              R"("id":"toolu_01","name":"ls","input":{}}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{}"}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":1})"},
      {"message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":30}})"},
      {"message_stop", R"({"type":"message_stop"})"},
  }));
  AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
  auto events = drain(provider.stream(hi_options()));
  ASSERT_FALSE(events.empty());
  // The tool call gives events of its own, so the finished message is looked for at the end of the
  // list and not at a fixed place.
  auto* done = events.back().get<StreamEvent::Done>();
  ASSERT_TRUE(done) << error_text(events.back());
  std::vector<ContentBlock> content = {ContentBlock::redacted_thinking(data),
                                       ContentBlock::tool_use("toolu_01", "ls", base::Json::object())};
  // Marked with the endpoint and model that made it, like signed reasoning.
  std::get<ContentBlock::RedactedThinking>(content[0].value).origin =
      types::ReasoningOrigin{"anthropic", server.base_url(), "", hi_options().model};
  EXPECT_EQ(done->message.content, content);
  // Feeds the received content back through messages_json for the same endpoint and model. The
  // result must equal the blocks as the service sent them, in the same order and without the
  // origin, which is bookkeeping of the client.
  EXPECT_EQ(messages_json({types::Message::assistant(content)}, server.base_url(), hi_options().model)[0]["content"],
            base::Json::parse(R"([{"type":"redacted_thinking","data":")" + data +
                              R"("},{"type":"tool_use","id":"toolu_01","name":"ls","input":{}}])"));
}

// Opaque reasoning goes back only to its maker: a signature and redacted
// reasoning to the endpoint and model that made them, unsigned reasoning to
// its endpoint, never to Anthropic's own API. A block kept without an
// origin takes its message's (another block of it says), else the safe
// side: nothing signed or redacted to Anthropic's own API, nothing redacted
// anywhere, and other endpoints get it as it was ("signature": "" when
// unsigned). Each block is checked against each endpoint and model.
TEST(AnthropicRequest, OpaqueReasoningGoesOnlyToItsMaker) {
  using types::Message;
  using types::ReasoningOrigin;
  // The endpoints serve as labels to compare origins with; nothing in this test opens a
  // connection.
  const std::string anthropic = "https://api.anthropic.com";
  const std::string deepseek = "https://api.deepseek.com";
  const std::string minimax = "https://api.minimax.io";
  // Sets signature and origin independently, because the rules depend on which of the two are
  // known.
  const auto thinking = [](std::string text, std::optional<std::string> signature,
                           std::optional<ReasoningOrigin> origin) {
    ContentBlock block = ContentBlock::thinking(std::move(text));
    std::get<ContentBlock::Thinking>(block.value).signature = std::move(signature);
    std::get<ContentBlock::Thinking>(block.value).origin = std::move(origin);
    return block;
  };
  const auto redacted = [](std::optional<ReasoningOrigin> origin) {
    ContentBlock block = ContentBlock::redacted_thinking("ENCRYPTED");
    std::get<ContentBlock::RedactedThinking>(block.value).origin = std::move(origin);
    return block;
  };
  const ReasoningOrigin claude{"anthropic", anthropic, "", "claude-a"};
  struct Target {
    std::string endpoint;
    std::string model;
  };
  // The first two targets share the endpoint and differ in model, which separates the check of the
  // model from the check of the endpoint.
  const std::vector<Target> targets = {
      {anthropic, "claude-a"}, {anthropic, "claude-b"}, {deepseek, "deepseek-reasoner"}, {minimax, "MiniMax-M2"}};
  // What each target gets of the message's first block: the signature sent,
  // or nullopt when the block is left out.
  using Sent = std::optional<std::string>;
  // The entries of sent follow the order of targets, so a target added there needs a value in each
  // case here.
  struct Case {
    const char* what;
    std::vector<ContentBlock> content;
    std::vector<Sent> sent;  // one per target
  };
  const Sent dropped = std::nullopt;
  // Unsigned reasoning is bound to its endpoint but not to its model: the block made by
  // deepseek-chat still goes to deepseek-reasoner, with an empty signature. The third case has
  // redacted data without an origin, which is taken from the thinking block beside it. Its first
  // block is therefore judged as made by claude-a.
  const std::vector<Case> cases = {
      {"signed by claude-a", {thinking("t", "SIG", claude)}, {"SIG", dropped, dropped, dropped}},
      {"redacted by claude-a", {redacted(claude)}, {"ENCRYPTED", dropped, dropped, dropped}},
      {"redacted, its message's thinking by claude-a",
       {redacted(std::nullopt), thinking("t", "SIG", claude)},
       {"ENCRYPTED", dropped, dropped, dropped}},
      {"unsigned, DeepSeek's",
       {thinking("t", std::nullopt, ReasoningOrigin{"anthropic", deepseek, "", "deepseek-chat"})},
       {dropped, dropped, "", dropped}},
      {"signed by MiniMax", {thinking("t", "MMSIG", ReasoningOrigin{"anthropic", minimax, "", "MiniMax-M2"})},
       {dropped, dropped, dropped, "MMSIG"}},
      {"Gemini's", {thinking("t", "GSIG", ReasoningOrigin{"google", "https://g", "", "gemini-3"})},
       {dropped, dropped, dropped, dropped}},
      {"signed, maker not known", {thinking("t", "OLD", std::nullopt)}, {dropped, dropped, "OLD", "OLD"}},
      {"unsigned, maker not known", {thinking("t", std::nullopt, std::nullopt)}, {dropped, dropped, "", ""}},
      {"redacted, maker not known", {redacted(std::nullopt)}, {dropped, dropped, dropped, dropped}},
  };
  for (const auto& c : cases) {
    for (std::size_t t = 0; t < targets.size(); ++t) {
      SCOPED_TRACE(std::string(c.what) + " to " + targets[t].endpoint + " " + targets[t].model);
      std::vector<ContentBlock> content = c.content;
      // With a text block behind it, the message survives the loss of its reasoning, and the text
      // then moves up to first place.
      content.push_back(ContentBlock::text("answer"));
      bool dropped_last = false;
      const base::Json sent =
          messages_json({Message::user("q"), Message::assistant(content)}, targets[t].endpoint, targets[t].model,
                        &dropped_last);
      // Element 0 is the user's question, so the assistant message is element 1. Its first block
      // is either the reasoning under test or, when that was left out, the text added above.
      const base::Json& first = sent[1]["content"][0];
      if (!c.sent[t]) {
        EXPECT_EQ(first["type"], "text") << sent;
        // The flag reports that the last assistant message lost reasoning, which
        // build_request_body needs to know when it decides on thinking.
        EXPECT_TRUE(dropped_last);
        continue;
      }
      // Redacted reasoning carries its payload in "data" and has no signature, so the expected
      // string is compared with a different key.
      if (first["type"] == "redacted_thinking") {
        EXPECT_EQ(first["data"], *c.sent[t]);
      } else {
        EXPECT_EQ(first["signature"], *c.sent[t]) << sent;
      }
      // The fake peer of each endpoint takes what goes to it.
      EXPECT_EQ(testing::check_request(testing::TurnFormat::kAnthropic,
                                       base::Json{{"model", targets[t].model},
                                                  {"max_tokens", 100},
                                                  {"messages", sent}}
                                           .dump()),
                std::nullopt);
    }
  }
}

// A refusal ends the call with an error naming it; so does a reply with
// nothing in it.
TEST(AnthropicStream, RefusalAndEmptyRepliesAreErrors) {
  // Shared by both cases. It has no content, and no block follows, so in the end the stop reason
  // is all that tells the two replies apart.
  const std::string start = R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant",)"
                            R"("content":[],"model":"m","usage":{"input_tokens":3,"output_tokens":1}}})";
  struct Case {
    std::string stop_reason;
    std::string error;
  };
  // "refusal" is reported as the service ending the reply, while the ordinary "end_turn" is an
  // error for its emptiness alone. Each case gets its own server and therefore its own queue of
  // responses.
  for (const auto& c : {Case{"refusal", "Stream error: the service ended the reply: stop_reason refusal"},
                        Case{"end_turn", "Stream error: empty reply (finish reason: end_turn)"}}) {
    ScriptedHttpServer server;
    server.enqueue(testing::sse_response({
        {"message_start", start},
        {"message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" + c.stop_reason +
                              R"(","stop_sequence":null},"usage":{"output_tokens":1}})"},
        {"message_stop", R"({"type":"message_stop"})"},
    }));
    AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
    auto events = drain(provider.stream(hi_options()));
    // The error takes the place of the finished message; a consumer must not get both.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(error_text(events[0]), c.error);
  }
}

// Two error types are given the HTTP status they stand for, because is_retryable_llm_error reads a
// status from the text: 529 and 500 are both retried. A type without a status leaves the bare
// message, and an event with neither gives "Unknown error".
TEST(AnthropicStream, ErrorEventTexts) {
  struct Case {
    std::optional<std::string> type;
    std::optional<std::string> message;
    std::string text;
  };
  const Case cases[] = {
      {"overloaded_error", "Overloaded", "HTTP 529 overloaded_error: Overloaded"},
      {"api_error", "Internal server error", "HTTP 500 api_error: Internal server error"},
      {"invalid_request_error", "bad", "bad"},
      {std::nullopt, std::nullopt, "Unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_error_text(AnthropicError{c.type, c.message}), c.text);
}

// A key with a line break cannot be a header value, so the header is left out and the request is
// still built. The settings name no base URL either, which makes the last line a check of the
// default address.
TEST(AnthropicRequest, KeyThatIsNotAHeaderValueIsLeftOut) {
  ProviderConfig settings;
  settings.api_key = "line\nbreak";
  auto headers = build_headers(settings);
  for (const auto& [name, value] : headers) EXPECT_NE(name, "x-api-key");
  EXPECT_EQ(messages_url(settings), "https://api.anthropic.com/v1/messages");
}

// The stream of a reply that calls a tool.
std::vector<SseEvent> tool_call_stream() {
  return {
      {"message_start",
       R"({"type":"message_start","message":{"usage":{"input_tokens":12,"output_tokens":1,"cache_read_input_tokens":5}}})"},
      {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Let me look."}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
      {"content_block_start",
       R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu_1","name":"read"}})"},
      {"content_block_delta",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"path\":"}})"},
      {"content_block_delta",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"a.txt\"}"}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":1})"},
      {"ping", R"({"type":"ping"})"},
      {"message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":40}})"},
      {"message_stop", R"({"type":"message_stop"})"},
  };
}

// Follows one complete reply from the bytes on the wire to the list of events, including the
// merged message at its end.
TEST(AnthropicStream, ToolCallReply) {
  ScriptedHttpServer server;
  server.enqueue(testing::sse_response(tool_call_stream()));
  AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
  auto events = drain(provider.stream(hi_options()));

  // The values are input, output, cache creation and cache read. Output is the 40 of message_delta
  // and not the first count of 1; input and cache read come from message_start, and cache creation
  // was never sent.
  types::TokenUsage usage{12, 40, std::nullopt, 5};
  // A call gives two start events, the first with its id alone and the second with the name as
  // well. Input fragments are passed on exactly as they came, although neither is valid JSON by
  // itself; the parsed object appears in the final message.
  std::vector<StreamEvent> expected = {
      StreamEvent::text_delta("Let me look."),
      StreamEvent::tool_call_start("tu_1"),
      StreamEvent::tool_use_start("tu_1", "read"),
      StreamEvent::tool_input_delta("tu_1", R"({"path":)"),
      StreamEvent::tool_input_delta("tu_1", R"("a.txt"})"),
      StreamEvent::done(types::AssistantMessage{
          {ContentBlock::text("Let me look."), ContentBlock::tool_use("tu_1", "read", base::Json{{"path", "a.txt"}})},
          usage,
          types::StopReason::ToolUse}),
  };
  EXPECT_EQ(events, expected);
}

// Events that cannot be used become errors inside the stream, and reading goes on. A consumer
// therefore may not take an error event as the last one.
TEST(AnthropicStream, ErrorsInTheMiddleDoNotEndTheStream) {
  ScriptedHttpServer server;
  server.enqueue(testing::sse_response({
      {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})"},
      {"surprise", R"({"type":"surprise"})"},
      {"error", R"({"type":"error","error":{"type":"overloaded_error"}})"},
      {"", "not json"},
      {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ok"}})"},
  }));
  AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
  auto events = drain(provider.stream(hi_options()));
  // The block start gives no event, so the six scripted events make four, and the finished message
  // is the fifth.
  ASSERT_EQ(events.size(), 5u);
  auto* parse = events[0].get<StreamEvent::Error>();
  ASSERT_TRUE(parse);
  EXPECT_EQ(parse->error.kind(), error::LlmError::Kind::ParseError);
  EXPECT_TRUE(parse->error.message().starts_with("Failed to parse SSE payload: unknown variant `surprise`"))
      << parse->error.message();
  // The three escaped bytes are a long dash in UTF-8. The id is empty, which is why two spaces
  // stand before "raw:".
  EXPECT_NE(parse->error.message().find(" \xE2\x80\x94 event: surprise id:  raw: {\"type\":\"surprise\"}"),
            std::string::npos)
      << parse->error.message();
  // An overload in the stream reads as the 529 the service gives it
  // otherwise.
  EXPECT_EQ(error_text(events[1]), "Stream error: HTTP 529 overloaded_error: Unknown error");
  // The fourth event was sent without a name, so the parser's default "message" appears here.
  EXPECT_TRUE(events[2].get<StreamEvent::Error>()->error.message().ends_with("event: message id:  raw: not json"));
  EXPECT_EQ(events[3], StreamEvent::text_delta("ok"));
  auto* done = events[4].get<StreamEvent::Done>();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->message.content, std::vector<ContentBlock>{ContentBlock::text("ok")});
  // No message_delta arrived, so the stop reason stays unset and the usage stays at its defaults.
  EXPECT_EQ(done->message.stop_reason, std::nullopt);
  EXPECT_EQ(done->message.usage, types::TokenUsage{});
}

// An event the reader cannot decode is quoted as an excerpt: 40 MiB of an
// unterminated string give a short error, and a key the cut falls inside
// is hidden whole.
TEST(AnthropicStream, AnUndecodableHugeEventGivesAShortErrorWithoutTheKey) {
  ScriptedHttpServer server;
  // The size adds up to 1 for the quote, 185 for the p, 19 for the key and 25165824 for the a,
  // which is the 25166029 in the texts below. The string never closes, so decoding fails at its
  // end.
  const std::string data = "\"" + std::string(185, 'p') + "test-key-0123456789" + std::string(24 << 20, 'a');
  server.enqueue(
      testing::sse_response({{"content_block_delta", data}, {"message_stop", R"({"type":"message_stop"})"}}));
  AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
  auto events = drain(provider.stream(hi_options()));
  ASSERT_EQ(events.size(), 2u);
  const std::string text = error_text(events[0]);
  // Bounds the whole text first, since the two checks after it look at the beginning and the end
  // and would not notice a long middle.
  EXPECT_LT(text.size(), 1024u) << text.substr(0, 2000);
  EXPECT_TRUE(
      text.starts_with("Failed to parse response: Failed to parse SSE payload: invalid string: missing "
                       "closing quote; last read: '\"" +
                       std::string(185, 'p') + "[REDACTED]…' (25166029 bytes)"))
      << text;
  // This excerpt is 200 characters: the quote, 185 p, the 10 of "[REDACTED]" and four a. The byte
  // count after it is that of the data as received, before anything was replaced.
  EXPECT_TRUE(text.ends_with(" raw: \"" + std::string(185, 'p') + "[REDACTED]aaaa… (25166029 bytes)")) << text;
  EXPECT_EQ(text.find("test-key"), std::string::npos) << text;
  // Nothing else came: the reply is empty, which ends the call as an error.
  EXPECT_NE(error_text(events[1]).find("empty reply"), std::string::npos) << error_text(events[1]);
}

// A body that stops early is not an error once there is text: the reply is finished with what
// came.
TEST(AnthropicStream, BodyClosedMidReplyGivesTheTextSoFar) {
  ScriptedHttpServer server;
  // The last piece has neither a line end nor a blank line, so the parser still holds it when the
  // connection closes and discards it. The half event therefore gives no parse error.
  ScriptedResponse r{{Step::send(testing::sse_head()),
                      Step::send(testing::sse_event_text(
                          {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})"})),
                      Step::send(testing::sse_event_text(
                          {"content_block_delta",
                           R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hal"}})"})),
                      Step::send("event: content_block_delta\ndata: {\"type\":\"content"),  // cut off
                      Step::close()}};
  server.enqueue(r);
  AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
  auto events = drain(provider.stream(hi_options()));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], StreamEvent::text_delta("Hal"));
  ASSERT_TRUE(events[1].get<StreamEvent::Done>());
  EXPECT_EQ(events[1].get<StreamEvent::Done>()->message.content, std::vector<ContentBlock>{ContentBlock::text("Hal")});
}

// One provider is used for two calls, each of which takes the next queued response.
TEST(AnthropicStream, RefusedStatusesGoThroughTheErrorMapping) {
  ScriptedHttpServer server;
  server.enqueue(testing::plain_response(429, R"({"error":"slow down"})", {{"retry-after", "2"}}));
  server.enqueue(testing::plain_response(401, "bad key test-key-0123456789"));
  AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
  auto events = drain(provider.stream(hi_options()));
  ASSERT_EQ(events.size(), 1u);
  // The header's 2 seconds are written as 2000 milliseconds, in the form that
  // compute_retry_delay_ms finds and returns as the wait.
  EXPECT_EQ(error_text(events[0]), R"(Rate limited: HTTP 429 retry-after-ms=2000: {"error":"slow down"})");
  // A server echoing the key does not put it into the error text.
  events = drain(provider.stream(hi_options()));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(error_text(events[0]), "Unauthorized: HTTP 401: bad key [REDACTED]");
}

// Checks that cancelling wakes a consumer already blocked in next(), and does so quickly. The
// server sends one event and then holds the connection, so nothing but the token can end the wait
// within the limit.
TEST(AnthropicStream, CancelWhileTheBodyIsHeldOpen) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedResponse{{Step::send(testing::sse_head()),
                                   Step::send(testing::sse_event_text(
                                       {"content_block_delta",
                                        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})"})),
                                   Step::hold_open()}});
  AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
  auto options = hi_options();
  base::CancellationToken token;
  // The options get a copy of the token, and the test cancels its own. Both share one state, or
  // the stream would not notice.
  options.cancel_token = token;
  auto stream = provider.stream(std::move(options));
  // Taking the first event before starting the other thread makes sure that the body is being read
  // by then, so the cancellation does not hit the connecting phase.
  auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, StreamEvent::text_delta("a"));

  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);  // the consumer is then blocked waiting for the held body
    cancelled_at = std::chrono::steady_clock::now();
    token.cancel();
  });
  auto second = stream.next();
  // Taken before the join, so the end of the other thread does not count towards the measured
  // time.
  const auto got_at = std::chrono::steady_clock::now();
  // The join must come before cancelled_at is read below, because the other thread writes it.
  canceller.join();
  ASSERT_TRUE(second);
  // This wording matters to is_retryable_llm_error, which looks for "request aborted" and never
  // retries such a call.
  EXPECT_EQ(error_text(*second), "Stream error: Request aborted");
  EXPECT_LT(got_at - cancelled_at, 100ms);
  // After the error the stream gives nothing more, and it says so itself through ended().
  EXPECT_FALSE(stream.next());
  EXPECT_TRUE(stream.ended());
}

// No response is queued, since none may be needed. The connection count shows that the token is
// checked before connecting, which an empty list of requests alone would not prove.
TEST(AnthropicStream, TokenCancelledBeforeTheFirstPollSendsNothing) {
  ScriptedHttpServer server;
  AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
  auto options = hi_options();
  base::CancellationToken token;
  token.cancel();
  options.cancel_token = token;
  auto events = drain(provider.stream(std::move(options)));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(error_text(events[0]), "Stream error: Request aborted");
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(AnthropicStream, SendFailures) {
  ScriptedHttpServer server;
  auto settings = settings_for(server);
  // Speaks TLS to a port that answers in plain HTTP. The handshake fails, which gives a failure of
  // sending without relying on an unreachable host.
  settings.base_url = "https://127.0.0.1:" + std::to_string(server.port());
  AnthropicProvider tls(settings, net::make_http_client(), base::system_clock());
  auto events = drain(tls.stream(hi_options()));
  ASSERT_EQ(events.size(), 1u);
  auto* failure = events[0].get<StreamEvent::Error>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error.kind(), error::LlmError::Kind::RequestFailed);
  // The connection may have been opened, so the test looks for a request and not for a connection.
  EXPECT_TRUE(server.requests().empty());
}

// A minimal client on the frame: the OpenAI-style kinds without a base URL
// have an empty default base, so the URL is not absolute and nothing is sent.
class NullTranslator : public frame::Translator {
 public:
  // Accepts each payload and emits nothing, so the events seen in a test come from the frame
  // itself.
  std::expected<void, std::string> on_payload(const sse::SsePayload&, std::vector<StreamEvent>&) override {
    return {};
  }
  types::AssistantMessage finish() override { return {}; }
};

TEST(Frame, OpenAICompatibleWithoutBaseFailsBeforeAnyConnection) {
  ScriptedHttpServer server;
  // Neither a base URL nor a key is set. The address built below is just "/v1/chat/completions",
  // with no scheme or host to connect to.
  ProviderConfig settings;
  settings.provider_type = ProviderKind::OpenAICompatible;
  EXPECT_EQ(frame::resolve_base(settings, settings.provider_type), "");
  frame::Call call;
  call.url = frame::resolve_base(settings, settings.provider_type) + "/v1/chat/completions";
  call.translator = std::make_unique<NullTranslator>();
  auto events = drain(frame::start(net::make_http_client(), base::system_clock(), std::move(call)));
  ASSERT_EQ(events.size(), 1u);
  auto* failure = events[0].get<StreamEvent::Error>();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error.kind(), error::LlmError::Kind::RequestFailed);
  EXPECT_EQ(server.connection_count(), 0u);
  // The same through the factory's client for that kind.
  auto client = provider::create_provider(settings, net::make_http_client(), base::system_clock());
  auto through_factory = drain(client->stream(hi_options()));
  ASSERT_EQ(through_factory.size(), 1u);
  ASSERT_TRUE(through_factory[0].get<StreamEvent::Error>());
  EXPECT_EQ(through_factory[0].get<StreamEvent::Error>()->error.kind(), error::LlmError::Kind::RequestFailed);
  EXPECT_EQ(server.connection_count(), 0u);
  // Trailing slashes go, however many there are, and a base of nothing else becomes empty. Slashes
  // inside the address stay.
  EXPECT_EQ(frame::trim_base("/"), "");
  EXPECT_EQ(frame::trim_base("http://h/api//"), "http://h/api");
}

// The marker is recognised with spaces around it, and the event after it is never handed to the
// translator.
TEST(Frame, DoneMarkerAloneGivesAnEmptyReply) {
  ScriptedHttpServer server;
  server.enqueue(testing::sse_response({{"", "  [DONE]  "}, {"", "never read"}}));
  frame::Call call;
  call.url = server.base_url() + "/v1/stream";
  call.translator = std::make_unique<NullTranslator>();
  auto events = drain(frame::start(net::make_http_client(), base::system_clock(), std::move(call)));
  ASSERT_EQ(events.size(), 1u);
  // For the frame an empty reply is a normal end. The empty-reply error in the tests of the
  // Anthropic client does not come from this path with this translator.
  EXPECT_EQ(events[0], StreamEvent::done({}));
}

TEST(Frame, OverlongRefusedBodyIsDroppedNotHeld) {
  ScriptedHttpServer server;
  // The first body is four times the limit set below, and the second meets it exactly. The loop's
  // expected texts follow the same order.
  server.enqueue(testing::plain_response(500, std::string(4096, 'e')));
  server.enqueue(testing::plain_response(500, std::string(1024, 'e')));
  for (const std::string& expected : {std::string("response body longer than 1024 bytes"), std::string(1024, 'e')}) {
    frame::Call call;
    call.url = server.base_url();
    call.translator = std::make_unique<NullTranslator>();
    call.max_error_body = 1024;
    auto events = drain(frame::start(net::make_http_client(), base::system_clock(), std::move(call)));
    ASSERT_EQ(events.size(), 1u);
    // A body over the limit is replaced by a note on its size, while the status stays in the text,
    // so the error can still be judged by it. At exactly 1024 bytes the body is quoted whole.
    EXPECT_EQ(error_text(events[0]), "HTTP request failed: HTTP 500: " + expected);
  }
}

// Each payload's data as one event of the kind its event name says, and
// its "opaque" events as bytes kept without an event.
class KeepingTranslator : public frame::Translator {
 public:
  // The event name selects what is emitted. A name that matches nothing, such as "framing", is
  // read and leaves no trace, which the bound test uses for its filler.
  std::expected<void, std::string> on_payload(const sse::SsePayload& payload, std::vector<StreamEvent>& out) override {
    if (payload.event == "text") out.push_back(StreamEvent::text_delta(payload.data));
    if (payload.event == "thinking") out.push_back(StreamEvent::thinking_delta(payload.data));
    if (payload.event == "input") out.push_back(StreamEvent::tool_input_delta("c", payload.data));
    if (payload.event == "call") {
      out.push_back(StreamEvent::tool_call_start(payload.data));
      out.push_back(StreamEvent::tool_use_start(payload.data, "n"));
    }
    // Counts bytes that no event shows, as a client does when it holds opaque reasoning for the
    // final message.
    if (payload.event == "opaque") opaque_ += payload.data.size();
    return {};
  }
  types::AssistantMessage finish() override { return {}; }
  // Reports the hidden bytes to the frame, so that they count towards max_kept_bytes along with
  // the events.
  std::size_t opaque_bytes() const override { return opaque_; }

 private:
  std::size_t opaque_ = 0;
};

// What a reply keeps is bounded, whichever part keeps it: the event that
// would pass the bound is not handed on, and the stream ends with the
// error naming it; a reply at the bound is whole.
TEST(Frame, WhatAReplyKeepsIsBoundedWhicheverPartKeepsIt) {
  // Chosen to fit the pieces below: ten of 399 bytes make 3990 and stay under it, and the eleventh
  // would make 4389.
  constexpr std::size_t kBound = 4000;
  for (const std::string part : {"text", "thinking", "input", "call", "opaque"}) {
    SCOPED_TRACE(part);
    ScriptedHttpServer server;
    // The framing of many small events is not what is kept.
    std::vector<SseEvent> events(100, SseEvent{"framing", std::string(100, 'f')});
    // A call gets an id of 40 bytes, the other parts get 399 bytes. Twenty pieces of 399 bytes are
    // 7980, well past the bound.
    for (int i = 0; i < 20; ++i) events.push_back({part, std::string(part == "call" ? 40 : 399, 'x')});
    server.enqueue(testing::sse_response(events));
    frame::Call call;
    call.url = server.base_url();
    call.translator = std::make_unique<KeepingTranslator>();
    call.max_kept_bytes = kBound;
    auto out = drain(frame::start(net::make_http_client(), base::system_clock(), std::move(call)));
    ASSERT_FALSE(out.empty());
    if (part == "call") {
      // 20 calls, each its id, name and block: past the bound part way.
      EXPECT_LT(out.size(), 41u);
    } else if (part != "opaque") {
      // Ten pieces are under the bound, the eleventh would pass it.
      EXPECT_EQ(out.size(), 11u);
    }
    EXPECT_EQ(error_text(out.back()), "Stream error: model reply exceeded the limit of 4000 bytes");
  }
  ScriptedHttpServer server;
  // Ten pieces of 400 bytes are exactly 4000. The bound itself is allowed, so all ten arrive and a
  // finished message follows.
  server.enqueue(testing::sse_response(std::vector<SseEvent>(10, SseEvent{"text", std::string(400, 'x')})));
  frame::Call call;
  call.url = server.base_url();
  call.translator = std::make_unique<KeepingTranslator>();
  call.max_kept_bytes = kBound;
  auto out = drain(frame::start(net::make_http_client(), base::system_clock(), std::move(call)));
  ASSERT_EQ(out.size(), 11u);
  EXPECT_TRUE(out.back().get<StreamEvent::Done>());
}

// A reply past the cap ends with the stream error naming it, however the
// server goes on.
TEST(Frame, ReplyPastTheCapEndsTheStream) {
  ScriptedHttpServer server;
  // 200 events of 100 bytes are at least 20000 bytes of body against a cap of 5000. The translator
  // keeps none of it, which shows that max_reply_bytes counts what is read and not what is kept.
  std::vector<SseEvent> events(200, SseEvent{"", std::string(100, 'x')});
  server.enqueue(testing::sse_response(events));
  frame::Call call;
  call.url = server.base_url();
  call.translator = std::make_unique<NullTranslator>();
  call.max_reply_bytes = 5000;
  auto out = drain(frame::start(net::make_http_client(), base::system_clock(), std::move(call)));
  // Nothing was emitted before the cap was met, so the error stands alone.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(error_text(out[0]), "Stream error: model reply exceeded the limit of 5000 bytes");
}

// Many more events than the worker may queue reach a consumer that reads
// slowly, in order; a consumer that gives up early ends the worker.
TEST(Frame, TheWorkerWaitsForASlowConsumer) {
  ScriptedHttpServer server;
  std::vector<SseEvent> events;
  // Each delta carries its own number, so a lost, doubled or swapped event shows up in the
  // comparison.
  for (int i = 0; i < 1000; ++i) {
    events.push_back({"content_block_delta",
                      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"t)" +
                          std::to_string(i) + R"("}})"});
  }
  // Queued twice, once for the stream that is read to its end and once for the one that is dropped
  // early.
  server.enqueue(testing::sse_response(events));
  server.enqueue(testing::sse_response(events));
  AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
  auto all = drain(provider.stream(hi_options()));
  // Must be an ASSERT: the loop after it indexes the first 1000 events.
  ASSERT_GE(all.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(all[i], StreamEvent::text_delta("t" + std::to_string(i)));
  {
    auto stream = provider.stream(hi_options());
    ASSERT_TRUE(stream.next());
  }  // dropped with the worker blocked on a full queue: must not hang
}

// A tool input nested far deeper than any reader allows is one undecodable
// event; the stream goes on, and ends as the empty reply it is.
TEST(AnthropicStream, HostileNestingInAToolInputIsAnUndecodableEvent) {
  ScriptedHttpServer server;
  // 100000 opening brackets and as many closing ones. The text is well formed, so it is the depth
  // alone that gets it refused.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The first event has the brackets as real JSON, and decoding it fails. In the second they sit
  // inside a string, so the event itself is shallow. Its block was never opened, as the start
  // before it was lost.
  server.enqueue(testing::sse_response(
      {{"content_block_start",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"n","input":)" +
            deep + "}}"},
       {"content_block_delta",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":")" + deep +
            R"("}})"},
       {"message_stop", R"({"type":"message_stop"})"}}));
  AnthropicProvider provider(settings_for(server), net::make_http_client(), base::system_clock());
  auto events = drain(provider.stream(hi_options()));
  // Leaves the number of events between the first error and the last open.
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(error_text(events[0]).starts_with("Failed to parse response: Failed to parse SSE payload: nesting deeper"))
      << error_text(events[0]);
  EXPECT_EQ(error_text(events.back()), "Stream error: empty reply");
}

TEST(Frame, InvalidUtf8InTheBodyIsAStreamError) {
  ScriptedHttpServer server;
  // The byte 0xFF cannot occur in UTF-8. The parser finds it once the line has ended, and its
  // error reaches the consumer as a stream error.
  server.enqueue(ScriptedResponse{{Step::send(testing::sse_head()), Step::send("data: \xFF\n\n"), Step::close()}});
  frame::Call call;
  call.url = server.base_url();
  call.translator = std::make_unique<NullTranslator>();
  auto events = drain(frame::start(net::make_http_client(), base::system_clock(), std::move(call)));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(error_text(events[0]).starts_with("Stream error: ")) << error_text(events[0]);
}

TEST(StreamStateTest, BlockPlacement) {
  // Runs payloads through a new StreamState and returns the finished content. The state is given
  // up by the move, so it cannot be used after into_message.
  auto apply = [](const std::vector<std::string>& payloads) {
    StreamState state;
    for (const auto& p : payloads) {
      auto event = decode_event(p);
      EXPECT_TRUE(event) << p;
      if (event) state.process_event(*event);
    }
    return std::move(state).into_message().content;
  };
  const std::string text1 = R"({"type":"content_block_start","index":1,"content_block":{"type":"text"}})";
  const std::string delta1 = R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"x"}})";
  const std::string other0 = R"({"type":"content_block_start","index":0,"content_block":{"type":"server_tool"}})";
  // The block has index 1 and nothing was sent for index 0, so an empty text block fills the gap
  // and the position is kept.
  EXPECT_EQ(apply({text1, delta1}), (std::vector<ContentBlock>{ContentBlock::text(""), ContentBlock::text("x")}));
  // A block of an unknown type at index 0 gives the same result as no block there, yet alone it
  // leaves the content empty.
  EXPECT_EQ(apply({other0, text1, delta1}), apply({text1, delta1}));
  EXPECT_TRUE(apply({other0}).empty());
}

// A call whose fragments form no JSON object, or that the output limit cut,
// carries why it is not run and an empty input; a whole call runs.
TEST(StreamStateTest, CallsThatCannotBeUsed) {
  // Builds the events of one call. An empty json sends no delta at all, as for a tool without
  // arguments; otherwise dump() turns the fragment into an escaped JSON string, so that broken
  // input still travels in a valid event.
  const auto call = [](int index, const std::string& json) {
    const std::string i = std::to_string(index);
    std::vector<std::string> events = {
        R"({"type":"content_block_start","index":)" + i + R"(,"content_block":{"type":"tool_use","id":"t)" + i +
        R"(","name":"ls","input":{}}})"};
    if (!json.empty()) {
      events.push_back(R"({"type":"content_block_delta","index":)" + i +
                       R"(,"delta":{"type":"input_json_delta","partial_json":)" + base::Json(json).dump() + "}}");
    }
    events.push_back(R"({"type":"content_block_stop","index":)" + i + "}");
    return events;
  };
  struct Case {
    std::string stop;
    std::vector<std::string> inputs;
    // An empty string means that the call is usable. Messages are compared by prefix, which leaves
    // the parser's own details after it open.
    std::vector<std::string> errors;  // a prefix of each call's reason; "" runs
  };
  const std::string cut = "the arguments of this call were cut off by the output limit";
  // Under "max_tokens" a complete call still runs, whether or not another follows, and the
  // unfinished last one is marked as cut. A last call without any input is treated as cut too,
  // while the same call under "tool_use" simply has no arguments. Without the limit, "{" is
  // invalid JSON, and "[1]" is valid but no object.
  const std::vector<Case> cases = {
      {"max_tokens", {R"({"path":"/etc"})", R"({"path":"/et)"}, {"", cut}},
      {"max_tokens", {R"({"path":"/etc"})", ""}, {"", cut}},
      {"max_tokens", {R"({"path":"/etc"})"}, {""}},
      {"tool_use", {"{", "", "[1]"},
       {"the arguments of this call are not valid JSON: ", "", "the arguments of this call are not a JSON object"}},
  };
  for (const auto& c : cases) {
    StreamState state;
    // The position in the list doubles as the block's index, which keeps the finished content in
    // the same order as the expected errors.
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      for (const auto& payload : call(static_cast<int>(i), c.inputs[i])) state.process_event(*decode_event(payload));
    }
    // The stop reason comes after all blocks have closed, so whether a call was cut cannot be
    // settled when its own block ends.
    state.process_event(
        *decode_event(R"({"type":"message_delta","delta":{"stop_reason":")" + c.stop + R"("},"usage":{}})"));
    const auto content = std::move(state).into_message().content;
    ASSERT_EQ(content.size(), c.inputs.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
      const auto& tool = std::get<ContentBlock::ToolUse>(content[i].value);
      const std::string at = c.stop + " " + c.inputs[i];
      if (c.errors[i].empty()) {
        EXPECT_EQ(tool.input_error, std::nullopt) << at;
        // A call without fragments is given an empty object, the same value a tool without
        // arguments would get.
        EXPECT_EQ(tool.input, c.inputs[i].empty() ? base::Json::object() : base::Json::parse(c.inputs[i])) << at;
      } else {
        ASSERT_TRUE(tool.input_error) << at;
        EXPECT_TRUE(tool.input_error->starts_with(c.errors[i])) << at << ": " << *tool.input_error;
        // A refused call must not carry half-read arguments; the reason in input_error is what it
        // has instead.
        EXPECT_EQ(tool.input, base::Json::object()) << at;
      }
    }
  }
}

// Compatible servers count the input in message_delta, after a smaller
// count (or none) in message_start: the larger count is the reply's.
TEST(StreamStateTest, InputTokensAreTheLargerOfStartAndDelta) {
  struct Case {
    std::string start_usage;
    std::string delta_usage;
    types::TokenUsage usage;
  };
  // 43 against 61 gives 61, and 70 against 61 stays 70. In the third case the delta has no input
  // count, so 43 remains, while cache reads rise from 5 to 9 and cache creation appears as 2. In
  // the last, "many" is no number and leaves 43 in place without spoiling the event or its output
  // count.
  const Case cases[] = {
      {R"({"input_tokens":43,"output_tokens":1})", R"({"input_tokens":61,"output_tokens":20})",
       types::TokenUsage{61, 20, std::nullopt, std::nullopt}},
      {R"({"input_tokens":70,"output_tokens":1})", R"({"input_tokens":61,"output_tokens":20})",
       types::TokenUsage{70, 20, std::nullopt, std::nullopt}},
      {R"({"input_tokens":43,"output_tokens":1,"cache_read_input_tokens":5})",
       R"({"output_tokens":20,"cache_read_input_tokens":9,"cache_creation_input_tokens":2})",
       types::TokenUsage{43, 20, 2, 9}},
      // A count of a kind the event did not carry before is read leniently.
      {R"({"input_tokens":43,"output_tokens":1})", R"({"input_tokens":"many","output_tokens":20})",
       types::TokenUsage{43, 20, std::nullopt, std::nullopt}},
  };
  // A new state for each case, since counts are merged over the life of one reply.
  for (const auto& c : cases) {
    StreamState state;
    for (const std::string& payload :
         {R"({"type":"message_start","message":{"usage":)" + c.start_usage + "}}",
          R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":)" + c.delta_usage + "}"}) {
      auto event = decode_event(payload);
      ASSERT_TRUE(event) << payload;
      state.process_event(*event);
    }
    EXPECT_EQ(std::move(state).into_message().usage, c.usage) << c.delta_usage;
  }
}

TEST(StreamStateTest, UndecodableEvents) {
  // In turn: no index, a negative index, message_start without its message, an array in place of
  // an object, and no type. The last index, 4000000000, would fit in 32 unsigned bits and is
  // refused all the same, as the state fills the gaps below a block.
  for (const char* data : {R"({"type":"content_block_stop"})", R"({"type":"content_block_stop","index":-1})",
                           R"({"type":"message_start"})", R"([1])", R"({"index":0})",
                           R"({"type":"content_block_start","index":4000000000,"content_block":{"type":"text"}})"}) {
    EXPECT_FALSE(decode_event(data)) << data;
  }
  // The reason is fixed here because it becomes part of the parse error that a consumer sees.
  EXPECT_EQ(decode_event(R"({"type":"content_block_stop"})").error(), "missing field `index`");
}

// A provider whose stream is a fixed list, to exercise the shared complete().
class ListProvider : public provider::Provider {
 public:
  explicit ListProvider(std::vector<StreamEvent> events) : events_(std::move(events)) {}
  // The kind has no bearing on complete(), which works on the events of stream() alone in these
  // tests.
  ProviderKind provider_type() const override { return ProviderKind::OpenAI; }
  // Ignores the options and hands out the same list at each call.
  provider::EventStream stream(StreamOptions) const override { return provider::stream_of(events_); }

 private:
  std::vector<StreamEvent> events_;
};

TEST(Complete, TakesTheLastDoneOrTheFirstError) {
  types::AssistantMessage first{{ContentBlock::text("1")}, types::TokenUsage{}, std::nullopt};
  types::AssistantMessage second{{ContentBlock::text("2")}, types::TokenUsage{}, types::StopReason::EndTurn};
  // Two finished messages in one stream: the later one counts.
  EXPECT_EQ(ListProvider({StreamEvent::done(first), StreamEvent::done(second)}).complete({}), second);
  auto none = ListProvider({StreamEvent::text_delta("x")}).complete({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Stream error: No message received");
  // The error comes first and decides the result, although a finished message follows it.
  auto failed = ListProvider({StreamEvent::failure(error::LlmError::parse_error("p")), StreamEvent::done(first)})
                    .complete({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Failed to parse response: p");

  // Repeats the call on a real client, whose deltas come before the finished message, to show that
  // complete() passes over them.
  ScriptedHttpServer server;
  server.enqueue(testing::sse_response(tool_call_stream()));
  AnthropicProvider real(settings_for(server), net::make_http_client(), base::system_clock());
  auto reply = real.complete(hi_options());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->stop_reason, types::StopReason::ToolUse);
}

TEST(Factory, KindsAndKeys) {
  // Walks the enumerators by their numbers 0 to 5. A kind added behind them is not covered until
  // the bound is raised.
  for (int k = 0; k <= 5; ++k) {
    ProviderConfig settings;
    settings.provider_type = static_cast<ProviderKind>(k);
    EXPECT_EQ(provider::create_provider(settings, net::make_http_client(), base::system_clock())->provider_type(),
              settings.provider_type);
    // The key of a kind must lead back to it, so the two functions have to be changed together.
    EXPECT_EQ(provider::provider_kind_from_key(provider::key(settings.provider_type)), settings.provider_type);
  }
  EXPECT_EQ(provider::key(ProviderKind::OpenAICompatible), "openai-compatible");
  // Keys are matched with their case: a capital letter makes the name unknown.
  EXPECT_EQ(provider::provider_kind_from_key("Anthropic"), std::nullopt);
}

TEST(Factory, SendsThroughTheGivenClient) {
  // Counts the requests of each kind's client and passes them on.
  class CountingClient final : public net::HttpClient {
   public:
    // Counts before forwarding, so that a request which fails on the way would be counted as well.
    net::TransferResult send(const net::HttpRequest& request, net::ResponseHandler& handler,
                             const std::shared_ptr<net::AbortSignal>& abort) override {
      ++sent;
      return real->send(request, handler, abort);
    }
    std::shared_ptr<net::HttpClient> real = net::make_http_client();
    int sent = 0;
  };
  for (auto kind : {ProviderKind::Anthropic, ProviderKind::OpenAI, ProviderKind::Google}) {
    ScriptedHttpServer server;
    // The body of the refusal is quoted in the error, which proves that the request travelled
    // through the counting client to this server.
    server.enqueue(testing::plain_response(500, "from the fake"));
    auto counting = std::make_shared<CountingClient>();
    auto settings = settings_for(server);
    settings.provider_type = kind;
    auto reply = provider::create_provider(settings, counting, base::system_clock())->complete(hi_options());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "HTTP request failed: HTTP 500: from the fake");
    // Status 500 is one that the retry rules would repeat, yet a single request is sent. Repeating
    // is left to the caller and is not done inside complete().
    EXPECT_EQ(counting->sent, 1);
  }
}

TEST(Factory, RefusalDelayIsDatedByTheGivenClock) {
  // A server's HTTP-date delay counts from the wall time of the client's
  // clock: here a date in 1994, one minute after the clock's whole second
  // (the real clock would find it long past and leave the delay out).
  vantorel::testing::ManualClock clock;
  // The header names a moment 60 seconds after 784111777, and the clock stands 250 ms past that
  // second. This leaves 59750 ms, the number in the expected text. It also stays under the 60000
  // that compute_retry_delay_ms accepts from a server.
  clock.set_system_now(std::chrono::system_clock::time_point(std::chrono::seconds(784111777)) + 250ms);
  // The kinds share the handling of refusals, and each must pass the given clock down to it, so
  // all three are tried.
  for (auto kind : {ProviderKind::Anthropic, ProviderKind::OpenAI, ProviderKind::Google}) {
    ScriptedHttpServer server;
    server.enqueue(testing::plain_response(429, "slow", {{"Retry-After", "Sun, 06 Nov 1994 08:50:37 GMT"}}));
    auto settings = settings_for(server);
    settings.provider_type = kind;
    auto reply = provider::create_provider(settings, net::make_http_client(), clock)->complete(hi_options());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "Rate limited: HTTP 429 retry-after-ms=59750: slow") << provider::key(kind);
  }
}

}  // namespace
}  // namespace vantorel::ai::providers::anthropic

namespace vantorel::ai::providers::anthropic {
namespace {

// Reasoning goes back only to the endpoint that wrote it: signed with its
// signature, unsigned (DeepSeek's, Kimi's Anthropic-format endpoints) with
// "signature": "", never to Anthropic's own API. Reasoning recorded before
// origins were kept goes back when signed, as before. When the tool loop's
// last message lost its reasoning that way, thinking is off for the request.
TEST(AnthropicBody, ReasoningGoesBackOnlyToTheEndpointThatWroteIt) {
  using base::Json;
  // An empty endpoint leaves the origin unset, which stands for reasoning recorded before origins
  // were kept. The model in the origin is the one requested below, so the endpoint alone decides
  // in these cases.
  const auto thinking = [](std::string text, std::optional<std::string> signature, std::string endpoint) {
    ContentBlock block = ContentBlock::thinking(std::move(text));
    auto& t = std::get<ContentBlock::Thinking>(block.value);
    t.signature = std::move(signature);
    if (!endpoint.empty()) t.origin = types::ReasoningOrigin{"anthropic", std::move(endpoint), "", "m"};
    return block;
  };
  const auto result = [](std::string id) {
    return types::Message::user(
        {types::UserContentBlock::tool_result(std::move(id), types::ToolResultContent{std::string("ok")})});
  };
  const std::string minimax = "https://api.minimax.io";
  const std::string kimi = "https://api.moonshot.ai";
  const std::string deepseek = "https://api.deepseek.com";
  const std::string anthropic = "https://api.anthropic.com";
  // One history for all endpoints, with reasoning from four sources in four assistant messages. It
  // ends with a tool result, so the tool loop is still open and its last assistant message matters
  // for thinking.
  StreamOptions options;
  options.model = "m";
  options.thinking_budget = 2048;
  // The first three assistant messages have text behind their reasoning and the fourth has its
  // call, so none of them vanishes when the reasoning is left out.
  options.messages = {
      types::Message::user("go"),
      types::Message::assistant({thinking("old", "old-sig", ""), ContentBlock::text("a")}),
      types::Message::user("on"),
      types::Message::assistant({thinking("mm", "minimax-sig", minimax), ContentBlock::text("b")}),
      types::Message::user("on"),
      types::Message::assistant({thinking("kk", "kimi-sig", kimi), ContentBlock::text("c")}),
      types::Message::user("on"),
      types::Message::assistant(
          {thinking("ds", std::nullopt, deepseek), ContentBlock::tool_use("t1", "ls", Json::object())}),
      result("t1"),
  };
  struct Case {
    std::string endpoint;
    std::vector<Json> first_blocks;  // the first block of each assistant message
    bool thinking_on;
  };
  // What remains at the front of each message when its reasoning is dropped, and the old block for
  // the endpoints that still get it.
  const Json text_a{{"type", "text"}, {"text", "a"}};
  const Json old_block{{"type", "thinking"}, {"thinking", "old"}, {"signature", "old-sig"}};
  const Json text_b{{"type", "text"}, {"text", "b"}};
  const Json text_c{{"type", "text"}, {"text", "c"}};
  const Json call{{"type", "tool_use"}, {"id", "t1"}, {"name", "ls"}, {"input", Json::object()}};
  // Only the deepseek endpoint wrote the reasoning of the open tool loop. It gets that block back
  // with an empty signature, and thinking stays on. For the other three the message begins with
  // the bare call, so thinking is switched off for the request.
  const std::vector<Case> cases = {
      // A signature whose maker is not known never goes to Anthropic's own API.
      {anthropic, {text_a, text_b, text_c, call}, false},
      {minimax,
       {old_block, Json{{"type", "thinking"}, {"thinking", "mm"}, {"signature", "minimax-sig"}}, text_c, call},
       false},
      {kimi,
       {old_block, text_b, Json{{"type", "thinking"}, {"thinking", "kk"}, {"signature", "kimi-sig"}}, call},
       false},
      {deepseek, {old_block, text_b, text_c, Json{{"type", "thinking"}, {"thinking", "ds"}, {"signature", ""}}}, true},
  };
  for (const auto& c : cases) {
    const Json body = build_request_body(options, c.endpoint);
    // The body must also pass the checks that the fake service applies, which would catch a
    // combination of blocks and thinking it does not take.
    EXPECT_EQ(testing::check_request(testing::TurnFormat::kAnthropic, body.dump()), std::nullopt) << c.endpoint;
    std::vector<Json> first;
    for (const auto& message : body["messages"]) {
      if (message["role"] == "assistant") first.push_back(message["content"][0]);
    }
    // Compares all four messages at once, so a block sent to the wrong endpoint is found wherever
    // it stands in the history.
    EXPECT_EQ(first, c.first_blocks) << c.endpoint << " " << body["messages"].dump(1);
    EXPECT_EQ(body.contains("thinking"), c.thinking_on) << c.endpoint;
  }
  // Outside the tool loop nothing requires reasoning first: thinking stays on.
  options.messages.push_back(types::Message::assistant({ContentBlock::text("done")}));
  options.messages.push_back(types::Message::user("more"));
  EXPECT_TRUE(build_request_body(options, anthropic).contains("thinking"));
}

}  // namespace
}  // namespace vantorel::ai::providers::anthropic
