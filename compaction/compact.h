#pragma once
// The compaction run: the older part of a conversation is replaced by a
// summary that the model writes, carried in the system prompt, and the
// recent part is kept as it is. Also the threshold test that says when a
// conversation is close enough to the context window to be compacted, and
// the injection of a summary into a system prompt.
//
// Nothing here touches a file or a clock. A run makes at most one summarizer
// call and blocks for it on the caller's thread; it holds no state: the
// caller keeps the summary and the covered count and decides what to store.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "base/cancellation.h"
#include "compaction/types.h"

namespace vantorel::compaction {

// One compaction run over `messages` (index 0 the oldest):
//  1. tool results of older turns are shortened (config's trim settings);
//  2. the cut is find_cut_point of that list with keep_recent_tokens;
//  3. no cut: no call; the whole shortened list is kept and the previous
//     summary, if any, is worked into the prompt (compacted_count 0);
//  4. a previous summary (not blank) covering the cut is reused without a
//     call; one covering less is extended with the update prompt over the
//     messages from its covered count to the cut; otherwise the initial
//     prompt summarises the messages before the cut. Transcripts are made
//     of the given messages, not the shortened ones.
// The summarizer's answer is used as returned. Its error is returned
// unchanged and nothing of the run is kept. `cancel` is handed to the
// summarizer.
//
// The summary's own requests must fit the window too: a part to summarise
// whose prompt would be larger than the window less the summary's output
// (counted at half the estimate, which runs short for text other than
// Latin) is summarised in pieces, oldest first, each merged into the
// summary of the ones before with the update prompt; an entry larger than a
// piece alone is cut to fit.
std::expected<CompactionResult, std::string> compact(
    const std::vector<ai::types::Message>& messages, const std::string& system_prompt,
    const std::optional<PreviousSummary>& previous, const CompactionConfig& config, CompactionReason reason,
    const std::optional<base::CancellationToken>& cancel = std::nullopt);

// Hands the finished prompt to the config's summarizer and returns its
// answer or error; an unset summarizer is an error.
std::expected<std::string, std::string> generate_summary(const Summarizer& summarizer, const std::string& prompt,
                                                         const std::optional<base::CancellationToken>& cancel);

// Budgets that fit `config.context_window`: at most half of it kept as
// recent messages and a quarter reserved, so that a small window (one an
// overflow answer named, or a given one) leaves a compaction something to
// cut and the threshold test a limit above 0.
void fit_budgets_to_window(CompactionConfig& config);

// True when the conversation is to be compacted before the next model call:
// never when the config is disabled; else when the tokens in use (the
// latest reply's input plus cache-read tokens when `usage` is given, else
// the estimate of all messages) are more than the window less the reserve
// (0 when the reserve is not smaller than the window).
bool check_threshold(const std::vector<ai::types::Message>& messages, const CompactionConfig& config,
                     const std::optional<ai::types::TokenUsage>& usage);

// `system_prompt` followed by the summary inside <history_summary>, after
// the fixed introducing sentence; `system_prompt` unchanged when the summary
// is blank.
std::string inject_summary_into_prompt(std::string_view system_prompt, std::string_view summary);

}  // namespace vantorel::compaction
