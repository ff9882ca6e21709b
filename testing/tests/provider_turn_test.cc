// Model turns played by the scripted server and read back by our own
// provider clients, one per wire format: what a client makes of the stream is
// what the turn said.

#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/provider.h"
#include "net/http_client.h"
#include "testing/scripted_http_server.h"

namespace vantorel::testing {
namespace {

using ai::provider::ProviderKind;
using ai::types::AssistantMessage;
using ai::types::ContentBlock;
using ai::types::StopReason;
using ai::types::StreamEvent;
using ai::types::TokenUsage;

struct Format {
  ProviderKind kind;
  const char* base_suffix;  // after the server's URL
};

// Each client as it is configured in practice: the OpenAI-style base with
// "/v1", the others bare.
const Format kFormats[] = {
    {ProviderKind::Anthropic, ""},
    {ProviderKind::OpenAI, "/v1"},
    {ProviderKind::OpenAICompatible, "/api"},
    {ProviderKind::Google, ""},
};

std::string label(ProviderKind kind) { return std::string(ai::provider::key(kind)); }

std::vector<StreamEvent> play(ScriptedHttpServer& server, const Format& format, ScriptedResponse response) {
  server.enqueue(std::move(response));
  ai::provider::ProviderConfig settings;
  settings.api_key = "test-key-0123456789";
  settings.model = "m";
  settings.base_url = server.base_url() + format.base_suffix;
  settings.provider_type = format.kind;
  auto client = ai::provider::create_provider(settings, net::make_http_client(), base::system_clock());
  ai::types::StreamOptions options;
  options.model = "m";
  options.messages = {ai::types::Message::user("hi")};
  auto stream = client->stream(std::move(options));
  std::vector<StreamEvent> events;
  while (auto e = stream.next()) events.push_back(std::move(*e));
  return events;
}

AssistantMessage done_message(const std::vector<StreamEvent>& events) {
  if (events.empty() || !events.back().get<StreamEvent::Done>()) {
    ADD_FAILURE() << "the stream did not end with its reply";
    return {};
  }
  return events.back().get<StreamEvent::Done>()->message;
}

TEST(ProviderTurn, TextChunksAndUsageInEveryFormat) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(label(format.kind));
    ScriptedHttpServer server;
    ProviderTurn turn;
    turn.text = {"Hel", "lo"};
    turn.usage = TurnUsage{12, 3};
    auto events = play(server, format, turn_response(turn));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], StreamEvent::text_delta("Hel"));
    EXPECT_EQ(events[1], StreamEvent::text_delta("lo"));
    EXPECT_EQ(done_message(events),
              (AssistantMessage{{ContentBlock::text("Hello")}, TokenUsage{12, 3, {}, {}}, StopReason::EndTurn}));
  }
}

TEST(ProviderTurn, ToolCallWithChunkedArguments) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(label(format.kind));
    ScriptedHttpServer server;
    ProviderTurn turn;
    turn.text = {"Reading."};
    turn.tool_calls = {{"call_7", "read", {"{\"path\":", "\"a.txt\"", "}"}}};
    auto events = play(server, format, turn_response(turn));
    const bool gemini = format.kind == ProviderKind::Google;
    // Gemini names no call ids (the client makes them up) and sends the
    // arguments as one value.
    const auto* start = events.size() > 1 ? events[1].get<StreamEvent::ToolCallStart>() : nullptr;
    ASSERT_TRUE(start);
    const std::string id = gemini ? start->id : "call_7";
    if (gemini) {
      EXPECT_TRUE(id.starts_with("gemini_call_")) << id;
    }
    std::vector<StreamEvent> expected = {StreamEvent::text_delta("Reading."), StreamEvent::tool_call_start(id),
                                         StreamEvent::tool_use_start(id, "read")};
    if (gemini) {
      expected.push_back(StreamEvent::tool_input_delta(id, "{\"path\":\"a.txt\"}"));
    } else {
      for (const char* piece : {"{\"path\":", "\"a.txt\"", "}"}) {
        expected.push_back(StreamEvent::tool_input_delta(id, piece));
      }
    }
    ASSERT_EQ(events.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(events[i], expected[i]) << "event " << i;
    const auto message = done_message(events);
    ASSERT_EQ(message.content.size(), 2u);
    EXPECT_EQ(message.content[0], ContentBlock::text("Reading."));
    EXPECT_EQ(message.content[1], ContentBlock::tool_use(id, "read", {{"path", "a.txt"}}));
    // Our Gemini client has no tool-use stop reason: a finished turn is all it reads.
    EXPECT_EQ(message.stop_reason, gemini ? StopReason::EndTurn : StopReason::ToolUse);
  }
}

TEST(ProviderTurn, TwoToolCallsKeepTheirOrderAndArguments) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(label(format.kind));
    ScriptedHttpServer server;
    ProviderTurn turn;
    turn.tool_calls = {{"c1", "ls", {}}, {"c2", "grep", {"{\"pattern\"", ":\"x\"}"}}};
    const auto message = done_message(play(server, format, turn_response(turn)));
    const bool gemini = format.kind == ProviderKind::Google;
    ASSERT_EQ(message.content.size(), 2u);
    const auto id = [&](std::size_t i, const char* scripted) {
      return gemini ? std::get<ContentBlock::ToolUse>(message.content[i].value).id : std::string(scripted);
    };
    EXPECT_NE(id(0, "c1"), id(1, "c2"));
    EXPECT_EQ(message.content[0], ContentBlock::tool_use(id(0, "c1"), "ls", ai::types::Json::object()));
    EXPECT_EQ(message.content[1], ContentBlock::tool_use(id(1, "c2"), "grep", {{"pattern", "x"}}));
  }
}

