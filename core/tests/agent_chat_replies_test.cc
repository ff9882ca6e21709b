// The model services' replies as they answer today, read by an agent chat:
// errors inside a stream, refusals, overloads and retries, blocked replies,
// usage counts, and a key the service quotes kept out of every line and log.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "base/json.h"
#include "base/quote.h"
#include "core/tests/agent_chat_host.h"
#include "testing/secret_spellings.h"

namespace vantorel::core::agent_chat_test {
namespace {

TEST_F(AgentChat, AnthropicRefusalReachesTheHostAsTheErrorOfAFourHundred) {
  // An image source the service does not take ("url" is no encoding it
  // knows): the service's 400, whole, is the run's error.
  Json p = params("anthropic");
  p["messages"] = Json::parse(R"([{"role": "user", "content": [{"type": "image",
      "source": {"type": "url", "media_type": "image/png", "data": "AAAA"}}]}])");
  p.erase("message");
  auto lines = chat(p);
  ASSERT_EQ(server_.refusals().size(), 1u) << join(lines);
  EXPECT_EQ(server_.refusals()[0], "messages.0.content.0.image.source.type: Input should be 'base64'");
  auto error_event = find_event(lines, "error");
  ASSERT_TRUE(error_event) << join(lines);
  EXPECT_EQ((*error_event)["data"]["message"],
            "HTTP request failed: HTTP 400: "
            R"({"error":{"message":"messages.0.content.0.image.source.type: Input should be 'base64'",)"
            R"("type":"invalid_request_error"},"type":"error"})");
  EXPECT_EQ(server_.requests().size(), 1u);  // a 400 is not retried
}

TEST_F(AgentChat, AnOverloadInTheStreamBeforeAnyContentIsRetried) {
  const std::vector<testing::SseEvent> overloaded = {
      {"message_start", R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant",)"
                        R"("content":[],"model":"m","usage":{"input_tokens":1,"output_tokens":0}}})"},
      {"error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"}};
  server_.enqueue(testing::sse_response(overloaded));
  server_.enqueue(testing::turn_response(text_turn({"Hel", "lo"})));
  auto lines = chat(params("anthropic"));
  EXPECT_EQ(event_names(lines), kTextReplyEvents) << join(lines);
  EXPECT_EQ(server_.requests().size(), 2u);
  auto stored = store().load("s1");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ(base::dump(Json((*stored)[1])["content"]), R"([{"text":"Hello","type":"text"}])");

  // After content was forwarded the error ends the run.
  std::vector<testing::SseEvent> late = overloaded;
  late.insert(
      late.begin() + 1,
      {{"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"},
       {"content_block_delta",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hal"}})"}});
  server_.enqueue(testing::sse_response(late));
  Json p = params("anthropic");
  p["session_id"] = "late";
  lines = chat(p);
  auto end = find_event(lines, "agent_end");
  ASSERT_TRUE(end) << join(lines);
  EXPECT_EQ((*end)["data"]["reason"], "error");
  EXPECT_EQ((*end)["data"]["error"], "Stream error: HTTP 529 overloaded_error: Overloaded");
  EXPECT_EQ(server_.requests().size(), 3u);
}

// A chunk of an OpenAI chat-completions stream, framed as the service sends it.
std::string openai_chunk(const std::string& delta, const std::string& finish = "null") {
  return R"({"id":"chatcmpl-9x","object":"chat.completion.chunk","created":1718000000,"model":"gpt-4o",)"
         R"("choices":[{"index":0,"delta":)" +
         delta + R"(,"logprobs":null,"finish_reason":)" + finish + "}]}";
}

// A chunk of a Gemini streamGenerateContent reply (alt=sse).
std::string gemini_chunk(const std::string& candidate_members, const std::string& usage = "") {
  std::string out = R"({"candidates":[{)" + candidate_members + R"(,"index":0}])";
  if (!usage.empty()) out += R"(,"usageMetadata":)" + usage;
  return out + R"(,"modelVersion":"gemini-2.5-flash","responseId":"r-1"})";
}

