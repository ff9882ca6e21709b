/*
 * Checks how a raw gateway message becomes an envelope: who sent it, which chat it belongs to, its
 * text and media flag, and whether it is let through. Each test parses a message, runs
 * normalize_inbound with a config and compares envelope fields. The chat type decides whether the
 * group or the direct message policy applies, so the classification cases are the ground for the
 * policy cases. A refused message still yields an envelope, with allow false and a skip_reason.
 */
#include <gtest/gtest.h>

#include "weixin/config.h"
#include "weixin/inbound.h"

namespace vantorel::weixin {
namespace {

// Goes through the real normalization, so cases use the camelCase keys of the settings and depend
// on its defaults: with "{}" groups are disabled and direct messages are open.
WeixinConfig config(const std::string& text) { return normalize_config_value(Json::parse(text)); }

// The whole envelope is compared, so a refused value must leave the other fields at their empty
// defaults while raw_message holds the input itself, even null.
TEST(WeixinInbound, NonObjectIsRefusedAndKeptAsReceived) {
  for (const char* value : {R"("hello")", "null", "[1]", "7"}) {
    auto envelope = normalize_inbound(Json::parse(value), WeixinConfig{});
    EXPECT_EQ(to_json(envelope), Json::parse(std::string(R"({"allow":false,"channel_ref":"","chat_type":"dm",
        "context_token":null,"conversation_key":"","effective_chat_id":"","has_media_items":false,"message_id":"",
        "raw_message":)") + value + R"(,"sender_id":"","skip_reason":"invalid_message","text":""})"))
        << value;
  }
}

// A message_id that is a number is not converted: 42 gives the fixed placeholder id. The sender,
// token and text are trimmed, while raw_message keeps the message as it came, unknown members
// included.
TEST(WeixinInbound, DirectMessageWithDefaults) {
  Json message = Json::parse(R"({"from_user_id":" u1 ","context_token":" c ","message_id":42,"extra":[1],
      "item_list":[{"type":1,"text_item":{"text":"  hi  "}}]})");
  auto envelope = normalize_inbound(message, WeixinConfig{});
  EXPECT_EQ(envelope.sender_id, "u1");
  EXPECT_EQ(envelope.chat_type, ChatType::Dm);
  EXPECT_EQ(envelope.effective_chat_id, "u1");
  EXPECT_EQ(envelope.conversation_key, "u1");
  EXPECT_EQ(envelope.channel_ref, "weixin:u1");
  EXPECT_EQ(envelope.message_id, "generated-message-id");
  EXPECT_EQ(envelope.context_token, "c");
  EXPECT_EQ(envelope.text, "hi");
  EXPECT_FALSE(envelope.has_media_items);
  EXPECT_TRUE(envelope.allow);
  EXPECT_EQ(envelope.skip_reason, std::nullopt);
  EXPECT_EQ(envelope.raw_message, message);
}

// A room_id that is not blank makes a group and wins over to_user_id. Without one, to_user_id
// names a group only if msg_type is the integer 1, an account id is configured and the two ids
// differ. So 1.0, 2, a message to "bot" itself or an empty config all give a direct chat with the
// sender.
TEST(WeixinInbound, ChatClassification) {
  struct Case {
    const char* message;
    const char* config;
    ChatType type;
    std::string chat;
  } cases[] = {
      {R"({"from_user_id":"u1","room_id":"r1","to_user_id":"g1","msg_type":1})", R"({"accountId":"bot"})",
       ChatType::Group, "r1"},
      {R"({"from_user_id":"u1","to_user_id":"g1","msg_type":1})", R"({"accountId":"bot"})", ChatType::Group, "g1"},
      {R"({"from_user_id":"u1","to_user_id":"g1","msg_type":2})", R"({"accountId":"bot"})", ChatType::Dm, "u1"},
      {R"({"from_user_id":"u1","to_user_id":"g1","msg_type":1.0})", R"({"accountId":"bot"})", ChatType::Dm, "u1"},
      {R"({"from_user_id":"u1","to_user_id":"bot","msg_type":1})", R"({"accountId":"bot"})", ChatType::Dm, "u1"},
      {R"({"from_user_id":"u1","to_user_id":"g1","msg_type":1})", "{}", ChatType::Dm, "u1"},
      {R"({"from_user_id":"u1","room_id":"  "})", "{}", ChatType::Dm, "u1"},
  };
  for (const auto& c : cases) {
    auto envelope = normalize_inbound(Json::parse(c.message), config(c.config));
    EXPECT_EQ(envelope.chat_type, c.type) << c.message;
    EXPECT_EQ(envelope.effective_chat_id, c.chat) << c.message;
    EXPECT_EQ(envelope.conversation_key, c.chat) << c.message;
    EXPECT_EQ(envelope.channel_ref, "weixin:" + c.chat) << c.message;
  }
}

// A missing sender is tested before the self check; otherwise an empty sender would equal an empty
// account id and be reported as self_message. The self check in turn comes before the policies, so
// an open group does not let the bot's own message in. List entries match exactly ("R1" is not
// "r1"), and pairing does not consult allowFrom.
TEST(WeixinInbound, PolicyDecisionFirstMatchWins) {
  struct Case {
    const char* message;
    const char* config;
    std::optional<std::string> reason;
  } cases[] = {
      {R"({"from_user_id":"  "})", "{}", "missing_sender_id"},
      {R"({})", R"({"accountId":""})", "missing_sender_id"},
      {R"({"from_user_id":"bot","room_id":"r1"})", R"({"accountId":"bot","groupPolicy":"open"})", "self_message"},
      {R"({"from_user_id":"u1","room_id":"r1"})", "{}", "group_policy_disabled"},
      {R"({"from_user_id":"u1","room_id":"r1"})", R"({"groupPolicy":"allowlist","groupAllowFrom":["r1"]})",
       std::nullopt},
      {R"({"from_user_id":"u1","room_id":"r1"})", R"({"groupPolicy":"allowlist","groupAllowFrom":["r2","R1"]})",
       "group_not_in_allowlist"},
      {R"({"from_user_id":"u1","room_id":"r1"})", R"({"groupPolicy":"open","dmPolicy":"disabled"})", std::nullopt},
      {R"({"from_user_id":"u1"})", R"({"dmPolicy":"disabled","groupPolicy":"open"})", "dm_policy_disabled"},
      {R"({"from_user_id":"u1"})", R"({"dmPolicy":"allowlist","allowFrom":["u2"]})", "dm_not_in_allowlist"},
      {R"({"from_user_id":"u1"})", R"({"dmPolicy":"allowlist","allowFrom":"u2, u1"})", std::nullopt},
      {R"({"from_user_id":"u1"})", R"({"dmPolicy":"pairing","allowFrom":["u2"]})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto envelope = normalize_inbound(Json::parse(c.message), config(c.config));
    EXPECT_EQ(envelope.skip_reason, c.reason) << c.message << " " << c.config;
    EXPECT_EQ(envelope.allow, !c.reason.has_value()) << c.message << " " << c.config;
  }
}

// The first text that is not blank wins and later ones are not appended: " a " then "b" gives "a".
// A voice item gives its text from voice_item only. Types 2, 3 and 5 count as media, 6 does not,
// and "1" or 1.0 is no type at all.
TEST(WeixinInbound, TextAndMediaFromTheItems) {
  struct Case {
    const char* items;
    std::string text;
    bool media;
  } cases[] = {
      {R"([{"type":1,"text_item":{"text":" "}},{"type":3,"voice_item":{"text":"v"}}])", "v", true},
      {R"([{"type":2}])", "", true},
      {R"([{"type":6}])", "", false},
      {R"([{"type":5},{"type":1,"text_item":{"text":" a "}},{"type":1,"text_item":{"text":"b"}}])", "a", true},
      {R"(["x",{"type":"1","text_item":{"text":"s"}},{"type":1.0,"text_item":{"text":"f"}},{"type":1}])", "", false},
      {R"([{"type":1,"text_item":{"text":5}},{"type":3,"text_item":{"text":"wrong item"}}])", "", true},
      {R"({"type":1,"text_item":{"text":"no array"}})", "", false},
  };
  for (const auto& c : cases) {
    auto envelope = normalize_inbound(Json::parse(std::string(R"({"from_user_id":"u","item_list":)") + c.items + "}"),
                                      WeixinConfig{});
    EXPECT_EQ(envelope.text, c.text) << c.items;
    EXPECT_EQ(envelope.has_media_items, c.media) << c.items;
  }
}

}  // namespace
}  // namespace vantorel::weixin
