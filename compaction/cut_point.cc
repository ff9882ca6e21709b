#include "compaction/cut_point.h"

#include <variant>

#include "compaction/utils.h"

namespace vantorel::compaction {

namespace {

using ai::types::ContentBlock;
using ai::types::Message;
using ai::types::UserContentBlock;

const std::vector<UserContentBlock>* user_blocks(const Message& message) {
  const auto* user = std::get_if<Message::User>(&message.value);
  if (user == nullptr) return nullptr;
  return std::get_if<std::vector<UserContentBlock>>(&user->content.value);
}

bool is_tool_result(const UserContentBlock& block) {
  return std::holds_alternative<UserContentBlock::ToolResult>(block.value);
}

bool has_tool_use(const Message& message) {
  const auto* assistant = std::get_if<Message::Assistant>(&message.value);
  if (assistant == nullptr) return false;
  for (const auto& block : assistant->content) {
    if (std::holds_alternative<ContentBlock::ToolUse>(block.value)) return true;
  }
  return false;
}

bool is_safe_cut(const std::vector<Message>& messages, std::size_t index) {
  return is_turn_start(messages[index]) || is_tool_call_pair_at(messages, index);
}

}  // namespace

bool is_turn_start(const Message& message) {
  const auto* user = std::get_if<Message::User>(&message.value);
  if (user == nullptr) return false;
  const auto* blocks = std::get_if<std::vector<UserContentBlock>>(&user->content.value);
  if (blocks == nullptr) return true;  // text content
  for (const auto& block : *blocks) {
    if (!is_tool_result(block)) return true;
  }
  return false;
}

bool is_tool_result_only(const Message& message) {
  const auto* blocks = user_blocks(message);
  if (blocks == nullptr || blocks->empty()) return false;
  for (const auto& block : *blocks) {
    if (!is_tool_result(block)) return false;
  }
  return true;
}

bool is_tool_call_pair_at(const std::vector<Message>& messages, std::size_t index) {
  return index + 1 < messages.size() && has_tool_use(messages[index]) && is_tool_result_only(messages[index + 1]);
}

std::size_t find_cut_point(const std::vector<Message>& messages, std::uint32_t keep_recent_tokens) {
  const std::size_t n = messages.size();
  // Walk from the newest message until the kept part reaches the budget.
  std::uint64_t total = 0;
  std::size_t reached = n;
  for (std::size_t i = n; i-- > 0;) {
    total += estimate_message_tokens(messages[i]);
    if (total >= keep_recent_tokens) {
      reached = i;
      break;
    }
  }
  if (reached == n) return 0;  // the whole list holds less than the budget

  // Prefer a safe position at or after the budget, so the kept part holds
  // at least the budget.
  for (std::size_t j = reached; j < n; ++j) {
    if (is_safe_cut(messages, j)) return j;
  }
  if (reached == 0) return 0;
  // Otherwise keep more: an earlier tool-call pair, else an earlier turn.
  for (std::size_t j = reached; j-- > 0;) {
    if (is_tool_call_pair_at(messages, j)) return j;
  }
  for (std::size_t j = reached; j-- > 0;) {
    if (is_turn_start(messages[j])) return j;
  }
  return 0;
}

}  // namespace vantorel::compaction
