#include "compaction/utils.h"

#include <array>
#include <limits>
#include <type_traits>
#include <variant>

#include "ai/error.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unicode_case.h"

namespace vantorel::compaction {

namespace {

using ai::types::ContentBlock;
using ai::types::Message;
using ai::types::ToolResultBlock;
using ai::types::UserContentBlock;

constexpr std::uint32_t kImageTokens = 1000;

// Counts never wrap: a conversation that large is beyond every window anyway.
void add(std::uint32_t& total, std::uint32_t tokens) {
  total = tokens > std::numeric_limits<std::uint32_t>::max() - total ? std::numeric_limits<std::uint32_t>::max()
                                                                     : total + tokens;
}

std::uint32_t text_tokens(std::string_view text) { return estimate_text_tokens(text.size()); }

std::uint32_t tool_result_tokens(const ai::types::ToolResultContent& content) {
  if (const auto* text = std::get_if<std::string>(&content.value)) return text_tokens(*text);
  std::uint32_t total = 0;
  for (const auto& block : std::get<std::vector<ToolResultBlock>>(content.value)) {
    if (const auto* text = std::get_if<ToolResultBlock::Text>(&block.value)) {
      add(total, text_tokens(text->text));
    } else {
      add(total, kImageTokens);
    }
  }
  return total;
}

std::uint32_t user_tokens(const Message::User& user) {
  if (const auto* text = std::get_if<std::string>(&user.content.value)) return text_tokens(*text);
  std::uint32_t total = 0;
  for (const auto& block : std::get<std::vector<UserContentBlock>>(user.content.value)) {
    std::visit(
        [&](const auto& b) {
          using T = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<T, UserContentBlock::Text>) {
            add(total, text_tokens(b.text));
          } else if constexpr (std::is_same_v<T, UserContentBlock::Image>) {
            add(total, kImageTokens);
          } else {
            add(total, tool_result_tokens(b.content));
          }
        },
        block.value);
  }
  return total;
}

std::uint32_t assistant_tokens(const Message::Assistant& assistant) {
  std::uint32_t total = 0;
  for (const auto& block : assistant.content) {
    std::visit(
        [&](const auto& b) {
          using T = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<T, ContentBlock::Text>) {
            add(total, text_tokens(b.text));
          } else if constexpr (std::is_same_v<T, ContentBlock::Image>) {
            add(total, kImageTokens);
          } else if constexpr (std::is_same_v<T, ContentBlock::ToolUse>) {
            add(total, text_tokens(b.name));
            add(total, text_tokens(compact_json_text(b.input)));
          } else if constexpr (std::is_same_v<T, ContentBlock::Thinking>) {
            add(total, text_tokens(b.thinking));
          }
          // Redacted reasoning is opaque to the model's budget estimate: 0.
        },
        block.value);
  }
  return total;
}

}  // namespace

std::uint32_t estimate_text_tokens(std::size_t bytes) {
  const std::size_t tokens = bytes / 4 + (bytes % 4 != 0 ? 1 : 0);
  return tokens > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(tokens);
}

std::uint32_t estimate_message_tokens(const Message& message) {
  if (const auto* user = std::get_if<Message::User>(&message.value)) return user_tokens(*user);
  return assistant_tokens(std::get<Message::Assistant>(message.value));
}

bool is_context_overflow(std::string_view error_text) { return ai::error::is_context_overflow_text(error_text); }

std::optional<std::uint32_t> overflow_window(std::string_view error_text) {
  // llama.cpp's server names its window: {"error": {..., "n_prompt_tokens": N, "n_ctx": W}}.
  constexpr std::string_view kKey = "\"n_ctx\":";
  const std::size_t at = error_text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + kKey.size();
  while (i < error_text.size() && error_text[i] == ' ') ++i;
  std::uint64_t window = 0;
  std::size_t digits = 0;
  for (; i < error_text.size() && error_text[i] >= '0' && error_text[i] <= '9' && digits < 10; ++i, ++digits) {
    window = window * 10 + static_cast<std::uint64_t>(error_text[i] - '0');
  }
  if (digits == 0 || window == 0 || window > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(window);
}

std::string compact_json_text(const ai::types::Json& value) {
  // The dump replaces invalid UTF-8 instead of failing, so every input has
  // a text.
  return base::dump(value);
}

}  // namespace vantorel::compaction
