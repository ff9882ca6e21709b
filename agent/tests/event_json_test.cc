#include "agent/event_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/provider.h"
#include "base/json.h"
#include "protocol/event.h"

namespace vantorel::agent {
namespace {

using ai::types::ContentBlock;
using ai::types::StopReason;
using ai::types::TokenUsage;
using tools::types::ToolResult;

// The line framed around the event's data tree: what event_line_text's
// direct writers must match byte for byte.
std::string line(const std::optional<std::string>& id, AgentEvent event) {
  auto data = event_data(event);
  return data ? protocol::event_line(id, event.name(), *data) : protocol::event_line_without_data(id, event.name());
}

TEST(EventLines, EveryEventInItsWireForm) {
  const std::optional<std::string> r1 = "r1";
  const base::Json input = {{"path", "a"}};
  const std::vector<std::pair<AgentEvent, std::string>> cases = {
      {{AgentEvent::AgentStart{}}, R"({"event":"agent_start","id":"r1"})"},
      {{AgentEvent::AgentEnd{AgentEndReason::completed, std::nullopt}},
       R"({"data":{"error":null,"reason":"completed"},"event":"agent_end","id":"r1"})"},
      {{AgentEvent::AgentEnd{AgentEndReason::error, "boom"}},
       R"({"data":{"error":"boom","reason":"error"},"event":"agent_end","id":"r1"})"},
      {{AgentEvent::TurnStart{4294967295u}}, R"({"data":{"turn":4294967295},"event":"turn_start","id":"r1"})"},
      {{AgentEvent::TurnEnd{2}}, R"({"data":{"turn":2},"event":"turn_end","id":"r1"})"},
      {{AgentEvent::TurnEnd{3, false}}, R"({"data":{"stored":false,"turn":3},"event":"turn_end","id":"r1"})"},
      {{AgentEvent::TextDelta{"Hi"}}, R"({"data":"Hi","event":"text_delta","id":"r1"})"},
      {{AgentEvent::ThinkingDelta{"hm"}}, R"({"data":"hm","event":"thinking_delta","id":"r1"})"},
      {{AgentEvent::ToolCallStart{"t1"}}, R"({"data":{"tool_id":"t1"},"event":"tool_call_start","id":"r1"})"},
      {{AgentEvent::ToolUseStart{"t1", "ls"}},
       R"({"data":{"name":"ls","tool_id":"t1"},"event":"tool_use_start","id":"r1"})"},
      {{AgentEvent::ToolInputDelta{"t1", "{\"pa"}},
       R"({"data":{"partial_json":"{\"pa","tool_id":"t1"},"event":"tool_input_delta","id":"r1"})"},
      {{AgentEvent::ToolStart{"t1", "read", input}},
       R"({"data":{"id":"t1","input":{"path":"a"},"name":"read"},"event":"tool_start","id":"r1"})"},
      {{AgentEvent::ToolEnd{"t1", "read", input, ToolResult::text("x")}},
       R"({"data":{"id":"t1","input":{"path":"a"},"name":"read","result":{"content":[{"text":"x","type":"text"}],"is_error":false}},"event":"tool_end","id":"r1"})"},
      {{AgentEvent::ToolUpdate{"t1", "read", input, ToolResult::text("half")}},
       R"({"data":{"id":"t1","input":{"path":"a"},"name":"read","result":{"content":[{"text":"half","type":"text"}],"is_error":false}},"event":"tool_update","id":"r1"})"},
      {{AgentEvent::ToolBlocked{"t1", "ls", input, "blocked by hook", ToolBlockSource::none}},
       R"({"data":{"id":"t1","input":{"path":"a"},"name":"ls","reason":"blocked by hook","source":null},"event":"tool_blocked","id":"r1"})"},
      {{AgentEvent::ToolBlocked{"t1", "ls", nullptr, std::nullopt, ToolBlockSource::explicit_human_deny}},
       R"({"data":{"id":"t1","input":null,"name":"ls","reason":null,"source":"explicit_human_deny"},"event":"tool_blocked","id":"r1"})"},
      {{AgentEvent::Usage{{3, 4, std::nullopt, std::nullopt}}},
       R"({"data":{"input_tokens":3,"output_tokens":4},"event":"usage","id":"r1"})"},
      {{AgentEvent::Usage{{3, 4, 5, 6}}},
       R"({"data":{"cache_creation_input_tokens":5,"cache_read_input_tokens":6,"input_tokens":3,"output_tokens":4},"event":"usage","id":"r1"})"},
      {{AgentEvent::Compaction{CompactionReason::Overflow, 3, 4}},
       R"({"data":{"compacted":3,"reason":"Overflow","recent":4},"event":"compaction","id":"r1"})"},
      {{AgentEvent::Compaction{CompactionReason::Threshold, 0, 1}},
       R"({"data":{"compacted":0,"reason":"Threshold","recent":1},"event":"compaction","id":"r1"})"},
  };
  for (const auto& [event, expected] : cases) {
    EXPECT_EQ(line(r1, event), expected) << event.name();
  }
}

TEST(EventLines, MessageCompleteKeepsStopReasonAndLeavesOutMissingUsage) {
  ai::types::AssistantMessage message{{ContentBlock::text("Hi")}, std::nullopt, std::nullopt};
  base::Json data = *event_data({AgentEvent::MessageComplete{message}});
  ASSERT_TRUE(data.is_object());
  EXPECT_TRUE(data.contains("stop_reason"));
  EXPECT_TRUE(data["stop_reason"].is_null());
  EXPECT_FALSE(data.contains("usage"));
  EXPECT_EQ(data["content"], base::Json(message)["content"]);

  message.stop_reason = StopReason::EndTurn;
  message.usage = TokenUsage{1, 2, std::nullopt, std::nullopt};
  data = *event_data({AgentEvent::MessageComplete{message}});
  EXPECT_EQ(data["stop_reason"], "end_turn");
  EXPECT_EQ(base::dump(data["usage"]), R"({"input_tokens":1,"output_tokens":2})");
}

TEST(EventLines, RequestWithoutIdWritesNull) {
  EXPECT_EQ(line(std::nullopt, {AgentEvent::AgentStart{}}), R"({"event":"agent_start","id":null})");
  EXPECT_EQ(line(std::nullopt, {AgentEvent::TurnStart{1}}), R"({"data":{"turn":1},"event":"turn_start","id":null})");
}

// The lines written straight from a fragment's text are the tree's lines,
// byte for byte, whatever the text and the request id hold.
TEST(EventLines, FragmentLinesWrittenWithoutATreeMatchTheTree) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls += "\x7f";
  std::string long_text;
  while (long_text.size() < (std::size_t{1} << 20)) long_text += "line \"quoted\" \\ tab\t \xC3\xA9\xF0\x9F\x98\x80\n";
  const std::vector<std::string> texts = {
      "",
      "Hi",
      R"(quote " backslash \ solidus / )",
      controls,
      std::string("nul\0inside", 10),
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // two-, three- and four-byte (surrogate pair) characters
      "\\ud83d\\ude00 written as escapes",
      "\xED\xA0\xBD\xED\xB8\x80",  // a surrogate pair encoded byte by byte: not UTF-8
      "bad \xFF byte",
      "overlong \xC0\xAF",
      "cut short \xF0\x9F\x98",
      "\xEF\xBB\xBF byte-order mark, U+2028 \xE2\x80\xA8 and U+FFFF \xEF\xBF\xBF",
      long_text,
  };
  const std::vector<std::optional<std::string>> ids = {std::nullopt, "r1", "", "id \"with\" \\ and \n", "\xFF"};
  for (const auto& id : ids) {
    for (const auto& text : texts) {
      for (const AgentEvent& event :
           {AgentEvent{AgentEvent::TextDelta{text}}, AgentEvent{AgentEvent::ThinkingDelta{text}}}) {
        EXPECT_EQ(event_line_text(id, event), line(id, event))
            << event.name() << " id " << (id ? *id : "null") << " text " << text.substr(0, 40);
      }
    }
  }
  // Every other event goes through the tree.
  const AgentEvent other{AgentEvent::ToolInputDelta{"t1", "{\"pa\xFF"}};
  EXPECT_EQ(event_line_text("r1", other), line("r1", other));

  // The finished reply's line too, whatever its blocks hold.
  for (const auto& id : ids) {
    for (const auto& text : texts) {
      const std::vector<ai::types::AssistantMessage> messages = {
          {{ContentBlock::text(text)}, std::nullopt, std::nullopt},
          {{ContentBlock::thinking(text), ContentBlock::text("done")},
           TokenUsage{1, 2, 3, std::nullopt},
           StopReason::EndTurn},
          {{ContentBlock{ContentBlock::Thinking{"plan", text, std::nullopt, std::nullopt}}, ContentBlock::text(text),
            ContentBlock::tool_use("t1", "read", base::Json{{"path", text}})},
           TokenUsage{4, 5, std::nullopt, 6},
           StopReason::ToolUse},
          {{ContentBlock::redacted_thinking(text), ContentBlock::text("")}, std::nullopt, StopReason::MaxTokens},
      };
      for (const auto& message : messages) {
        const AgentEvent event{AgentEvent::MessageComplete{message}};
        EXPECT_EQ(event_line_text(id, event), line(id, event))
            << "id " << (id ? *id : "null") << " text " << text.substr(0, 40);
      }
    }
  }
  const AgentEvent empty{AgentEvent::MessageComplete{{{}, std::nullopt, std::nullopt}}};
  EXPECT_EQ(event_line_text("r1", empty), line("r1", empty));
}

// A text block's signature (the provider's, handed back in the next
// request) is part of the finished reply's line as it is of the stored one.
TEST(EventLines, TheFinishedReplyKeepsATextBlocksSignature) {
  const ai::types::AssistantMessage message{
      {ContentBlock{ai::types::TextBlock{"Hi", "c2ln"}}}, std::nullopt, StopReason::EndTurn};
  const AgentEvent event{AgentEvent::MessageComplete{message}};
  EXPECT_EQ(
      event_line_text("r1", event),
      R"({"data":{"content":[{"signature":"c2ln","text":"Hi","type":"text"}],"stop_reason":"end_turn"},"event":"message_complete","id":"r1"})");
  EXPECT_EQ(event_line_text("r1", event), line("r1", event));
}

}  // namespace
}  // namespace vantorel::agent
