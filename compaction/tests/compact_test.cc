/*
 * Runs compact with summarizers that record their prompts and give canned answers, so no model is
 * needed and each prompt can be compared with the expected text. The tests over thirty_messages
 * share a cut at 25 and vary the previous summary or the answer; others build lists that fall
 * below the budget, hold a long tool result or overflow one request. The prompt injection, the
 * threshold test and the reason names are checked directly, without a run.
 */
#include "compaction/compact.h"

#include <gtest/gtest.h>

#include "compaction/prompts.h"
#include "compaction/tests/test_util.h"
#include "compaction/trim.h"

namespace vantorel::compaction {
namespace {

using namespace test;

// Records every prompt; answers with a fixed text or error.
struct RecordingSummarizer {
  std::vector<std::string> prompts;
  // Same index as prompts; nullopt where the run was given no token.
  std::vector<std::optional<base::CancellationToken>> tokens;
  // Read at the time of each call, and the same for every call until a test changes it.
  std::expected<std::string, std::string> answer = "NEW SUMMARY";

  Summarizer function() {
    // The lambda holds this, so the recorder must outlive every config made from it and stay at
    // the same address.
    return [this](const std::string& prompt, const std::optional<base::CancellationToken>& cancel) {
      prompts.push_back(prompt);
      tokens.push_back(cancel);
      return answer;
    };
  }
};

// 30 messages of 100 estimated tokens each; user messages (turn starts) at
// 0 and at every odd index, so a keep budget of 500 tokens is reached on
// index 25, a turn start: the cut position is 25.
std::vector<Message> thirty_messages() {
  std::vector<Message> messages;
  for (int i = 0; i < 30; ++i) {
    std::string text = "m" + std::to_string(i) + ":";
    // Pads the label to 400 bytes, which is 100 tokens at 4 bytes a token: "m7:" gets 397 x.
    text += repeat("x", 400 - text.size());
    // Indexes 0 and 1 are both user messages; from there on replies take the even indexes, so 24
    // is a reply and 25 a turn start.
    messages.push_back(i == 0 || i % 2 == 1 ? user(text) : reply(text));
  }
  return messages;
}

// Takes a reference because the config keeps a pointer to the recorder; a temporary would leave it
// dangling.
CompactionConfig config_for(RecordingSummarizer& summarizer) {
  CompactionConfig config;
  config.summarizer = summarizer.function();
  // Messages 29 down to 25 add up to exactly 500, and reaching the budget is enough to stop the
  // walk.
  config.keep_recent_tokens = 500;
  return config;
}

std::vector<Message> slice(const std::vector<Message>& messages, std::size_t from, std::size_t to) {
  // Half open like the ranges in compact: slice(messages, 10, 25) holds messages 10 to 24. Both
  // bounds must lie within the list.
  return {messages.begin() + static_cast<std::ptrdiff_t>(from), messages.begin() + static_cast<std::ptrdiff_t>(to)};
}

TEST(Compact, UpdatesAPreviousSummaryWithTheMessagesItDoesNotCover) {
  RecordingSummarizer summarizer;
  const auto messages = thirty_messages();
  // The old summary covers messages 0 to 9 and the cut is 25, so the transcript is messages 10 to
  // 24, small enough for one request.
  auto result = compact(messages, "SYS", PreviousSummary{"OLD", 10}, config_for(summarizer),
                        CompactionReason::Overflow);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(summarizer.prompts.size(), 1u);
  const std::string& prompt = summarizer.prompts[0];
  EXPECT_TRUE(prompt.starts_with("下面有一段已有摘要和一段新增会话。\n")) << prompt;
  EXPECT_EQ(prompt, build_update_prompt("OLD", render_messages_for_summary(slice(messages, 10, 25), 2000)));
  // The colon keeps a label from matching a longer one. The four searches pin both ends: 9 is
  // already covered, 10 and 24 are sent, 25 is kept as it is.
  EXPECT_EQ(prompt.find("m9:"), std::string::npos);
  EXPECT_NE(prompt.find("Assistant: m10:"), std::string::npos);
  EXPECT_NE(prompt.find("Assistant: m24:"), std::string::npos);
  EXPECT_EQ(prompt.find("m25:"), std::string::npos);
  EXPECT_EQ(summarizer.tokens[0], std::nullopt);

  EXPECT_EQ(result->compacted_count, 25u);
  EXPECT_EQ(result->messages, slice(messages, 25, 30));
  EXPECT_EQ(result->summary, "NEW SUMMARY");
  EXPECT_EQ(result->system_prompt, inject_summary_into_prompt("SYS", "NEW SUMMARY"));
  EXPECT_EQ(result->reason, CompactionReason::Overflow);
}

TEST(Compact, APreviousSummaryThatCoversTheCutIsReused) {
  RecordingSummarizer summarizer;
  const auto messages = thirty_messages();
  // 30 covered messages are more than the cut of 25, so no request is needed. The cut still
  // decides what is kept: messages 25 to 29 stay although the summary covers them too.
  auto result = compact(messages, "SYS", PreviousSummary{"OLD", 30}, config_for(summarizer),
                        CompactionReason::Threshold);
  ASSERT_TRUE(result);
  EXPECT_TRUE(summarizer.prompts.empty());
  EXPECT_EQ(result->summary, "OLD");
  EXPECT_EQ(result->compacted_count, 25u);
  EXPECT_EQ(result->messages.size(), 5u);
  EXPECT_EQ(result->system_prompt, inject_summary_into_prompt("SYS", "OLD"));
}

TEST(Compact, ABlankPreviousSummaryIsNone) {
  const auto messages = thirty_messages();
  // U+3000 is the ideographic space, which must count as blank too. The covered count of 10 is
  // ignored along with the blank summary: the transcript starts at message 0 in both rounds.
  for (const auto& previous : {std::optional<PreviousSummary>{}, std::optional<PreviousSummary>{{" \n\u3000", 10}}}) {
    // A new recorder each round, so that one prompt is expected both times.
    RecordingSummarizer summarizer;
    auto result = compact(messages, "SYS", previous, config_for(summarizer), CompactionReason::Threshold);
    ASSERT_TRUE(result);
    ASSERT_EQ(summarizer.prompts.size(), 1u);
    EXPECT_TRUE(summarizer.prompts[0].starts_with("请将下面的历史会话压缩成结构化摘要，保留：\n"));
    EXPECT_EQ(summarizer.prompts[0],
              std::string(kInitialSummaryPrompt) + render_messages_for_summary(slice(messages, 0, 25), 2000));
    EXPECT_EQ(result->compacted_count, 25u);
  }
}

TEST(Compact, APlaceholderInsideThePreviousSummaryIsFilledToo) {
  RecordingSummarizer summarizer;
  const auto messages = thirty_messages();
  // With 24 messages covered and the cut at 25, the transcript is message 24 alone.
  ASSERT_TRUE(compact(messages, "SYS", PreviousSummary{"see {newTranscript}", 24}, config_for(summarizer),
                      CompactionReason::Threshold));
  ASSERT_EQ(summarizer.prompts.size(), 1u);
  const std::string transcript = render_messages_for_summary(slice(messages, 24, 25), 2000);
  // The line break after the transcript is the template's own, the one that follows the summary's
  // place.
  EXPECT_NE(summarizer.prompts[0].find("see " + transcript + "\n"), std::string::npos);
  EXPECT_EQ(summarizer.prompts[0].find("{newTranscript}"), std::string::npos);
}

TEST(Compact, ASummarizerErrorIsTheRunsError) {
  RecordingSummarizer summarizer;
  summarizer.answer = std::unexpected("HTTP 500: overloaded");
  base::CancellationToken token;
  auto result = compact(thirty_messages(), "SYS", std::nullopt, config_for(summarizer), CompactionReason::Threshold,
                        token);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "HTTP 500: overloaded");
  // The run hands its token to the summarizer.
  ASSERT_EQ(summarizer.tokens.size(), 1u);
  ASSERT_TRUE(summarizer.tokens[0]);
  // Cancelling the test's token after the run shows in the recorded one, so the two share their
  // state; an unrelated token would stay uncancelled.
  token.cancel();
  EXPECT_TRUE(summarizer.tokens[0]->is_cancelled());

