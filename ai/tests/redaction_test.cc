// The call's key never leaves a model stream, whichever way the service
// quoted it: in a refused response's body, in an error it sent inside a
// stream it had begun (each client's form), in a payload too broken to
// read; as it is or JSON-escaped.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ai/anthropic.h"
#include "ai/gemini.h"
#include "ai/openai.h"
#include "ai/tests/stream_test_util.h"
#include "base/clock.h"
#include "base/text.h"
#include "testing/scripted_http_server.h"

namespace vantorel::ai {
namespace {

using provider::ProviderConfig;
using provider::ProviderKind;
using testing::ScriptedHttpServer;
using types::Message;
using types::StreamEvent;

// A key with a solidus, which servers writing JSON may escape as "\/".
constexpr std::string_view kKey = "sk-or-v1/0123456789abcdef";
constexpr std::string_view kEscapedKey = "sk-or-v1\\/0123456789abcdef";

std::unique_ptr<provider::Provider> client(ProviderKind kind, const ScriptedHttpServer& server) {
  ProviderConfig settings;
  settings.api_key = std::string(kKey);
  settings.base_url = server.base_url();
  settings.provider_type = kind;
  auto http = net::make_http_client();
  switch (kind) {
    case ProviderKind::Anthropic:
      return std::make_unique<providers::anthropic::AnthropicProvider>(settings, http, base::system_clock());
    case ProviderKind::Google:
      return std::make_unique<providers::google::GoogleProvider>(settings, http, base::system_clock());
    default: return std::make_unique<providers::openai::OpenAIProvider>(settings, http, base::system_clock());
  }
}

TEST(Redaction, TheKeyNeverLeavesAStreamInAnyForm) {
  struct Case {
    const char* what;
    ProviderKind kind;
    testing::ScriptedResponse reply;
  };
  const std::string key(kKey);
  const std::string escaped(kEscapedKey);
  const std::vector<Case> cases = {
      {"Anthropic error event", ProviderKind::Anthropic,
       testing::sse_response({{"error", R"({"type":"error","error":{"type":"authentication_error",)"
                                        R"("message":"invalid x-api-key )" +
                                            escaped + R"("}})"}})},
      {"OpenAI error chunk", ProviderKind::OpenAI,
       testing::sse_response(
           {{"", R"({"error":{"message":"Incorrect API key provided: )" + escaped +
                     R"(","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})"}})},
      {"OpenRouter error chunk", ProviderKind::OpenRouter,
       testing::sse_response(
           {{"", R"({"error":{"code":401,"message":"No auth credentials found for )" + key + R"("}})"}})},
      {"Gemini error chunk", ProviderKind::Google,
       testing::sse_response({{"", R"({"error":{"code":400,"message":"API key not valid: )" + escaped +
                                       R"(","status":"INVALID_ARGUMENT"}})"}})},
      {"refused body, escaped", ProviderKind::OpenAI,
       testing::plain_response(401, R"({"error":{"message":"Incorrect API key provided: )" + escaped + R"("}})")},
      {"undecodable payload, escaped", ProviderKind::OpenAICompatible,
       testing::sse_response({{"", R"({"choices":")" + escaped + R"("})"}, {"", "[DONE]"}})},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server;
    server.enqueue(c.reply);
    auto events = drain(client(c.kind, server)->stream([] {
      types::StreamOptions options;
      options.model = "m";
      options.messages = {Message::user("hi")};
      return options;
    }()));
    bool redacted = false;
    for (const auto& event : events) {
      const auto* failure = event.get<StreamEvent::Error>();
      if (failure == nullptr) continue;
      const std::string text = failure->error.to_string();
      EXPECT_EQ(text.find(key), std::string::npos) << c.what << ": " << text;
      EXPECT_EQ(text.find(escaped), std::string::npos) << c.what << ": " << text;
      EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << c.what << ": " << text;
      redacted = redacted || text.find("[REDACTED]") != std::string::npos;
    }
    EXPECT_TRUE(redacted) << c.what;
  }
}

// Redaction reads the meaning, not the spelling: every JSON spelling of
// the key's "/", "+" and "=" ("\u002f", "\u002B", ...), and the key cut and
// followed by "..." or "…", in a refused body and in an error inside a
// stream, for every kind of service.
TEST(Redaction, EverySpellingOfTheKeyInEveryServiceKind) {
  const std::string key = "sk-SECRET/abc+def==";
  const std::vector<std::string> spellings = {
      R"(sk-SECRET\u002fabc\u002bdef\u003d\u003d)",
      R"(sk-SECRET\u002Fabc\u002Bdef\u003D\u003D)",
      R"(sk-SECRET\/abc+def\u003d\u003d)",
      R"(\u0073k-SECRET/abc+def==)",
      "sk-SECRET/abc+def...",
      "sk-SECRET/abc+def\u2026",
      "sk-SECRET/abc+def\xE2\x80\xA6",
      R"(sk-SECRET\u002fab...)",
  };
  struct Kind {
    ProviderKind kind;
    std::string refused;  // the body, "{}" in place of the key
    std::string in_stream;
  };
  const std::vector<Kind> kinds = {
      {ProviderKind::Anthropic, R"({"type":"error","error":{"type":"authentication_error","message":"bad key {}"}})",
       R"({"type":"error","error":{"type":"authentication_error","message":"bad key {}"}})"},
      {ProviderKind::OpenAI, R"({"error":{"message":"bad key {}","type":"invalid_request_error"}})",
       R"({"error":{"message":"bad key {}","type":"invalid_request_error","code":"invalid_api_key"}})"},
      {ProviderKind::OpenRouter, R"({"error":{"code":401,"message":"bad key {}"}})",
       R"({"error":{"code":401,"message":"bad key {}"}})"},
      {ProviderKind::OpenAICompatible, R"({"error":{"message":"bad key {}"}})",
       R"({"error":{"message":"bad key {}"}})"},
      {ProviderKind::Quennard, R"({"error":{"message":"bad key {}"}})", R"({"error":{"message":"bad key {}"}})"},
      {ProviderKind::Google, R"({"error":{"code":400,"message":"bad key {}","status":"INVALID_ARGUMENT"}})",
       R"({"error":{"code":400,"message":"bad key {}","status":"INVALID_ARGUMENT"}})"},
  };
  const auto with = [](std::string text, const std::string& spelled) { return base::replace_all(text, "{}", spelled); };
  for (const auto& kind : kinds) {
    for (const auto& spelled : spellings) {
      for (const bool refused : {true, false}) {
        ScriptedHttpServer server;
        server.enqueue(refused ? testing::plain_response(401, with(kind.refused, spelled))
                               : testing::sse_response({{kind.kind == ProviderKind::Anthropic ? "error" : "",
                                                         with(kind.in_stream, spelled)}}));
        ProviderConfig settings;
        settings.api_key = key;
        settings.base_url = server.base_url();
        settings.provider_type = kind.kind;
        auto provider = provider::create_provider(settings, net::make_http_client(), base::system_clock());
        types::StreamOptions options;
        options.model = "m";
        options.messages = {Message::user("hi")};
        bool seen = false;
        for (const auto& event : drain(provider->stream(std::move(options)))) {
          const auto* failure = event.get<StreamEvent::Error>();
          if (failure == nullptr) continue;
          const std::string text = failure->error.to_string();
          EXPECT_EQ(text.find("SECRET"), std::string::npos)
              << provider::key(kind.kind) << " " << spelled << ": " << text;
          seen = seen || text.find("[REDACTED]") != std::string::npos;
        }
        EXPECT_TRUE(seen) << provider::key(kind.kind) << " " << spelled << " refused: " << refused;
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::ai
