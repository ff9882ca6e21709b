#include "compaction/compact.h"

#include <algorithm>

#include "base/text.h"
#include "compaction/cut_point.h"
#include "compaction/prompts.h"
#include "compaction/trim.h"
#include "compaction/utils.h"

namespace vantorel::compaction {

namespace {

using ai::types::Message;

// The summarising model sees tool results at full length up to this cut.
constexpr std::size_t kTranscriptToolResultChars = 2000;

bool is_blank(std::string_view text) { return base::trim(text).empty(); }

// The most bytes of prompt one summary request carries: the window less
// the summary's output, at half the estimate of 4 bytes a token.
std::size_t prompt_budget(std::uint32_t window) {
  const std::uint64_t output = std::min<std::uint64_t>(kSummaryMaxTokens, window / 2);
  // No model has a window too small for a piece of 4096 bytes.
  return std::max<std::size_t>(static_cast<std::size_t>((std::uint64_t{window} - output) * 2), 4096);
}

// The transcript of messages [from, to) in pieces whose prompts fit one
// request each, summarised oldest first: the first with the initial prompt
// (or the update prompt over `summary`), each later one merged into the
// summary so far. Nothing to show still makes one request, as one piece.
std::expected<std::string, std::string> summarise_in_pieces(const std::vector<Message>& messages, std::size_t from,
                                                            std::size_t to, std::optional<std::string> summary,
                                                            const CompactionConfig& config,
                                                            const std::optional<base::CancellationToken>& cancel) {
  std::vector<std::string> entries;
  for (std::size_t i = from; i < to; ++i) {
    std::string entry = render_message_for_summary(messages[i], kTranscriptToolResultChars);
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  const std::size_t budget = prompt_budget(config.context_window);
  std::size_t next = 0;
  do {
    const std::size_t fixed =
        summary ? kUpdateSummaryPromptTemplate.size() + summary->size() : kInitialSummaryPrompt.size();
    // However long the summary grew, each piece carries something.
    const std::size_t room = std::max(budget > fixed ? budget - fixed : 0, budget / 4);
    std::string piece;
    for (; next < entries.size(); ++next) {
      const std::string& entry = entries[next];
      if (piece.empty() && entry.size() > room) {
        piece = base::excerpt(entry, room > 3 ? room - 3 : 0);  // the cut and its "…" fill the room
        ++next;
        break;
      }
      if (!piece.empty() && piece.size() + 2 + entry.size() > room) break;
      if (!piece.empty()) piece += "\n\n";
      piece += entry;
    }
    std::string prompt;
    if (summary) {
      prompt = build_update_prompt(*summary, piece);
    } else {
      prompt = std::string(kInitialSummaryPrompt) + piece;
    }
    auto written = generate_summary(config.summarizer, prompt, cancel);
    if (!written) return std::unexpected(std::move(written.error()));
    summary = std::move(*written);
  } while (next < entries.size());
  return std::move(*summary);
}

}  // namespace

void fit_budgets_to_window(CompactionConfig& config) {
  config.keep_recent_tokens = std::min(config.keep_recent_tokens, config.context_window / 2);
  config.reserve_tokens = std::min(config.reserve_tokens, config.context_window / 4);
}

std::expected<std::string, std::string> generate_summary(const Summarizer& summarizer, const std::string& prompt,
                                                         const std::optional<base::CancellationToken>& cancel) {
  if (!summarizer) return std::unexpected("no summarizer is configured");
  return summarizer(prompt, cancel);
}

std::expected<CompactionResult, std::string> compact(const std::vector<Message>& messages,
                                                     const std::string& system_prompt,
                                                     const std::optional<PreviousSummary>& previous,
                                                     const CompactionConfig& config, CompactionReason reason,
                                                     const std::optional<base::CancellationToken>& cancel) {
  std::vector<Message> trimmed = trim_old_tool_results(messages, config.trim_keep_recent_turns,
                                                       config.trim_max_chars, config.trim_preview_chars);
  const std::size_t cut = find_cut_point(trimmed, config.keep_recent_tokens);

  CompactionResult result;
  result.reason = reason;
  if (cut == 0) {
    result.summary = previous ? previous->summary : std::string();
    result.system_prompt = inject_summary_into_prompt(system_prompt, result.summary);
    result.messages = std::move(trimmed);
    result.compacted_count = 0;
    return result;
  }

  if (previous && !is_blank(previous->summary) && previous->covered_message_count >= cut) {
    result.summary = previous->summary;
  } else {
    const bool extends = previous && !is_blank(previous->summary);
    const std::size_t from = extends ? static_cast<std::size_t>(previous->covered_message_count) : 0;
    auto summary = summarise_in_pieces(messages, from, cut,
                                       extends ? std::optional<std::string>(previous->summary) : std::nullopt,
                                       config, cancel);
    if (!summary) return std::unexpected(std::move(summary.error()));
    result.summary = std::move(*summary);
  }

  result.system_prompt = inject_summary_into_prompt(system_prompt, result.summary);
  result.messages.assign(std::make_move_iterator(trimmed.begin() + static_cast<std::ptrdiff_t>(cut)),
                         std::make_move_iterator(trimmed.end()));
  result.compacted_count = cut;
  return result;
}

bool check_threshold(const std::vector<Message>& messages, const CompactionConfig& config,
                     const std::optional<ai::types::TokenUsage>& usage) {
  if (!config.enabled) return false;
  std::uint64_t used = 0;
  if (usage) {
    // Cache-read tokens count; cache-creation tokens are left out.
    used = std::uint64_t{usage->input_tokens} + usage->cache_read_input_tokens.value_or(0);
  } else {
    for (const auto& message : messages) used += estimate_message_tokens(message);
  }
  const std::uint64_t limit =
      config.reserve_tokens < config.context_window ? config.context_window - config.reserve_tokens : 0;
  return used > limit;
}

std::string inject_summary_into_prompt(std::string_view system_prompt, std::string_view summary) {
  if (is_blank(summary)) return std::string(system_prompt);
  std::string out(system_prompt);
  out.append("\n\n<history_summary>\n");
  out.append(kSummaryInjectionSentence);
  out.append("\n\n");
  out.append(summary);
  out.append("\n</history_summary>");
  return out;
}

}  // namespace vantorel::compaction