TEST_F(AgentChat, AnErrorInsideAnOpenAIStreamEndsTheRunAndStoresNoPartialAnswer) {
  const std::string error =
      R"({"error":{"message":"The server had an error while processing your request. Sorry about that!",)"
      R"("type":"server_error","param":null,"code":null}})";
  server_.enqueue(testing::sse_response(
      {{"", openai_chunk(R"({"role":"assistant","content":"Partial"})")}, {"", error}, {"", "[DONE]"}}));
  auto lines = chat(params("openai"));
  EXPECT_FALSE(find_event(lines, "message_complete")) << join(lines);
  auto end = find_event(lines, "agent_end");
  ASSERT_TRUE(end) << join(lines);
  EXPECT_EQ((*end)["data"]["reason"], "error");
  EXPECT_EQ((*end)["data"]["error"],
            R"(HTTP request failed: HTTP 500: {"code":null,"message":"The server had an error while processing )"
            R"(your request. Sorry about that!","param":null,"type":"server_error"})");
  auto error_event = find_event(lines, "error");
  ASSERT_TRUE(error_event) << join(lines);
  EXPECT_EQ((*error_event)["data"]["message"], (*end)["data"]["error"]);
  EXPECT_EQ(server_.requests().size(), 1u);  // content had reached the host: not retried
  auto stored = store().load("s1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::vector<Message>{Message::user("hi")});

  // Before any content a server error is retried like a 500.
  server_.enqueue(testing::sse_response({{"", error}}));
  server_.enqueue(testing::turn_response(text_turn({"Hel", "lo"})));
  Json p = params("openai");
  p["session_id"] = "retried";
  lines = chat(p);
  EXPECT_EQ(event_names(lines), kTextReplyEvents) << join(lines);
  EXPECT_EQ(server_.requests().size(), 3u);
  // OpenRouter's form names the status: a 400 is final.
  server_.enqueue(testing::sse_response({{"", R"({"error":{"code":400,"message":"Provider returned error"}})"}}));
  p["session_id"] = "router";
  lines = chat(p);
  end = find_event(lines, "agent_end");
  ASSERT_TRUE(end) << join(lines);
  EXPECT_EQ((*end)["data"]["error"],
            R"(HTTP request failed: HTTP 400: {"code":400,"message":"Provider returned error"})");
  EXPECT_EQ(server_.requests().size(), 4u) << join(lines);
}

TEST_F(AgentChat, GeminiTextSignatureThoughtTokensAndBlockedReplies) {
  // A text part with its signature; usage counting the thoughts.
  server_.enqueue(testing::sse_response({
      {"", gemini_chunk(R"("content":{"parts":[{"text":"The answer"}],"role":"model"})")},
      {"", gemini_chunk(R"("content":{"parts":[{"text":" is 4.","thoughtSignature":"txt-sig"}],"role":"model"},)"
                        R"("finishReason":"STOP")",
                        R"({"promptTokenCount":71,"candidatesTokenCount":10,"totalTokenCount":283,)"
                        R"("thoughtsTokenCount":202})")},
  }));
  server_.enqueue(testing::turn_response(text_turn({"ok"})));
  auto lines = chat(params("google"));
  auto usage = find_event(lines, "usage");
  ASSERT_TRUE(usage) << join(lines);
  EXPECT_EQ((*usage)["data"]["output_tokens"], 212);
  Json p = params("google");
  p["message"] = "again";
  lines = chat(p);
  EXPECT_EQ(server_.refusals(), std::vector<std::string>{});
  EXPECT_EQ(request_body(1)["contents"][1],
            Json::parse(R"({"role":"model","parts":[{"text":"The answer is 4.","thoughtSignature":"txt-sig"}]})"));

  // A reply the service blocked, and a prompt it refused: each run ends
  // with an error naming the reason, and nothing is retried.
  struct Case {
    std::string chunk;
    std::string error;
  };
  const std::vector<Case> cases = {
      {gemini_chunk(R"("finishReason":"SAFETY","safetyRatings":[{"category":"HARM_CATEGORY_DANGEROUS_CONTENT",)"
                    R"("probability":"HIGH","blocked":true}])"),
       "Stream error: the service ended the reply: finishReason SAFETY"},
      {R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"},)"
       R"("usageMetadata":{"promptTokenCount":12,"totalTokenCount":12},"modelVersion":"gemini-2.5-flash"})",
       "Stream error: the service blocked the prompt: blockReason PROHIBITED_CONTENT"},
      {gemini_chunk(R"("content":{"parts":[{"text":""}],"role":"model"},"finishReason":"STOP")"),
       "Stream error: empty reply (finish reason: STOP)"},
  };
  std::size_t requests = server_.requests().size();
  for (const auto& c : cases) {
    server_.enqueue(testing::sse_response({{"", c.chunk}}));
    p["session_id"] = "blocked" + std::to_string(requests);
    lines = chat(p);
    auto end = find_event(lines, "agent_end");
    ASSERT_TRUE(end) << join(lines);
    EXPECT_EQ((*end)["data"]["reason"], "error");
    EXPECT_EQ((*end)["data"]["error"], c.error);
    auto error_event = find_event(lines, "error");
    ASSERT_TRUE(error_event) << join(lines);
    EXPECT_EQ((*error_event)["data"]["message"], c.error);
    EXPECT_EQ(server_.requests().size(), ++requests);
  }
}

