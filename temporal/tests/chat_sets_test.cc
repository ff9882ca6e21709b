// Nine sets of ordinary chat phrases judged by hand before the builds they
// were first run on (fixtures/chat_sets/, kept as they were given, with their
// README; each said where and when its header says): each row lists the
// dates a person could mean and, where it matters, the time. A row is right when the answer is one of them, or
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
    // Sets 6 and 7, read as given. Two days joined by a slash, a holiday
    // after a past participle, "sat" the verb before a bare hour.
    {"set6", "physical therapy mon/wed at 8am"},   // unmatched
    {"set6", "gym closed on christmas day"},       // unmatched
    {"set6", "sat the baby down for a nap at 2"},  // wrong: 2026-12-19 14:00
    // Texting forms of days and words around them.
    {"set7", "r we still on for sat"},         // unmatched
    {"set7", "pls confirm 4 the 28th"},        // unmatched
    {"set7", "wat time is the thing sat"},     // unmatched
    {"set7", "appt moved 2 the 5th at 1030"},  // unmatched
    {"set7", "sun brunch 11 ok w u"},          // unmatched
    // Spoken dates and lengths.
    {"set7", "add dentist january eleventh ten forty five"},  // unmatched
    {"set7", "leaving in like an hour and a half"},           // unmatched
    // Invitation and mail subject lines.
    {"set7", "FW: holiday schedule 12/24-1/1"},                      // unmatched
    {"set7", "Interview - Round 2 - Tue 12/22 3:30-4:15pm"},         // unmatched
    {"set7", "会议邀请：2027年1月8日（周五）10:00-11:30 年度总结"},  // unmatched
    {"set7", "截止日期：2026-12-25"},                                // unmatched
    // A clock named as a thing of the talk ("the 4:15 one", "3 still good?").
    {"set7", "sorry just saw this, 3 still good?"},   // unmatched
    {"set7", "lol yes the 4:15 one"},                 // unmatched
    {"set7", "can we do the 7 instead of the 6:30"},  // unmatched
    // Chinese days in questions and replies.
    {"set7", "明天几点到"},   // unmatched
    {"set7", "+1 周六晚上"},  // unmatched
    // Sets 8 and 9, said at their own moments, as they were first read.
    // Lengths said loosely and counts that are no time.
    {"set8", "uber is 12 min away"},                           // unmatched
    {"set9", "can u call me back in like an hour"},            // unmatched
    {"set9", "Your DoorDash order will arrive in 25-35 min"},  // unmatched
    {"set9", "他穿7号球衣"},                                   // wrong: 2027-01-07
    // A holiday named beside a weekday or a day of the month.
    {"set8", "三八节公司放半天假"},                    // unmatched
    {"set9", "we're closed on the 18th for MLK day"},  // unmatched
    // Texted and hedged forms.
    {"set8", "tonite or tmrw idc"},                                // unmatched
    {"set9", "lunch tmrw at noonish?"},                            // unmatched
    {"set9", "heading to costco around 10 anyone need anything"},  // unmatched
    // A past day counted back from today.
    {"set8", "we met on march 6 two years ago today"},  // unmatched
    // Quarters, lunar days and the Chinese new year's days.
    {"set9", "end of Q1 is the hard deadline for the migration"},  // unmatched
    {"set9", "the meeting notes are in the Q4 folder"},            // wrong: 2027-10-01
    {"set9", "年后初八开工，大家别迟到"},                          // unmatched
    {"set9", "妈，我腊月二十八到家"},                              // unmatched
    // Dates with their weekday, ranges and travel lines.
    {"set9", "Hi! Just confirming your cleaning for next Monday 1/11 at 10"},  // unmatched
    {"set9", "emma has swim practice 5:45-7 tues and thurs"},                  // unmatched
    {"set9", "Your Amtrak trip: Sat Jan 30, dep 8:10 AM, arr 11:55 AM"},       // wrong: 2027-01-30 11:55
    {"set9", "航班MU5101 1月9日 19:30 起飞"},                                  // unmatched
};

struct Score {
  int rows = 0, right = 0, wrong = 0, unmatched = 0;
  int en_rows = 0, en_right = 0, zh_rows = 0, zh_right = 0;
};

using Named = std::set<std::pair<std::string_view, std::string_view>>;

// Reads every row of a judged set, expecting it right unless `not_yet`
// names it, and then expecting it not right; records which named rows it
// met in `seen`.
Score read_set(std::string_view set, const std::string& file, const Named& not_yet, Named& seen) {
  Score score;
  const std::string text = tests::fixture(file);
  for (const tests::SaidRow& said_row : tests::said_rows(text)) {
    const tests::JudgedRow* row = &said_row.row;
    const TemporalResolution r = tests::resolve_as_said(row->phrase, said_row.said);
    const bool ok = tests::is_right(r, *row);
    const bool chinese = tests::is_chinese(row->phrase);
    ++score.rows;
    score.right += ok;
    (chinese ? score.zh_rows : score.en_rows) += 1;
    (chinese ? score.zh_right : score.en_right) += ok;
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
  std::printf("%.*s: %d of %d right (English %d of %d, Chinese %d of %d), %d wrong, %d unmatched\n",
              static_cast<int>(set.size()), set.data(), score.right, score.rows, score.en_right, score.en_rows,
              score.zh_right, score.zh_rows, score.wrong, score.unmatched);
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
  for (const char* set : {"set1", "set2", "set3", "set4", "set5", "set6", "set7", "set8", "set9"}) {
    const Score s = read_set(set, std::string("chat_sets/") + set + ".tsv", kRowsNotYetRead, seen);
    all.rows += s.rows, all.right += s.right, all.wrong += s.wrong, all.unmatched += s.unmatched;
  }
  std::printf("chat sets: %d of %d right, %d wrong, %d unmatched\n", all.right, all.rows, all.wrong, all.unmatched);
  EXPECT_EQ(all.rows, 1422);
  expect_all_named_seen(kRowsNotYetRead, seen);
}

// A set of our own, written and judged before the rules for numbers that
// are no date and words that are no day were changed.
TEST(ChatSets, NumbersAndNamesThatAreNoDateBesideTheOnesThatAre) {
  const Named not_yet = {
      {"numbers_names", "jan. 25, 2010 was a monday"},  // wrong: 2026-12-21
      {"numbers_names", "see you and june at 5"},       // unmatched
      // Judged as said ahead, though the sentence tells of the past ("sat"
      // is sit's past in WordNet): a past act's 3 and 4pm said at 10:00 are
      // today's 03:00 and yesterday's 16:00, not hours still to come.
      {"numbers_names", "we sat down at 3 and waited"},  // 2026-12-16 03:00
      {"numbers_names", "sat down with mondal at 4pm"},  // 2026-12-15 16:00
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
