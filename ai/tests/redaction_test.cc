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
#include "base/quote.h"
#include "base/text.h"
#include "testing/scripted_http_server.h"
#include "testing/secret_spellings.h"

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

// The error texts a client of `kind` made by the factory with `key` gives
// for what `server` answers to one call.
std::vector<std::string> error_texts(ProviderKind kind, const std::string& key, const ScriptedHttpServer& server) {
  ProviderConfig settings;
  settings.api_key = key;
  settings.base_url = server.base_url();
  settings.provider_type = kind;
  auto provider = provider::create_provider(settings, net::make_http_client(), base::system_clock());
  types::StreamOptions options;
  options.model = "m";
  options.messages = {Message::user("hi")};
  std::vector<std::string> out;
  for (const auto& event : drain(provider->stream(std::move(options)))) {
    if (const auto* failure = event.get<StreamEvent::Error>()) out.push_back(failure->error.to_string());
  }
  return out;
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

// Redaction reads the meaning, not the spelling: no run of 8 or more bytes
// of the key leaves a stream, however the service escaped it (JSON's
// escapes, percent-encoding, HTML's references by number or by name) or cut it, and whatever
// follows the cut ("…" as itself or escaped, "..", " ...", "[...]"): for
// every kind of service, on every path an error text takes (a refused
// body, an error inside a stream, a payload too broken to read).
TEST(Redaction, EverySpellingOfTheKeyInEveryServiceKindOnEveryPath) {
  const std::string key = "sk-SECRET/abc+def==0123456789abcd";  // 33 bytes
  const std::vector<std::string> spellings = {
      R"(sk-SECRET\u002fabc\u002bdef\u003d\u003d0123456789abcd)",
      R"(sk-SECRET\u002Fabc\u002Bdef\u003D\u003D0123456789abcd)",
      R"(sk-SECRET\/abc+def\u003d\u003d0123456789abcd)",
      R"(\u0073k-SECRET/abc+def==0123456789abcd)",
      "sk-SECRET/abc+def==0123...",
      R"(sk-SECRET/abc+def==0123\u2026)",
      "sk-SECRET/abc+def==0123\xE2\x80\xA6",
      "sk-SECRET/abc+def==0123..",
      "sk-SECRET/abc+def==0123 ...",
      "sk-SECRET/abc+def==0123[...]",
      R"(sk-SECRET\u002fab...)",
      "****def==0123456789abcd",
      "sk-SECRET%2Fabc%2Bdef%3D%3D0123456789abcd",
      "sk-SECRET&#x2F;abc&#43;def==0123",
      "sk-SECRET&sol;abc&plus;def&equals;&equals;0123456789abcd",
      "sk-SECRET&#47abc&#x0000002B;def&#61&equals;0123456789abcd",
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
  enum class Path { kRefused, kInStream, kUndecodable };
  const auto with = [](std::string text, const std::string& spelled) { return base::replace_all(text, "{}", spelled); };
  for (const auto& kind : kinds) {
    for (const auto& spelled : spellings) {
      for (const Path path : {Path::kRefused, Path::kInStream, Path::kUndecodable}) {
        SCOPED_TRACE(std::string(provider::key(kind.kind)) + " " + spelled + " path " +
                     std::to_string(static_cast<int>(path)));
        ScriptedHttpServer server;
        const std::string event = kind.kind == ProviderKind::Anthropic ? "error" : "";
        switch (path) {
          case Path::kRefused: server.enqueue(testing::plain_response(401, with(kind.refused, spelled))); break;
          case Path::kInStream: server.enqueue(testing::sse_response({{event, with(kind.in_stream, spelled)}})); break;
          case Path::kUndecodable:
            server.enqueue(testing::sse_response({{event, "not json: bad key " + spelled}}));
            break;
        }
        bool seen = false;
        for (const std::string& text : error_texts(kind.kind, key, server)) {
          for (std::size_t i = 0; i + 8 <= key.size(); ++i) {
            EXPECT_EQ(text.find(key.substr(i, 8)), std::string::npos) << text;
          }
          EXPECT_EQ(base::replace_secret_spellings(text, key, "*"), text);
          seen = seen || text.find("[REDACTED]") != std::string::npos;
        }
        EXPECT_TRUE(seen);
      }
    }
  }
}

// A key whose characters the service escaped once more, or in any mix of
// escapes ("&amp;#47;", "&#38;#47;", "\\u002F", "%252F", "\u0026#47;"),
// whole or its first 20 characters, is hidden for every kind of service
// the factory makes, on every path an error text takes: a refused
// response's body, an error inside a stream, a payload too broken to read.
TEST(Redaction, AKeyEscapedAgainIsHiddenForEveryKindOnEveryPath) {
  const std::string key = "sk-SECRET/abc+def==0123456789abcd";
  enum class Path { kRefused, kInStream, kUndecodable };
  std::size_t kinds = 0;
  for (std::size_t index = 0;; ++index) {
    const auto kind = static_cast<ProviderKind>(index);
    if (provider::key(kind) == "unknown") break;
    ++kinds;
    const bool anthropic = kind == ProviderKind::Anthropic;
    for (const auto& spelling : testing::secret_spellings()) {
      for (const std::string& spelled : {spelling.spell(key), spelling.spell(key, 0, 20) + "..."}) {
        const std::string body =
            anthropic
                ? R"({"type":"error","error":{"type":"authentication_error","message":"bad key )" + spelled + R"("}})"
                : R"({"error":{"code":401,"message":"bad key )" + spelled + R"("}})";
        for (const Path path : {Path::kRefused, Path::kInStream, Path::kUndecodable}) {
          SCOPED_TRACE(std::string(provider::key(kind)) + ", " + spelling.name() + ": " + spelled + ", path " +
                       std::to_string(static_cast<int>(path)));
          ScriptedHttpServer server;
          const std::string event = anthropic ? "error" : "";
          switch (path) {
            case Path::kRefused: server.enqueue(testing::plain_response(401, body)); break;
            case Path::kInStream: server.enqueue(testing::sse_response({{event, body}})); break;
            case Path::kUndecodable: server.enqueue(testing::sse_response({{event, "not json: " + spelled}})); break;
          }
          bool seen = false;
          for (const std::string& text : error_texts(kind, key, server)) {
            EXPECT_EQ(testing::shown_runs(text, key), std::vector<std::string>{}) << text;
            seen = seen || text.find("[REDACTED]") != std::string::npos;
          }
          EXPECT_TRUE(seen);
        }
      }
    }
  }
  EXPECT_EQ(kinds, 6u);
}

}  // namespace
}  // namespace vantorel::ai
