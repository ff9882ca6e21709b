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

#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/fixture.h"

namespace vantorel::temporal {
namespace {

using tests::answer;

// Rows not read right yet, {set, phrase}, by what they lack; the comment is
// the answer given now.
const std::set<std::pair<std::string_view, std::string_view>> kRowsNotYetRead = {
    // Holidays and their qualifiers the parser does not know.
    {"set2", "元旦三天假"},                    // unmatched
    {"set2", "年三十晚上"},                    // unmatched
    {"set3", "英国母亲节"},                    // unmatched
    {"set3", "塞爾維亞聖誕節"},                // unmatched
    {"set3", "明年第一个星期五"},              // unmatched
    {"set5", "下班后"},                        // unmatched
    // A clock that does not join its day, or a range of hours beside a day.
    {"set2", "周三晚上八点"},                           // 2026-12-23 20:00, a week late
    {"set3", "平安夜教堂礼拜晚上十点"},                 // 2026-12-24 without its clock
    // Words that are no date.
    {"set3", "五月天的演唱会太好看了"},  // 2027-05-01, a band's name read as May
};

// A Chinese row holds a character from U+3000 on (a lead byte of 0xE3 or
// more); English rows may hold curly quotes and dashes (U+2000..U+2FFF).
bool is_chinese(std::string_view phrase) {
  for (unsigned char c : phrase) {
    if (c >= 0xE3 && c < 0xF0) return true;
  }
  return false;
}

bool is_right(const TemporalResolution& r, std::string_view dates, std::string_view time, bool unmatched_ok) {
  if (!r.matched) return dates == "none" || unmatched_ok;
  if (dates == "none" || !r.target_date) return false;
  bool date_ok = false;
  for (std::string_view rest = dates; !rest.empty();) {
    const std::size_t bar = rest.find('|');
    if (rest.substr(0, bar) == *r.target_date) date_ok = true;
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  }
  if (!date_ok) return false;
  return time == "any" || (r.target_time && *r.target_time == time);
}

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
  for (std::string_view row : tests::rows(text)) {
    const auto f = tests::fields(row);
    EXPECT_EQ(f.size(), 4u) << set << ": " << row;
    if (f.size() != 4) continue;
    const char* zone = is_chinese(f[0]) ? "Asia/Shanghai" : "America/New_York";
    auto reference = fixed_offset_datetime(zone, "2026-12-16T10:00:00");
    EXPECT_TRUE(reference.has_value());
    if (!reference) continue;
    const TemporalResolution r = resolve_temporal(f[0], *reference, zone, TemporalLanguage::Unknown);
    const bool ok = is_right(r, f[1], f[2], f[3] == "unmatched-ok");
    ++score.rows;
    score.right += ok;
    if (!ok) (r.matched ? score.wrong : score.unmatched) += 1;
    const auto it = not_yet.find({set, f[0]});
    if (it != not_yet.end()) seen.insert(*it);
    const std::string says = std::string(set) + " \"" + std::string(f[0]) + "\": want " + std::string(f[1]) + " " +
                             std::string(f[2]) + ", got " + answer(r) + " from \"" + r.matched_expression.value_or("") +
                             "\"";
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
      {"numbers_names", "he's in 3rd grade now"},               // wrong: 2026-12-16 10:00
      {"numbers_names", "jan. 25, 2010 was a monday"},          // wrong: 2026-12-21
      {"numbers_names", "see you and june at 5"},               // unmatched
      {"numbers_names", "五月天演唱会"},                        // wrong: 2027-05-01
      {"numbers_names", "在星期五餐厅吃饭"},                    // wrong: 2026-12-18
      {"numbers_names", "王五明天来"},                          // unmatched
  };
  Named seen;
  const Score s = read_set("numbers_names", "chat_phrases_numbers_names.tsv", not_yet, seen);
  EXPECT_EQ(s.rows, 72);
  expect_all_named_seen(not_yet, seen);
}

}  // namespace
}  // namespace vantorel::temporal
