#pragma once
// The records of one compaction: what it is told (settings, the summary it
// starts from, why it runs), how it gets a summary written (the summarizer)
// and what it gives back. Used by the agent loop and by "agent.compact".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "base/cancellation.h"

namespace vantorel::compaction {

// Turns a summary prompt into summary text with one model call; the error is
// a display text. The token, when given, stops the call (an agent run passes
// its own; "agent.compact" passes none). Shared; callable from any thread;
// blocks for the model call.
using Summarizer = std::function<std::expected<std::string, std::string>(
    const std::string& prompt, const std::optional<base::CancellationToken>& cancel)>;

// The context size assumed for a model whose request names none.
inline constexpr std::uint32_t kDefaultContextWindow = 128000;
// The output limit of one summary request.
inline constexpr std::uint32_t kSummaryMaxTokens = 4096;

// The settings of one compaction run and of the threshold test. The values
// below are the system's defaults, used by "agent.chat" and "agent.compact"
// alike; a caller sets the summarizer and the model's context window.
struct CompactionConfig {
  Summarizer summarizer;
  std::size_t trim_keep_recent_turns = 2;  // turns whose tool results stay whole
  std::size_t trim_max_chars = 4000;       // longest older tool-result text (bytes) left unchanged
  std::size_t trim_preview_chars = 200;    // characters a shortened tool result keeps
  std::uint32_t context_window = kDefaultContextWindow;  // the model's context size in tokens
  std::uint32_t reserve_tokens = 16384;    // kept free below the window
  std::uint32_t keep_recent_tokens = 20000;  // estimated tokens of recent messages kept as they are
  bool enabled = true;                     // false: the threshold test never answers yes
};

// Why a compaction ran. Written "Threshold" and "Overflow".
enum class CompactionReason { Threshold, Overflow };
std::string_view to_string(CompactionReason reason);

// The summary a run starts from: its text and how many leading messages of
// the given list it stands for.
struct PreviousSummary {
  std::string summary;
  std::uint64_t covered_message_count = 0;

  friend bool operator==(const PreviousSummary&, const PreviousSummary&) = default;
};

// The outcome of a run.
struct CompactionResult {
  std::string system_prompt;                 // the given prompt with the summary worked in
  std::vector<ai::types::Message> messages;  // the messages kept after the summary
  std::string summary;
  std::size_t compacted_count = 0;  // leading messages the summary replaces; 0 when nothing was cut
  CompactionReason reason = CompactionReason::Threshold;
};

}  // namespace vantorel::compaction
