/*
 * Shortens tool results of older turns and renders messages as a plain-text transcript. Trimming
 * goes from the conversation to the content of one result to its text, and each inner step reports
 * whether it changed anything, so the outer one replaces only what is too long. Rendering turns
 * each message into one labelled entry, drops the empty ones and joins the rest with blank lines.
 * Both work on copies or new strings, and the messages passed in are never modified.
 */
#include "compaction/trim.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/text.h"
#include "compaction/cut_point.h"
#include "compaction/prompts.h"
#include "compaction/utils.h"

namespace vantorel::compaction {

namespace {

using ai::types::ContentBlock;
using ai::types::Message;
using ai::types::ToolResultBlock;
using ai::types::ToolResultContent;
using ai::types::UserContentBlock;

// Limit in characters for a tool call's input in the transcript. Unlike the limit for results,
// callers cannot set it.
constexpr std::size_t kToolInputChars = 500;

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(pieces[i]);
  }
  return out;
}

// Blank text adds no piece at all, so join() produces no empty line for it and a message of blanks
// ends up as an empty entry.
void add_trimmed(std::vector<std::string>& pieces, std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  if (!trimmed.empty()) pieces.emplace_back(trimmed);
}

// Builds the lines of a user message without the role label. Only text can vanish here: images and
// tool results leave a line even when the result is empty, because the label is written
// regardless.
std::string user_entry(const Message::User& user, std::size_t max_tool_result_chars) {
  std::vector<std::string> pieces;
  if (const auto* text = std::get_if<std::string>(&user.content.value)) {
    add_trimmed(pieces, *text);
  } else {
    for (const auto& block : std::get<std::vector<UserContentBlock>>(user.content.value)) {
      std::visit(
          [&](const auto& b) {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, UserContentBlock::Text>) {
              add_trimmed(pieces, b.text);
            } else if constexpr (std::is_same_v<T, UserContentBlock::Image>) {
              // Whatever is neither text nor image is handled as a tool result below, so a new
              // block type without those fields would fail to compile here.
              pieces.push_back(fmt::format("[image:{}]", ai::types::to_string(b.source.media_type)));
            } else {
              const std::string text = b.content.as_text();
              pieces.push_back(
                  fmt::format("[tool_result:{}] {}", b.tool_use_id, base::first_code_points(text, max_tool_result_chars)));
            }
          },
          block.value);
    }
  }
  return join(pieces, "\n");
}

// Unlike in user_entry, a block type that no branch names is silently left out. A message of
// nothing but reasoning therefore gives an empty string and no entry.
std::string assistant_entry(const Message::Assistant& assistant) {
  std::vector<std::string> pieces;
  for (const auto& block : assistant.content) {
    std::visit(
        [&](const auto& b) {
          using T = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<T, ContentBlock::Text>) {
            add_trimmed(pieces, b.text);
          } else if constexpr (std::is_same_v<T, ContentBlock::Image>) {
            pieces.emplace_back("[image]");
          } else if constexpr (std::is_same_v<T, ContentBlock::ToolUse>) {
            // The cut is by characters and ignores the JSON structure, so a long input ends in the
            // middle of a value and cannot be parsed back.
            const std::string input = compact_json_text(b.input);
            pieces.push_back(fmt::format("[tool_use:{}] {}", b.name, base::first_code_points(input, kToolInputChars)));
          }
          // Reasoning is not part of what was said.
        },
        block.value);
  }
  return join(pieces, "\n");
}

}  // namespace

// Returns the replacement text, or nothing when the text is short enough to stay as it is.
std::optional<std::string> trim_tool_result_text(std::string_view text, std::size_t max_chars,
                                                 std::size_t preview_chars) {
  // Compares bytes, and a text of exactly max_chars stays.
  if (text.size() <= max_chars) return std::nullopt;
  // Cut first, then trimmed, so the preview can be shorter than preview_chars or empty.
  const std::string_view preview = preview_chars > 0 ? base::trim(base::first_code_points(text, preview_chars)) : "";
  std::string out(kTrimmedToolResultMarker);
  out.push_back('\n');
  // The template is a runtime string, so a placeholder that does not fit these two arguments
  // throws when a result is trimmed instead of failing the build.
  out.append(fmt::format(fmt::runtime(kTrimmedToolResultNote), text.size(), std::min(text.size(), preview_chars)));
  if (!preview.empty()) {
    out.append("\n\n");
    out.append(preview);
  }
  return out;
}

