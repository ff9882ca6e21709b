#pragma once
// Shortening of the tool results of older turns, and the plain-text
// transcript of messages that the summarising model reads. Pure functions;
// lengths in bytes are UTF-8 bytes, characters are Unicode scalar values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/types.h"

namespace vantorel::compaction {

// A copy of `messages` (same length and order) in which the tool results of
// user messages before the `keep_recent_turns`-th newest turn start are
// passed through trim_tool_result_content; a shortened block keeps its
// tool-use id and error flag. Unchanged when `keep_recent_turns` or
// `max_chars` is 0, or when there are no more turns than `keep_recent_turns`.
std::vector<ai::types::Message> trim_old_tool_results(const std::vector<ai::types::Message>& messages,
                                                      std::size_t keep_recent_turns, std::size_t max_chars,
                                                      std::size_t preview_chars);

// The content to use and whether it was shortened. A text is shortened by
// trim_tool_result_text; a block list holding an image never is, any other
// block list is joined with "\n" and, when shortened, becomes one text block.
std::pair<ai::types::ToolResultContent, bool> trim_tool_result_content(const ai::types::ToolResultContent& content,
                                                                       std::size_t max_chars,
                                                                       std::size_t preview_chars);

// None when `text` has at most `max_chars` bytes; otherwise the marker line,
// the note line with the byte length and the preview length, and, when the
// first `preview_chars` characters are not blank after trimming, an empty
// line and that trimmed preview.
std::optional<std::string> trim_tool_result_text(std::string_view text, std::size_t max_chars,
                                                 std::size_t preview_chars);

// The transcript: one "User: …" or "Assistant: …" entry per message that has
// anything to show, joined with "\n\n"; within an entry the pieces of the
// blocks are joined with "\n". Tool results are cut to their first
// `max_tool_result_chars` characters, tool inputs to 500; reasoning is left
// out.
std::string render_messages_for_summary(const std::vector<ai::types::Message>& messages,
                                        std::size_t max_tool_result_chars);
// The entry of one message in the transcript; "" when it has nothing to show.
std::string render_message_for_summary(const ai::types::Message& message,
                                        std::size_t max_tool_result_chars);

}  // namespace vantorel::compaction
