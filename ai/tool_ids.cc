#include "ai/tool_ids.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "base/text.h"

namespace vantorel::ai::tool_ids {

namespace {

using types::ContentBlock;
using types::Message;
using types::UserContentBlock;

std::vector<ContentBlock>* assistant_blocks(Message& message) {
  auto* assistant = std::get_if<Message::Assistant>(&message.value);
  return assistant == nullptr ? nullptr : &assistant->content;
}

std::vector<UserContentBlock>* user_blocks(Message& message) {
  auto* user = std::get_if<Message::User>(&message.value);
  return user == nullptr ? nullptr : std::get_if<std::vector<UserContentBlock>>(&user->content.value);
}

}  // namespace

std::string new_id(std::string_view prefix) {
  std::string id(prefix);
  id += '_';
  for (char c : base::uuid_v4()) {
    if (c != '-') id += c;
  }
  return id;
}

void make_unique(std::vector<Message>& messages) {
  // Every id any block holds, so a new name meets none of them.
  std::unordered_set<std::string> taken;
  bool repeated = false;
  for (auto& message : messages) {
    if (auto* blocks = assistant_blocks(message)) {
      for (const auto& block : *blocks) {
        if (const auto* call = std::get_if<ContentBlock::ToolUse>(&block.value)) {
          repeated = !taken.insert(call->id).second || repeated;
        }
      }
    } else if (auto* blocks = user_blocks(message)) {
      for (const auto& block : *blocks) {
        if (const auto* result = std::get_if<UserContentBlock::ToolResult>(&block.value)) {
          taken.insert(result->tool_use_id);
        }
      }
    }
  }
  if (!repeated) return;

  std::unordered_set<std::string> seen;
  // The calls of the last assistant message, by their old id: the ids the
  // results that follow are to take, in call order.
  std::unordered_map<std::string, std::deque<std::string>> answers;
  for (auto& message : messages) {
    if (auto* blocks = assistant_blocks(message)) {
      answers.clear();
      for (auto& block : *blocks) {
        auto* call = std::get_if<ContentBlock::ToolUse>(&block.value);
        if (call == nullptr) continue;
        std::string id = call->id;
        if (!seen.insert(id).second) {
          std::string stem = call->id;
          for (unsigned n = 2;; ++n) {
            const std::string suffix = "_" + std::to_string(n);
            if (stem.size() + suffix.size() > kMaxIdLength) stem.resize(kMaxIdLength - suffix.size());
            id = stem + suffix;
            if (!taken.contains(id)) break;
          }
          taken.insert(id);
          seen.insert(id);
        }
        answers[call->id].push_back(id);
        call->id = std::move(id);
      }
      continue;
    }
    if (auto* blocks = user_blocks(message)) {
      for (auto& block : *blocks) {
        auto* result = std::get_if<UserContentBlock::ToolResult>(&block.value);
        if (result == nullptr) continue;
        auto found = answers.find(result->tool_use_id);
        if (found == answers.end() || found->second.empty()) continue;
        result->tool_use_id = std::move(found->second.front());
        found->second.pop_front();
      }
    }
    answers.clear();
  }
}

}  // namespace vantorel::ai::tool_ids