TEST(ProviderTurn, ReasoningComesFirstAndTheStopReasonIsKept) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(label(format.kind));
    ScriptedHttpServer server;
    ProviderTurn turn;
    turn.reasoning = {"think", "ing"};
    turn.text = {"ok"};
    turn.stop_reason = "max_tokens";
    auto events = play(server, format, turn_response(turn));
    const auto message = done_message(events);
    EXPECT_EQ(message.stop_reason, StopReason::MaxTokens);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], StreamEvent::thinking_delta("think"));
    EXPECT_EQ(events[1], StreamEvent::thinking_delta("ing"));
    EXPECT_EQ(events[2], StreamEvent::text_delta("ok"));
    // Reasoning keeps where it came from: a chat-completions service's
    // under the member the rendered stream sends it in,
    // "reasoning_content".
    ContentBlock thinking = ContentBlock::thinking("thinking");
    const bool chat = format.kind == ProviderKind::OpenAI || format.kind == ProviderKind::OpenAICompatible;
    std::get<ContentBlock::Thinking>(thinking.value).origin =
        ai::types::ReasoningOrigin{label(format.kind), server.base_url(), chat ? "reasoning_content" : "", "m"};
    EXPECT_EQ(message.content, (std::vector{thinking, ContentBlock::text("ok")}));
  }
}

// Text that needs escaping in JSON, and an empty turn, reach the client as
// sent; the client takes the empty one for the failure it is.
TEST(ProviderTurn, EscapedTextAndAnEmptyTurn) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(label(format.kind));
    ScriptedHttpServer server;
    ProviderTurn turn;
    turn.text = {"a\"b\\c\nd\u00e9", "data: [DONE]\n\n"};
    auto events = play(server, format, turn_response(turn));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], StreamEvent::text_delta("a\"b\\c\nd\u00e9"));
    EXPECT_EQ(events[1], StreamEvent::text_delta("data: [DONE]\n\n"));

    auto empty = play(server, format, turn_response(ProviderTurn{}));
    ASSERT_EQ(empty.size(), 1u);
    const auto* failure = empty[0].get<StreamEvent::Error>();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->error.to_string().starts_with("Stream error: empty reply")) << failure->error.to_string();
  }
}

std::uint64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

TEST(ProviderTurn, StampedTextChunksCarryTheClockOfTheirWrite) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(label(format.kind));
    ScriptedHttpServer server;
    ProviderTurn turn;
    turn.text = {"a", "", "b"};
    turn.stamp_text_chunks = true;
    const auto before = monotonic_ns();
    auto events = play(server, format, turn_response(turn));
    const auto after = monotonic_ns();
    ASSERT_EQ(events.size(), 4u);
    std::uint64_t previous = before;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto* delta = events[i].get<StreamEvent::TextDelta>();
      ASSERT_NE(delta, nullptr);
      ASSERT_EQ(delta->text.size(), Step::kStampWidth + turn.text[i].size()) << delta->text;
      EXPECT_EQ(delta->text.substr(Step::kStampWidth), turn.text[i]);
      const auto stamp = std::stoull(delta->text.substr(0, Step::kStampWidth));
      EXPECT_GE(stamp, previous);
      EXPECT_LE(stamp, after);
      previous = stamp;
    }
  }
}

TEST(ProviderTurn, BodyExpectations) {
  ScriptedHttpServer server;
  ProviderTurn turn;
  turn.text = {"fine"};
  const Format anthropic = kFormats[0];

  // Met: the turn plays.
  auto events = play(server, anthropic, turn_response(turn, {body_contains("\"hi\"")}));
  EXPECT_EQ(events.front(), StreamEvent::text_delta("fine"));
  EXPECT_TRUE(server.failed_expectations().empty());

  // Missed: a 599 naming each failed check, kept by the server.
  BodyExpectation custom{"has no tools", [](const std::string& body) { return body.find("\"tools\"") == std::string::npos; }};
  events = play(server, anthropic,
                turn_response(turn, {body_contains("absent"), custom, body_contains("other")}));
  ASSERT_EQ(events.size(), 1u);
  const auto* failure = events[0].get<StreamEvent::Error>();
  ASSERT_NE(failure, nullptr);
  EXPECT_NE(failure->error.to_string().find("599"), std::string::npos) << failure->error.to_string();
  EXPECT_EQ(server.failed_expectations(),
            (std::vector<std::string>{"body contains \"absent\"", "body contains \"other\""}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
}

TEST(ProviderTurn, FormatFollowsTheRequestPath) {
  struct Case {
    const char* path;
    std::optional<TurnFormat> format;
  };
  const Case cases[] = {
      {"/v1/messages", TurnFormat::kAnthropic},
      {"/proxy/v1/messages?beta=true", TurnFormat::kAnthropic},
      {"/v1/chat/completions", TurnFormat::kOpenAI},
      {"/api/v1/chat/completions", TurnFormat::kOpenAI},
      {"/v1beta/models/gemini-x:streamGenerateContent?alt=sse&key=k", TurnFormat::kGemini},
      {"/v1/messages/count_tokens", std::nullopt},
      {"/v1/completions", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(turn_format_for_path(c.path), c.format) << c.path;
}

}  // namespace
}  // namespace vantorel::testing
