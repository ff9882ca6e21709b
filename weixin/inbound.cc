#include "weixin/inbound.h"

#include <algorithm>

#include "base/json_member.h"
#include "weixin/config.h"

namespace vantorel::weixin {

namespace {

constexpr std::int64_t kTextItem = 1;
constexpr std::int64_t kVoiceItem = 3;

bool is_media_type(std::int64_t type) { return type >= 2 && type <= 5; }

// The first text of a text item or a voice transcript that is not blank,
// trimmed; "" when there is none.
std::string message_text(const Json& items) {
  for (const Json& item : items) {
    auto type = base::signed_member(item, "type");
    if (!type || (*type != kTextItem && *type != kVoiceItem)) continue;
    const Json* body = base::any_member(item, *type == kTextItem ? "text_item" : "voice_item");
    if (body == nullptr) continue;
    if (auto text = optional_string_field(*body, "text")) return *text;
  }
  return "";
}

bool has_media(const Json& items) {
  return std::any_of(items.begin(), items.end(), [](const Json& item) {
    auto type = base::signed_member(item, "type");
    return type && is_media_type(*type);
  });
}

bool listed(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Why the policies refuse the message, or none when they let it through.
std::optional<std::string> skip_reason(const WeixinInboundEnvelope& envelope, const WeixinConfig& config) {
  if (envelope.sender_id.empty()) return "missing_sender_id";
  if (envelope.sender_id == config.account_id) return "self_message";
  if (envelope.chat_type == ChatType::Group) {
    if (config.group_policy == GroupPolicy::Disabled) return "group_policy_disabled";
    if (config.group_policy == GroupPolicy::Allowlist && !listed(config.group_allow_from, envelope.effective_chat_id)) {
      return "group_not_in_allowlist";
    }
    return std::nullopt;
  }
  if (config.dm_policy == DmPolicy::Disabled) return "dm_policy_disabled";
  if (config.dm_policy == DmPolicy::Allowlist && !listed(config.allow_from, envelope.sender_id)) {
    return "dm_not_in_allowlist";
  }
  return std::nullopt;
}

}  // namespace

WeixinInboundEnvelope normalize_inbound(const Json& message, const WeixinConfig& config) {
  WeixinInboundEnvelope envelope;
  envelope.raw_message = message;
  if (!message.is_object()) {
    envelope.skip_reason = "invalid_message";
    return envelope;
  }
  envelope.sender_id = string_field(message, "from_user_id");
  envelope.message_id = optional_string_field(message, "message_id").value_or(std::string(kGeneratedMessageId));

  std::string room_id = string_field(message, "room_id");
  std::string to_user_id = string_field(message, "to_user_id");
  if (!room_id.empty()) {
    envelope.chat_type = ChatType::Group;
    envelope.effective_chat_id = room_id;
  } else if (!config.account_id.empty() && !to_user_id.empty() && to_user_id != config.account_id &&
             base::signed_member(message, "msg_type") == 1) {
    // A message the bot sees addressed to another id is a group's.
    envelope.chat_type = ChatType::Group;
    envelope.effective_chat_id = to_user_id;
  } else {
    envelope.chat_type = ChatType::Dm;
    envelope.effective_chat_id = envelope.sender_id;
  }
  envelope.conversation_key = envelope.effective_chat_id;
  if (!envelope.conversation_key.empty()) envelope.channel_ref = "weixin:" + envelope.conversation_key;
  envelope.context_token = optional_string_field(message, "context_token");

  if (const Json* items = base::any_member(message, "item_list"); items != nullptr && items->is_array()) {
    envelope.text = message_text(*items);
    envelope.has_media_items = has_media(*items);
  }

  envelope.skip_reason = skip_reason(envelope, config);
  envelope.allow = !envelope.skip_reason.has_value();
  return envelope;
}

}  // namespace vantorel::weixin
