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

namespace {

// "n_ctx" of an error body, at its top or in its "error" object: a JSON
// integer from 1 to the largest 32-bit count. A number written otherwise
// ("1e308", "8.192e3", "8192.0") or out of range names no window.
std::optional<std::uint32_t> window_member(const ai::types::Json& body) {
  for (const auto* holder : {&body, body.is_object() && body.contains("error") ? &body["error"] : nullptr}) {
    if (holder == nullptr || !holder->is_object()) continue;
    auto it = holder->find("n_ctx");
    if (it == holder->end() || !it->is_number_integer()) continue;
    if (it->is_number_unsigned()) {
      const auto value = it->get<std::uint64_t>();
      if (value >= 1 && value <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(value);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> overflow_window(std::string_view error_text) {
  // llama.cpp's server names its window in its error body, which ends the
  // text: {"error": {..., "n_prompt_tokens": N, "n_ctx": W}}. The body is
  // read whole from the first "{" that starts one (of the first few: the
  // text before the body is short).
  constexpr int kTries = 4;
  std::size_t at = error_text.find('{');
  for (int tried = 0; tried < kTries && at != std::string_view::npos; ++tried, at = error_text.find('{', at + 1)) {
    if (auto body = base::parse(error_text.substr(at))) return window_member(*body);
  }
  return std::nullopt;
}

std::string compact_json_text(const ai::types::Json& value) {
  // The dump replaces invalid UTF-8 instead of failing, so every input has
  // a text.
  return base::dump(value);
}

}  // namespace vantorel::compaction