// A refusal that names a token parameter, or OpenRouter's token limit, is
// the service's error, not a context overflow: no compaction, one request.
TEST_F(AgentChat, ATokenRefusalIsNoOverflow) {
  struct Case {
    const char* what;
    std::string model;
    std::optional<testing::ScriptedResponse> reply;  // none: the strict server's own refusal
    std::string error;
  };
  const std::vector<Case> cases = {
      {"max_tokens to a reasoning model", "o3", std::nullopt,
       R"(HTTP request failed: HTTP 400: {"error":{"code":"unsupported_parameter","message":"Unsupported )"
       R"(parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.",)"
       R"("param":"max_tokens","type":"invalid_request_error"}})"},
      {"OpenRouter's token limit", "m",
       testing::sse_response({{"", R"({"error":{"code":400,"message":"Token limit reached"}})"}}),
       R"(HTTP request failed: HTTP 400: {"code":400,"message":"Token limit reached"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = server_.requests().size();
    if (c.reply) server_.enqueue(*c.reply);
    Json p = params("openai-compatible");
    p["model"] = c.model;
    p["session_id"] = std::string("tokens-") + c.model;
    auto lines = chat(p);
    EXPECT_FALSE(find_event(lines, "compaction")) << join(lines);
    auto error = find_event(lines, "error");
    ASSERT_TRUE(error) << join(lines);
    EXPECT_EQ((*error)["data"]["message"], c.error);
    EXPECT_EQ(server_.requests().size(), before + 1) << join(lines);
  }
}

// An Anthropic-compatible server counts the input in message_delta.
TEST_F(AgentChat, InputTokensAreTheLargerCountTheServiceGave) {
  server_.enqueue(testing::sse_response({
      {"message_start", R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant",)"
                        R"("content":[],"model":"m","stop_reason":null,"stop_sequence":null,)"
                        R"("usage":{"input_tokens":43,"output_tokens":1}}})"},
      {"content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"},
      {"content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"},
      {"content_block_stop", R"({"type":"content_block_stop","index":0})"},
      {"message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},)"
                        R"("usage":{"input_tokens":61,"output_tokens":12}})"},
      {"message_stop", R"({"type":"message_stop"})"},
  }));
  auto lines = chat(params("anthropic"));
  auto usage = find_event(lines, "usage");
  ASSERT_TRUE(usage) << join(lines);
  EXPECT_EQ((*usage)["data"]["input_tokens"], 61);
  EXPECT_EQ((*usage)["data"]["output_tokens"], 12);
}

