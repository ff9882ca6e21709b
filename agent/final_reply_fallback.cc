#include "agent/final_reply_fallback.h"

#include <variant>

#include "agent/tool_results.h"
#include "base/json.h"
#include "base/text.h"

namespace vantorel::agent {

using ai::types::ContentBlock;
using ai::types::Message;
using ai::types::UserContentBlock;

namespace {

bool has_visible_text(const Message::Assistant& message) {
  std::vector<std::string_view> text;
  std::vector<std::string_view> reasoning;
  for (const auto& block : message.content) {
    if (const auto* t = std::get_if<ContentBlock::Text>(&block.value)) text.push_back(t->text);
    if (const auto* r = std::get_if<ContentBlock::Thinking>(&block.value)) reasoning.push_back(r->thinking);
  }
  return !base::is_blank_joined(text) || !base::is_blank_joined(reasoning);
}

// The "source" of a blocked tool result the loop wrote; nothing for any
// other block.
std::optional<std::string> blocked_source(const UserContentBlock& block) {
  const auto* result = std::get_if<UserContentBlock::ToolResult>(&block.value);
  if (result == nullptr) return std::nullopt;
  const std::string* text = single_tool_result_text(*result);
  if (text == nullptr) return std::nullopt;
  base::Json parsed = base::Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto kind = parsed.find("kind");
  if (kind == parsed.end() || *kind != "tool_blocked") return std::nullopt;
  auto source = parsed.find("source");
  if (source == parsed.end() || !source->is_string()) return std::nullopt;
  return source->get<std::string>();
}

// The source of the newest blocked tool result (newest message first,
// blocks of one message in order).
std::optional<std::string> newest_blocked_source(const std::vector<Message>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const auto* user = std::get_if<Message::User>(&it->value);
    if (user == nullptr) continue;
    const auto* blocks = std::get_if<std::vector<UserContentBlock>>(&user->content.value);
    if (blocks == nullptr) continue;
    for (const auto& block : *blocks) {
      if (auto source = blocked_source(block)) return source;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ai::types::AssistantMessage> maybe_append_final_reply_fallback(std::vector<Message>& messages,
                                                                             AgentEndReason reason,
                                                                             const FinalReplyFallbackParams& params) {
  for (const auto& message : messages) {
    const auto* assistant = std::get_if<Message::Assistant>(&message.value);
    if (assistant != nullptr && has_visible_text(*assistant)) return std::nullopt;
  }

  const std::optional<std::string>* chosen = nullptr;
  if (newest_blocked_source(messages) == "explicit_human_deny") {
    chosen = &params.blocked_explicit_reply;
  } else {
    chosen = reason == AgentEndReason::max_turns ? &params.max_turns_reply : &params.empty_reply;
  }
  if (!chosen->has_value()) return std::nullopt;

  ai::types::AssistantMessage reply{{ContentBlock::text(**chosen)}, std::nullopt, ai::types::StopReason::EndTurn};
  messages.push_back(Message::assistant(reply.content, reply.stop_reason, reply.usage));
  return reply;
}

}  // namespace vantorel::agent