// The flag tells the caller whether the returned content differs; when it is false, the content is
// a plain copy.
std::pair<ToolResultContent, bool> trim_tool_result_content(const ToolResultContent& content, std::size_t max_chars,
                                                            std::size_t preview_chars) {
  if (const auto* text = std::get_if<std::string>(&content.value)) {
    if (auto replacement = trim_tool_result_text(*text, max_chars, preview_chars)) {
      return {ToolResultContent{std::move(*replacement)}, true};
    }
    return {content, false};
  }
  const auto& blocks = std::get<std::vector<ToolResultBlock>>(content.value);
  // An image cannot be previewed as text; such a result is kept whole.
  for (const auto& block : blocks) {
    if (std::holds_alternative<ToolResultBlock::Image>(block.value)) return {content, false};
  }
  // The limit applies to the joined text, not to each block: with a limit of 10, two blocks of 6
  // bytes make 13 with the newline and are replaced by one.
  if (auto replacement = trim_tool_result_text(content.as_text(), max_chars, preview_chars)) {
    return {ToolResultContent{std::vector<ToolResultBlock>{ToolResultBlock::text(std::move(*replacement))}}, true};
  }
  return {content, false};
}

// Returns a full copy in which message count and order are unchanged, so indexes into the input
// stay valid for the output.
std::vector<Message> trim_old_tool_results(const std::vector<Message>& messages, std::size_t keep_recent_turns,
                                           std::size_t max_chars, std::size_t preview_chars) {
  std::vector<Message> out = messages;
  if (keep_recent_turns == 0 || max_chars == 0) return out;
  std::vector<std::size_t> turn_starts;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Messages of nothing but tool results are no turn starts, so a turn with many calls still
    // counts once.
    if (is_turn_start(messages[i])) turn_starts.push_back(i);
  }
  // Also protects the subtraction below, which would wrap around if more turns were to be kept
  // than exist.
  if (turn_starts.size() <= keep_recent_turns) return out;
  // Start of the oldest kept turn. With starts 0, 3, 6 and two kept turns this is turn_starts[1] =
  // 3, and only messages 0 to 2 are looked at.
  const std::size_t boundary = turn_starts[turn_starts.size() - keep_recent_turns];
  for (std::size_t i = 0; i < boundary; ++i) {
    auto* user = std::get_if<Message::User>(&out[i].value);
    if (user == nullptr) continue;
    auto* blocks = std::get_if<std::vector<UserContentBlock>>(&user->content.value);
    // Content held as a plain string has no tool results in it.
    if (blocks == nullptr) continue;
    for (auto& block : *blocks) {
      auto* result = std::get_if<UserContentBlock::ToolResult>(&block.value);
      if (result == nullptr) continue;
      auto [content, changed] = trim_tool_result_content(result->content, max_chars, preview_chars);
      // Assigns the content alone, so the result keeps its id and error flag.
      if (changed) result->content = std::move(content);
    }
  }
  return out;
}

std::string render_message_for_summary(const Message& message, std::size_t max_tool_result_chars) {
  if (const auto* user = std::get_if<Message::User>(&message.value)) {
    std::string entry = user_entry(*user, max_tool_result_chars);
    // An empty entry stays empty instead of becoming a bare label; render_messages_for_summary
    // relies on this to skip the message.
    return entry.empty() ? entry : "User: " + entry;
  }
  std::string entry = assistant_entry(std::get<Message::Assistant>(message.value));
  return entry.empty() ? entry : "Assistant: " + entry;
}

std::string render_messages_for_summary(const std::vector<Message>& messages, std::size_t max_tool_result_chars) {
  std::vector<std::string> entries;
  for (const auto& message : messages) {
    std::string entry = render_message_for_summary(message, max_tool_result_chars);
    // Without this check a message with nothing to show would leave two separators in a row. If no
    // message has anything to show, the transcript is empty.
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return join(entries, "\n\n");
}

}  // namespace vantorel::compaction