  // No summarizer is set here. It is an error only because the cut of 25 calls for a summary; a
  // run without a cut never asks for one.
  CompactionConfig unset;
  unset.keep_recent_tokens = 500;
  EXPECT_FALSE(compact(thirty_messages(), "SYS", std::nullopt, unset, CompactionReason::Threshold));
}

TEST(Compact, TheAnswerIsUsedAsReturned) {
  RecordingSummarizer summarizer;
  // Blank but not an error, so the run succeeds and the messages before the cut are still dropped.
  summarizer.answer = "  ";
  auto result = compact(thirty_messages(), "SYS", std::nullopt, config_for(summarizer), CompactionReason::Threshold);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->summary, "  ");
  EXPECT_EQ(result->system_prompt, "SYS");  // a blank summary leaves the prompt as it was
}

TEST(Compact, BelowTheKeepBudgetNothingIsCalledAndTheTrimmedListIsKept) {
  RecordingSummarizer summarizer;
  const std::string big = repeat("r", 5000);
  const std::vector<Message> messages = {user("q1"), call("c1"), result("c1", big), user("q2"),
                                         reply("a2"), user("q3"), reply("a3")};
  auto config = config_for(summarizer);
  // The whole list is far below 20000 tokens, as the 5000 bytes of the tool result make only about
  // 1250. The cut is therefore 0.
  config.keep_recent_tokens = 20000;
  // With a cut of 0 the covered count of 2 plays no part: the old summary goes into the prompt and
  // all seven messages stay.
  auto result = compact(messages, "SYS", PreviousSummary{"OLD", 2}, config, CompactionReason::Threshold);
  ASSERT_TRUE(result);
  EXPECT_TRUE(summarizer.prompts.empty());
  EXPECT_EQ(result->compacted_count, 0u);
  EXPECT_EQ(result->messages,
            trim_old_tool_results(messages, config.trim_keep_recent_turns, config.trim_max_chars,
                                  config.trim_preview_chars));
  EXPECT_NE(result->messages[2], messages[2]);  // the old result was shortened
  EXPECT_EQ(result->summary, "OLD");
  EXPECT_EQ(result->system_prompt, inject_summary_into_prompt("SYS", "OLD"));

  auto without = compact(messages, "SYS", std::nullopt, config, CompactionReason::Threshold);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->summary, "");
  EXPECT_EQ(without->system_prompt, "SYS");
}

