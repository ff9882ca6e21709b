#include "compaction/compact.h"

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

std::string transcript_of(const std::vector<Message>& messages, std::size_t from, std::size_t to) {
  const std::vector<Message> part(messages.begin() + static_cast<std::ptrdiff_t>(from),
                                  messages.begin() + static_cast<std::ptrdiff_t>(to));
  return render_messages_for_summary(part, kTranscriptToolResultChars);
}

}  // namespace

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

  if (previous && !is_blank(previous->summary)) {
    if (previous->covered_message_count >= cut) {
      result.summary = previous->summary;
    } else {
      const auto from = static_cast<std::size_t>(previous->covered_message_count);
      const std::string prompt = build_update_prompt(previous->summary, transcript_of(messages, from, cut));
      auto summary = generate_summary(config.summarizer, prompt, cancel);
      if (!summary) return std::unexpected(std::move(summary.error()));
      result.summary = std::move(*summary);
    }
  } else {
    std::string prompt(kInitialSummaryPrompt);
    prompt.append(transcript_of(messages, 0, cut));
    auto summary = generate_summary(config.summarizer, prompt, cancel);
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
