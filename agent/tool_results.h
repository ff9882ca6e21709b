#pragma once
// Tool results on their way into the conversation. What the model sees of a
// tool's result differs from what the tool returned (and from what the host
// saw in "tool_end"):
//  1. make_tool_result turns each result into a tool-result block, putting a
//     one-line summary in place of a few well-known successful results;
//  2. prepare_tool_results_for_history, run over a whole turn's blocks,
//     replaces non-text content by a note and moves oversized texts out into
//     files, leaving a bounded preview.
//
// Limits: 100000 characters for one result, 200000 for the results of one
// turn, previews of 1500 characters. Characters are Unicode scalar values.
//
// Saved texts go to "vantorel-tool-results" under the temporary directory
// of the run's environment (base::temp_dir_path: TMPDIR honoured). The
// directory is created 0700 and used only when it is a real directory of
// this user that no one else may write to, since another user could
// otherwise read the output or redirect the write; each file is created new
// (never through a link), mode 0600, and holds the full text. A failed save
// never fails the turn: the replacement text says so and keeps the preview.
//
// Thread-safe; the only shared state is the process-wide file counter.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "base/clock.h"
#include "base/environment.h"
#include "tools/types.h"

namespace vantorel::agent {

// The form a single text had in a tool-result block, kept when it is
// replaced: the content as a plain string, or a list of one text block.
enum class TextResultMode { kPlainString, kSingleBlock };

// The tool-result block of one call. A successful result whose first block
// is blank text or "(no output)" becomes "{name}: success"; successful
// results of "write"/"edit", "render_ui", "preview_file"/"preview_media"
// become one-line summaries; empty content becomes "(no output)". Images
// become base64 image blocks (image/png, image/gif, image/webp kept, any
// other type written as image/jpeg).
ai::types::UserContentBlock make_tool_result(std::string call_id, std::string_view tool_name,
                                             tools::types::ToolResult result);

// "render_ui: {kind} ready: {title}" or "render_ui: {kind} ready" when the
// block is text holding a JSON object with a string "code"; else nullopt.
std::optional<std::string> summarize_render_ui_result(const tools::types::ToolContent& first_block);

// The turn's tool-result blocks (in call order) as they go into the
// conversation. `calls` are the reply's tool-call blocks in the same order:
// results of "read" and "read_file" calls are never moved out. The names of
// saved files carry the wall time of `clock` (the run's); they are saved
// under the temporary directory of `env`.
std::vector<ai::types::UserContentBlock> prepare_tool_results_for_history(
    const std::vector<ai::types::ContentBlock>& calls, std::vector<ai::types::UserContentBlock> results,
    const base::Clock& clock, const base::Environment& env);

// The block's single text: the content when it is a plain string, or the
// text of its only block when it is a list of exactly one text block; else
// null.
const std::string* single_tool_result_text(const ai::types::UserContentBlock::ToolResult& block);

// The character count of the block's single text (a plain string, or a list
// of exactly one text block); 0 when it has none.
std::size_t text_result_char_count(const ai::types::UserContentBlock& block);

// Saves `text` to a new file (named with the wall time of `clock`, under
// the temporary directory of `env`) and replaces the block's content by the
// "<persisted-output>" note with a preview, in the given form. The error
// flag is kept.
void replace_tool_result_text(ai::types::UserContentBlock::ToolResult& block, TextResultMode mode,
                              std::string_view text, const base::Clock& clock, const base::Environment& env);

}  // namespace vantorel::agent