TEST(Compact, TheTranscriptShowsToolResultsBeforeTrimming) {
  RecordingSummarizer summarizer;
  // An old tool result of 5000 bytes is shortened in the kept list but the
  // summarizer reads its first 2000 characters.
  std::vector<Message> messages = {user("q1"), call("c1"), result("c1", repeat("r", 5000))};
  // Six messages of 100 tokens at indexes 3 to 8. The walk from the end reaches 300 at index 6, a
  // reply, and the cut moves on to the user message at 7, so the tool result at 2 is summarised.
  for (int i = 0; i < 3; ++i) {
    messages.push_back(user(repeat("u", 400)));
    messages.push_back(reply(repeat("a", 400)));
  }
  auto config = config_for(summarizer);
  config.keep_recent_tokens = 300;
  auto result = compact(messages, "SYS", std::nullopt, config, CompactionReason::Threshold);
  ASSERT_TRUE(result);
  ASSERT_EQ(summarizer.prompts.size(), 1u);
  // The blank line that separates entries follows the 2000th r directly, so the text was cut there
  // and no more of it was sent.
  EXPECT_NE(summarizer.prompts[0].find("[tool_result:c1] " + repeat("r", 2000) + "\n\n"), std::string::npos);
  EXPECT_EQ(summarizer.prompts[0].find("旧工具结果已裁剪"), std::string::npos);
}

TEST(InjectSummaryIntoPrompt, WrapsTheSummaryAfterTheSentence) {
  EXPECT_EQ(inject_summary_into_prompt("P", "S"),
            "P\n\n<history_summary>\n以下是更早对话的压缩摘要。它用于补充上下文，但优先级低于当前用户输入、"
            "最近对话和更高优先级指令。\n\nS\n</history_summary>");
  EXPECT_EQ(inject_summary_into_prompt("P", "   "), "P");
  EXPECT_EQ(inject_summary_into_prompt("P", " S "),
            "P\n\n<history_summary>\n" + std::string(kSummaryInjectionSentence) + "\n\n S \n</history_summary>");
}

TEST(CheckThreshold, ComparesTokensInUseWithTheWindowLessTheReserve) {
  ai::types::TokenUsage one;
  one.input_tokens = 1;
  CompactionConfig config;
  // About 5,000,000 tokens, far over the limit, so only the disabled flag can explain the two
  // false answers.
  const std::vector<Message> huge(50, user(repeat("x", 400000)));

  config.enabled = false;
  EXPECT_FALSE(check_threshold(huge, config, std::nullopt));
  EXPECT_FALSE(check_threshold(huge, config, one));

  config.enabled = true;
  config.context_window = 10000;
  // The reserve is larger than the window. The limit is then 0 instead of an unsigned difference
  // that wraps round, so a single token is over it and no tokens are not.
  config.reserve_tokens = 16384;
  EXPECT_TRUE(check_threshold({}, config, one));
  EXPECT_FALSE(check_threshold({}, config, std::nullopt));  // nothing in use

  config.context_window = 128000;
  ai::types::TokenUsage usage;
  // Exactly the limit, 111616. The comparison is strict, so it takes one token more to ask for a
  // compaction.
  usage.input_tokens = 128000 - 16384;
  EXPECT_FALSE(check_threshold({}, config, usage));
  usage.input_tokens += 1;
  EXPECT_TRUE(check_threshold({}, config, usage));

  // Cache reads count, cache creation does not.
  usage.input_tokens = 100000;
  // Counting these would give 150000, well over the limit.
  usage.cache_creation_input_tokens = 50000;
  EXPECT_FALSE(check_threshold({}, config, usage));
  // 100000 + 11617 = 111617, one over the limit; 11616 below lands exactly on it.
  usage.cache_read_input_tokens = 11617;
  EXPECT_TRUE(check_threshold({}, config, usage));
  usage.cache_read_input_tokens = 11616;
  EXPECT_FALSE(check_threshold({}, config, usage));

  // Without usage the messages are estimated: 111616 tokens is the limit.
  std::vector<Message> at_limit(4, user(repeat("x", 111616)));  // 4 x 27904 tokens
  EXPECT_FALSE(check_threshold(at_limit, config, std::nullopt));
  // One byte is still estimated as at least one token, which is enough to pass the limit.
  at_limit.push_back(user("x"));
  EXPECT_TRUE(check_threshold(at_limit, config, std::nullopt));
}

