#include "agent/final_reply_fallback.h"

#include <gtest/gtest.h>

#include "agent/tool_execution.h"
#include "base/json.h"

namespace vantorel::agent {
namespace {

using ai::types::ContentBlock;
using ai::types::Message;
using ai::types::StopReason;
using ai::types::ToolResultBlock;
using ai::types::UserContentBlock;

Message tool_call_turn() {
  return Message::assistant({ContentBlock::tool_use("t1", "ls", base::Json::object())}, StopReason::ToolUse);
}
Message blocked_result(ToolBlockSource source, bool plain_string = false) {
  std::string text = build_blocked_tool_result_content("no", source);
  ai::types::ToolResultContent content{std::vector<ToolResultBlock>{ToolResultBlock::text(text)}};
  if (plain_string) content = ai::types::ToolResultContent{text};
  return Message::user({UserContentBlock::tool_result("t1", content, true)});
}

const FinalReplyFallbackParams kAll{"empty", "max turns", "denied"};

TEST(FinalReplyFallback, ToolOnlyRunAtTheTurnLimit) {
  std::vector<Message> messages = {Message::user("go"), tool_call_turn(),
                                   Message::user({UserContentBlock::tool_result("t1", {"listing"})})};
  auto reply = maybe_append_final_reply_fallback(messages, AgentEndReason::max_turns, {std::nullopt, "max turns", {}});
  ASSERT_TRUE(reply);
  ai::types::AssistantMessage expected{{ContentBlock::text("max turns")}, std::nullopt, StopReason::EndTurn};
  EXPECT_EQ(*reply, expected);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages.back(), Message::assistant({ContentBlock::text("max turns")}, StopReason::EndTurn));

  // The empty-reply text is for other ends only.
  messages.pop_back();
  EXPECT_EQ(maybe_append_final_reply_fallback(messages, AgentEndReason::max_turns, {"empty", std::nullopt, {}}),
            std::nullopt);
  EXPECT_EQ(messages.size(), 3u);
  // ...and an empty text is a text.
  reply = maybe_append_final_reply_fallback(messages, AgentEndReason::completed, {"", std::nullopt, {}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, std::vector<ContentBlock>{ContentBlock::text("")});
}

TEST(FinalReplyFallback, NewestBlockedResultDecides) {
  for (bool plain : {false, true}) {
    std::vector<Message> denied = {Message::user("go"), tool_call_turn(),
                                   blocked_result(ToolBlockSource::explicit_human_deny, plain)};
    EXPECT_EQ(maybe_append_final_reply_fallback(denied, AgentEndReason::completed, {"empty", "max", std::nullopt}),
              std::nullopt);
    auto reply = maybe_append_final_reply_fallback(denied, AgentEndReason::completed, kAll);
    ASSERT_TRUE(reply) << plain;
    EXPECT_EQ(reply->content, std::vector<ContentBlock>{ContentBlock::text("denied")});
  }

  // A policy refusal falls to the general case; so does an older denial
  // behind a newer policy refusal.
  std::vector<Message> policy = {Message::user("go"), tool_call_turn(),
                                 blocked_result(ToolBlockSource::explicit_human_deny), tool_call_turn(),
                                 blocked_result(ToolBlockSource::policy_deny)};
  auto reply = maybe_append_final_reply_fallback(policy, AgentEndReason::completed, kAll);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, std::vector<ContentBlock>{ContentBlock::text("empty")});
}

TEST(FinalReplyFallback, AnyVisibleReplySuppressesEveryFallback) {
  for (const auto& earlier : {Message::assistant({ContentBlock::thinking("thought")}),
                              Message::assistant({ContentBlock::text(" hello ")})}) {
    std::vector<Message> messages = {Message::user("old"), earlier, Message::user("go"), tool_call_turn(),
                                     blocked_result(ToolBlockSource::explicit_human_deny)};
    for (auto reason : {AgentEndReason::completed, AgentEndReason::max_turns, AgentEndReason::aborted}) {
      EXPECT_EQ(maybe_append_final_reply_fallback(messages, reason, kAll), std::nullopt);
    }
    EXPECT_EQ(messages.size(), 5u);
  }
  std::vector<Message> blank = {Message::user("go"),
                                Message::assistant({ContentBlock::text(" \n"), ContentBlock::thinking("\t")})};
  EXPECT_TRUE(maybe_append_final_reply_fallback(blank, AgentEndReason::aborted, kAll));
}

}  // namespace
}  // namespace vantorel::agent
