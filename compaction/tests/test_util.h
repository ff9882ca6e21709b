/*
 * Each message builder wraps one text or one block, so a test can write a conversation as a flat
 * list and set sizes with repeat().
 */
#pragma once
// Small builders of conversations for the compaction tests.

#include <string>
#include <vector>

#include "ai/types.h"

namespace vantorel::compaction::test {

using ai::types::ContentBlock;
using ai::types::Json;
using ai::types::Message;
using ai::types::ToolResultBlock;
using ai::types::ToolResultContent;
using ai::types::UserContentBlock;

inline Message user(std::string text) { return Message::user(std::move(text)); }
inline Message reply(std::string text) { return Message::assistant({ContentBlock::text(std::move(text))}); }
inline Message call(std::string id, std::string name = "read", Json input = Json::object()) {
  return Message::assistant({ContentBlock::tool_use(std::move(id), std::move(name), std::move(input))});
}
// Tool results travel in a user message, so this has the user role although it does not start a
// turn.
inline Message result(std::string id, std::string text, bool is_error = false) {
  return Message::user({UserContentBlock::tool_result(std::move(id), ToolResultContent{std::move(text)}, is_error)});
}

// Sizes follow the bytes of the piece: repeat("界", 2) is 6 bytes but 2 characters.
inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

}  // namespace vantorel::compaction::test
