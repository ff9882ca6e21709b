// Five sets of ordinary chat phrases judged by hand before the builds they
// were first run on (fixtures/chat_sets/, kept as they were given, with their
// README): each row lists the dates a person could mean and, where it
// matters, the time. A row is right when the answer is one of them, or
// unmatched where the row says "none" or allows a misspelt word to stay
// unmatched. The rows the parser does not read yet are named below, so that
// a row that breaks and a row that is mended both show; a judgment is never
// changed to fit an answer.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "temporal/resolution.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/fixture.h"
#include "temporal/tests/judged.h"

namespace vantorel::temporal {
namespace {

using tests::answer;

// Rows not read right yet, {set, phrase}, by what they lack; the comment is
// the answer given now.
const std::set<std::pair<std::string_view, std::string_view>> kRowsNotYetRead = {
    // Holidays and their qualifiers the parser does not know in Chinese.
    {"set3", "英国母亲节"},        // unmatched
    {"set3", "塞爾維亞聖誕節"},    // unmatched
    {"set3", "明年第一个星期五"},  // unmatched
    // An evening said as the end of work.
    {"set5", "下班后"},  // unmatched
};

struct Score {
  int rows = 0, right = 0, wrong = 0, unmatched = 0;
};

using Named = std::set<std::pair<std::string_view, std::string_view>>;

// Reads every row of a judged set, expecting it right unless `not_yet`
// names it, and then expecting it not right; records which named rows it
// met in `seen`.
Score read_set(std::string_view set, const std::string& file, const Named& not_yet, Named& seen) {
  Score score;
  const std::string text = tests::fixture(file);
  for (std::string_view line : tests::rows(text)) {
    const auto row = tests::judged_row(line);
    if (!row) continue;
    const TemporalResolution r = tests::resolve_as_said(row->phrase);
    const bool ok = tests::is_right(r, *row);
    ++score.rows;
    score.right += ok;
    if (!ok) (r.matched ? score.wrong : score.unmatched) += 1;
    const auto it = not_yet.find({set, row->phrase});
    if (it != not_yet.end()) seen.insert(*it);
    const std::string says = std::string(set) + " \"" + std::string(row->phrase) + "\": want " +
                             std::string(row->dates) + " " + std::string(row->time) + ", got " + answer(r) +
                             " from \"" + r.matched_expression.value_or("") + "\"";
    if (it != not_yet.end()) {
      EXPECT_FALSE(ok) << "now read right; take it off the list: " << says;
    } else {
      EXPECT_TRUE(ok) << says;
    }
  }
  std::printf("%.*s: %d of %d right, %d wrong, %d unmatched\n", static_cast<int>(set.size()), set.data(), score.right,
              score.rows, score.wrong, score.unmatched);
  return score;
}

void expect_all_named_seen(const Named& not_yet, const Named& seen) {
  for (const auto& [set, phrase] : not_yet) {
    EXPECT_TRUE(seen.contains({set, phrase})) << "no such row: " << set << " \"" << phrase << "\"";
  }
}

TEST(ChatSets, EveryRowIsReadAsJudgedSaveTheOnesNamed) {
  Score all;
  Named seen;
  for (const char* set : {"set1", "set2", "set3", "set4", "set5"}) {
    const Score s = read_set(set, std::string("chat_sets/") + set + ".tsv", kRowsNotYetRead, seen);
    all.rows += s.rows, all.right += s.right, all.wrong += s.wrong, all.unmatched += s.unmatched;
  }
  std::printf("chat sets: %d of %d right, %d wrong, %d unmatched\n", all.right, all.rows, all.wrong, all.unmatched);
  EXPECT_EQ(all.rows, 762);
  expect_all_named_seen(kRowsNotYetRead, seen);
}

// A set of our own, written and judged before the rules for numbers that
// are no date and words that are no day were changed.
TEST(ChatSets, NumbersAndNamesThatAreNoDateBesideTheOnesThatAre) {
  const Named not_yet = {
      {"numbers_names", "jan. 25, 2010 was a monday"},  // wrong: 2026-12-21
      {"numbers_names", "see you and june at 5"},       // unmatched
  };
  Named seen;
  const Score s = read_set("numbers_names", "chat_phrases_numbers_names.tsv", not_yet, seen);
  EXPECT_EQ(s.rows, 72);
  expect_all_named_seen(not_yet, seen);
}

// The opposite of a date word inside a longer word: ordinary Chinese chat
// phrases with a date beside names, places, meals and words that hold
// numerals, written and judged before that rule was made.
TEST(ChatSets, ChineseDatesBesideOtherWordsKeepTheirDate) {
  const Named not_yet;
  Named seen;
  const Score s = read_set("chinese_beside", "chat_phrases_chinese_beside.tsv", not_yet, seen);
  EXPECT_EQ(s.rows, 122);
  expect_all_named_seen(not_yet, seen);
}

}  // namespace
}  // namespace vantorel::temporal