TEST(CompactionReason, WrittenWithItsName) {
  EXPECT_EQ(to_string(CompactionReason::Threshold), "Threshold");
  EXPECT_EQ(to_string(CompactionReason::Overflow), "Overflow");
}

// A part to summarise that does not fit one request of the window is
// summarised in pieces, oldest first: every prompt leaves the summary its
// output within the window (counted at half the estimate), each piece after
// the first is merged into the summary so far, and every entry reaches the
// model once, in order; an entry larger than a piece is cut to fit.
TEST(Compact, APartLargerThanTheWindowIsSummarisedInPiecesThatFit) {
  // One entry larger than any piece, then 16 turns of about 1050 tokens.
  std::vector<Message> messages = {user("huge:" + repeat("\xE4\xB8\xAD", 20000))};
  // Turn i sits at index i + 1, after the huge message, and even turns are user messages.
  for (int i = 0; i < 16; ++i) {
    std::string text = "turn" + std::to_string(i) + ":";
    messages.push_back(i % 2 == 0 ? user(text + repeat("u", 4200)) : reply(text + repeat("a", 4200)));
  }
  messages.push_back(reply("ok"));
  messages.push_back(user("now"));
  std::vector<std::string> prompts;
  CompactionConfig config;
  config.summarizer = [&](const std::string& prompt, const std::optional<base::CancellationToken>&) {
    prompts.push_back(prompt);
    // Numbered answers, S1 for the first prompt, let the loop below tie each prompt to the summary
    // made just before it.
    return std::expected<std::string, std::string>("S" + std::to_string(prompts.size()));
  };
  config.context_window = 8192;
  fit_budgets_to_window(config);
  // Half of 8192, and below it a quarter, as both configured budgets are above these bounds.
  EXPECT_EQ(config.keep_recent_tokens, 4096u);
  EXPECT_EQ(config.reserve_tokens, 2048u);
  // The two short messages and turns 15 to 13 come to about 3150 tokens, and turn 12 takes the sum
  // past 4096. It is a user message at index 13, so the cut is 13.
  auto result = compact(messages, "SYS", std::nullopt, config, CompactionReason::Overflow);
  ASSERT_TRUE(result) << result.error();
  ASSERT_GT(result->compacted_count, 8u);
  ASSERT_GT(prompts.size(), 4u);
  EXPECT_EQ(result->summary, "S" + std::to_string(prompts.size()));
  EXPECT_TRUE(prompts[0].starts_with(std::string(kInitialSummaryPrompt) + "User: huge:")) << prompts[0].substr(0, 600);
  EXPECT_NE(prompts[0].find("\u2026"), std::string::npos);
  // Runs on across the prompts without a reset, so a turn that is lost, repeated or out of order
  // fails the comparison.
  std::size_t next_turn = 0;
  for (std::size_t p = 0; p < prompts.size(); ++p) {
    const std::string& prompt = prompts[p];
    // Two bytes a token, half the usual estimate, plus the room for the answer must stay within
    // the window.
    EXPECT_LE(prompt.size() / 2 + kSummaryMaxTokens, 8192u) << p;
    if (p > 0) {
      // Prompt p, counted from 0, must carry the answer to prompt p - 1, which is "S" followed by
      // p.
      EXPECT_NE(prompt.find("\n已有摘要：\nS" + std::to_string(p) + "\n\n新增会话：\n"), std::string::npos) << p;
    }
    // The fixed prompt texts and the padding contain no "turn", so each match is a label.
    for (std::size_t at = prompt.find("turn"); at != std::string::npos; at = prompt.find("turn", at + 1)) {
      // The length is "turn" and the colon, 5, plus the digits: 7 for "turn10:".
      EXPECT_EQ(prompt.compare(at, 5 + std::to_string(next_turn).size(), "turn" + std::to_string(next_turn) + ":"),
                0)
          << p;
      ++next_turn;
    }
  }
  // The messages before the cut are the huge one and the turns, so a cut of 13 means 12 turns, 0
  // to 11.
  EXPECT_EQ(next_turn, result->compacted_count - 1);
}

}  // namespace
}  // namespace vantorel::compaction