// The key of a call, quoted by the service in an error inside its stream,
// is in no line the host reads and no log line, for every client.
TEST_F(AgentChat, AKeyQuotedInAStreamErrorIsInNoLineOrLog) {
  host_->finish();
  testing::EnvChanges env = host_env();
  env["VANTOREL_LOG"] = "debug";
  host_ = box_.start(env);
  ASSERT_TRUE(host_);
  const std::string key = "sk-or-v1/0123456789abcdef";
  const std::string escaped = "sk-or-v1\\/0123456789abcdef";
  struct Case {
    std::string provider;
    testing::ScriptedResponse reply;
  };
  const std::vector<Case> cases = {
      {"openai", testing::sse_response({{"", R"({"error":{"message":"Incorrect API key provided: )" + escaped +
                                                 R"(","type":"invalid_request_error","param":null,)"
                                                 R"("code":"invalid_api_key"}})"}})},
      {"anthropic", testing::sse_response({{"error", R"({"type":"error","error":{"type":"authentication_error",)"
                                                     R"("message":"invalid x-api-key )" +
                                                         escaped + R"("}})"}})},
      {"google", testing::sse_response({{"", R"({"error":{"code":400,"message":"API key not valid: )" + key +
                                                 R"(","status":"INVALID_ARGUMENT"}})"}})},
      {"openrouter", testing::sse_response({{"", R"({"error":{"code":401,"message":"No auth credentials found )"
                                                 R"(for )" +
                                                     escaped + R"("}})"}})},
      // Cut by the service, whatever follows: 20 bytes of the key and an
      // escaped "…", in a refused body and inside a stream; the last
      // bytes after stars.
      {"openai-compatible",
       testing::plain_response(401, R"({"error":{"message":"Incorrect API key provided: )" + key.substr(0, 20) +
                                        R"(\u2026","type":"invalid_request_error"}})")},
      {"anthropic", testing::plain_response(401, R"({"type":"error","error":{"type":"authentication_error",)"
                                                 R"("message":"invalid x-api-key )" +
                                                     key.substr(0, 12) + R"( ..."}})")},
      {"openai", testing::sse_response({{"", R"({"error":{"message":"Incorrect API key provided: ****)" +
                                                 key.substr(9) + R"([...]","code":"invalid_api_key"}})"}})},
  };
  std::string lines_seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    server_.enqueue(c.reply);
    Json p = params(c.provider);
    p["api_key"] = key;
    p["session_id"] = "key-" + c.provider + "-" + std::to_string(lines_seen.size());
    auto lines = chat(p);
    auto error = find_event(lines, "error");
    ASSERT_TRUE(error) << join(lines);
    EXPECT_NE((*error)["data"]["message"].get<std::string>().find("[REDACTED]"), std::string::npos) << join(lines);
    lines_seen += join(lines);
  }
  host_->finish();
  const std::string log = host_->child().stderr_text();
  EXPECT_NE(log.find("stdio starting"), std::string::npos) << log;
  for (const std::string& form : {key, escaped, std::string("0123456789abcdef")}) {
    EXPECT_EQ(lines_seen.find(form), std::string::npos) << form << " in:\n" << lines_seen;
    EXPECT_EQ(log.find(form), std::string::npos) << form << " in:\n" << log;
  }
  // No run of 8 bytes of the key, in any line the host reads or the log.
  for (std::size_t i = 0; i + 8 <= key.size(); ++i) {
    EXPECT_EQ(lines_seen.find(key.substr(i, 8)), std::string::npos) << key.substr(i, 8) << " in:\n" << lines_seen;
    EXPECT_EQ(log.find(key.substr(i, 8)), std::string::npos) << key.substr(i, 8) << " in:\n" << log;
  }
}

// A key a service spelled with HTML's references, by name or by number
// ("&sol;", "&plus;", "&equals;", "&#47" without its ';'), is read by its
// meaning: no run of 8 of its bytes reaches the host in any line of the
// run ("error", "agent_end", "done"), for every kind of service, in a
// refused body and in an error inside the stream.
TEST_F(AgentChat, AKeySpelledWithHtmlReferencesIsInNoLine) {
  const std::string key = "sk-SECRET/abc+def==0123456789abcd";
  const std::vector<std::string> spellings = {
      "sk-SECRET&sol;abc&plus;def&equals;&equals;0123456789abcd",
      "sk-SECRET&#47abc&#x0000002B;def&#61&equals;0123456789abcd",
  };
  for (std::size_t kind = 0; ai::provider::key(static_cast<ai::provider::ProviderKind>(kind)) != "unknown"; ++kind) {
    const std::string provider(ai::provider::key(static_cast<ai::provider::ProviderKind>(kind)));
    const bool anthropic = provider == "anthropic";
    for (const std::string& spelled : spellings) {
      const std::string body =
          anthropic
              ? R"({"type":"error","error":{"type":"authentication_error","message":"bad key )" + spelled + R"("}})"
              : R"({"error":{"code":401,"message":"bad key )" + spelled + R"("}})";
      for (const bool refused : {true, false}) {
        SCOPED_TRACE(provider + " " + spelled + (refused ? " refused" : " in the stream"));
        server_.enqueue(refused ? testing::plain_response(401, body)
                                : testing::sse_response({{anthropic ? "error" : "", body}}));
        Json p = params(provider);
        p["api_key"] = key;
        p["session_id"] = "html-" + provider + (refused ? "-r" : "-s");
        const std::string lines = join(chat(p));
        EXPECT_EQ(base::replace_secret_spellings(lines, key, "*"), lines) << lines;
        EXPECT_NE(lines.find("[REDACTED]"), std::string::npos) << lines;
        EXPECT_NE(lines.find("agent_end"), std::string::npos) << lines;
      }
    }
  }
}

// Every string of the JSON lines, one after another: what the host reads,
// its escapes undone.
std::string strings_of(const std::vector<std::string>& lines) {
  std::string out;
  std::vector<Json> open;
  for (const auto& line : lines) {
    if (auto parsed = base::parse(line)) open.push_back(std::move(*parsed));
  }
  while (!open.empty()) {
    Json value = std::move(open.back());
    open.pop_back();
    if (value.is_string()) out += value.get<std::string>() + "\n";
    if (value.is_array() || value.is_object()) {
      for (auto& item : value) open.push_back(item);
    }
  }
  return out;
}

// A key the service escaped once more, or in any mix of escapes
// ("&amp;#47;", "&#38;#47;", "\\u002F", "%252F", "\u0026#47;"), reaches the
// host in no line of the run and the log in none of its lines, for every
// kind of service, in a refused body and in an error inside the stream.
TEST_F(AgentChat, AKeyEscapedAgainIsInNoLine) {
  const std::string key = "sk-SECRET/abc+def==0123456789abcd";
  for (std::size_t kind = 0; ai::provider::key(static_cast<ai::provider::ProviderKind>(kind)) != "unknown"; ++kind) {
    const std::string provider(ai::provider::key(static_cast<ai::provider::ProviderKind>(kind)));
    const bool anthropic = provider == "anthropic";
    for (const auto& spelling : testing::secret_spellings()) {
      const std::string spelled = spelling.spell(key);
      const std::string body =
          anthropic
              ? R"({"type":"error","error":{"type":"authentication_error","message":"bad key )" + spelled + R"("}})"
              : R"({"error":{"code":401,"message":"bad key )" + spelled + R"("}})";
      for (const bool refused : {true, false}) {
        SCOPED_TRACE(provider + ", " + spelling.name() + (refused ? ", refused" : ", in the stream"));
        server_.enqueue(refused ? testing::plain_response(401, body)
                                : testing::sse_response({{anthropic ? "error" : "", body}}));
        Json p = params(provider);
        p["api_key"] = key;
        p["session_id"] = "again-" + provider + (refused ? "-r" : "-s");
        const auto lines = chat(p);
        const std::string shown = strings_of(lines);
        EXPECT_EQ(testing::shown_runs(shown, key), std::vector<std::string>{}) << shown;
        EXPECT_NE(shown.find("[REDACTED]"), std::string::npos) << shown;
        EXPECT_NE(join(lines).find("agent_end"), std::string::npos) << join(lines);
      }
    }
  }
  host_->finish();
  const std::string log = host_->child().stderr_text();
  EXPECT_EQ(testing::shown_runs(log, key), std::vector<std::string>{}) << log;
}

}  // namespace
}  // namespace vantorel::core::agent_chat_test
