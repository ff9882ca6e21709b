// A holiday or a weekday with the name of a country, church, calendar,
// people or faith written before it names that one's own day, never the
// plain one (its held-back chat set, fixtures/chat_phrases_names.tsv, is
// read with the others in examples_test.cc).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "temporal/datetime.h"
#include "temporal/nl/chinese/reader.h"
#include "temporal/nl/english/reader.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/tense.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "testing/proc.h"

namespace vantorel::temporal::qualified_names_test {
namespace {

FixedOffsetDateTime reference() {
  auto r = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T10:00:00");
  EXPECT_TRUE(r.has_value());
  return *r;
}

using tests::answer;

TemporalResolution resolve(const std::string& text, TemporalLanguage language = TemporalLanguage::Unknown) {
  return resolve_temporal(text, reference(), "Asia/Shanghai", language);
}

bool chinese(std::string_view word) { return !word.empty() && static_cast<unsigned char>(word[0]) >= 0x80; }

// How much of `text` the grammar knows as a holiday's name that starts
// with the qualifier and goes on past it: none, a part ("coptic christmas"
// of "coptic christmas eve") or the whole (东正教圣诞节).
enum class Known { kNone, kPart, kWhole };
Known known_name(const std::string& text, std::string_view qualifier, bool english) {
  const std::string folded =
      nl::sentence::fold(text, english ? ParserLocale::kEnglish : ParserLocale::kChineseSimplified);
  const std::vector<nl::sentence::Token> list = nl::sentence::tokenize(folded, text);
  const nl::sentence::Tokens tokens(list);
  auto h = english ? nl::english::english_holiday(tokens, 0) : nl::chinese::chinese_holiday(tokens, 0);
  if (!h || tokens[h->end - 1].end <= qualifier.size()) return Known::kNone;
  return h->end == tokens.size() ? Known::kWhole : Known::kPart;
}

// Every holiday name of each grammar and every weekday, with every name of
// a country, church, calendar, people or faith of that language before it:
// unmatched, unless the whole is a name the grammar knows and computes.
TEST(QualifiedNames, ANameBeforeAHolidayOrAWeekdayIsNeverThePlainDay) {
  std::vector<std::string_view> english_days, chinese_days;
  for (const auto& [name, holiday] : nl::english::english_holiday_names()) english_days.push_back(name);
  for (const auto& [name, holiday] : nl::chinese::chinese_holiday_names()) chinese_days.push_back(name);
  for (std::string_view d : {"friday", "Sunday", "mon"}) english_days.push_back(d);
  for (std::string_view d : {"周五", "星期日", "礼拜三", "週六"}) chinese_days.push_back(d);
  int unmatched = 0, known = 0;
  // Under a sanitizer each phrase costs a hundred times more: an even
  // sample of the pairs keeps the loop within its time-out there.
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 1 : 16;
  std::size_t pair = 0;
  for (std::string_view q : nl::holiday_qualifier_names()) {
    const bool english = !chinese(q);
    for (std::string_view day : english ? english_days : chinese_days) {
      if (pair++ % stride != 0) continue;
      const std::string text = std::string(q) + (english ? " " : "") + std::string(day);
      auto r = resolve(text, english ? TemporalLanguage::En : TemporalLanguage::ZhHans);
      const Known known_as = known_name(text, q, english);
      if (known_as == Known::kWhole) {
        EXPECT_TRUE(r.matched) << text;
        EXPECT_EQ(r.matched_expression.value_or(""), text);
        ++known;
        continue;
      }
      if (known_as == Known::kPart) {
        // Another day than the plain one ("coptic christmas day" is
        // January 7), or none ("orthodox christmas eve").
        EXPECT_NE(answer(r), answer(resolve(std::string(day)))) << text;
        ++known;
        continue;
      }
      EXPECT_EQ(answer(r), "unmatched") << "\"" << text << "\" from \"" << r.matched_expression.value_or("") << "\"";
      ++unmatched;
    }
  }
  std::printf("qualified names: %d unmatched, %d read whole\n", unmatched, known);
  EXPECT_GT(known * static_cast<int>(stride), 20);
}

// The opposite: a plain word before a holiday or a weekday, in either
// language, leaves it read; so does a qualifier that is not written
// straight before it.
TEST(QualifiedNames, PlainWordsBeforeAHolidayLeaveIt) {
  struct Case {
    const char* text;
    const char* want;
  };
  constexpr Case kCases[] = {
      {"Independence Day", "2027-07-04"},
      {"American Independence Day", "2027-07-04"},
      {"Happy Independence Day", "2027-07-04"},
      {"Merry Christmas", "2026-12-25"},
      {"our christmas party", "2026-12-25"},
      {"catholic christmas", "2026-12-25"},
      {"thanksgiving", "2027-11-25"},
      {"american thanksgiving", "2027-11-25"},
      {"mexican food friday", "2026-12-18"},
      {"dinner at the indian place friday", "2026-12-18"},
      {"Mexican Independence Day 2030", "2030-09-16"},
      {"next Indian Independence Day", "2027-08-15"},
      {"Mexico's Independence Day", "2027-09-16"},
      {"会议星期五", "2026-12-18"},
      {"聚餐周五", "2026-12-18"},
      {"我们周五去泰国", "2026-12-18"},
      {"去韩国过春节", "2027-02-06"},
      {"中国国庆节", "2027-10-01"},
      {"美国感恩节", "2027-11-25"},
      {"2027年墨西哥独立日", "2027-09-16"},
      {"墨西哥独立日后三天", "2027-09-19"},
      {"2027年新年", "2027-01-01"},
      {"明天过节", "2026-12-17"},
      {"下周五", "2026-12-25"},
      // Traditional characters read as simplified ones.
      {"墨西哥獨立日", "2027-09-16"},
      {"東正教聖誕節", "2027-01-07"},
      {"聖週五", "2027-03-26"},
  };
  for (const auto& c : kCases) {
    auto r = resolve(c.text);
    EXPECT_EQ(answer(r), c.want) << "\"" << c.text << "\" from \"" << r.matched_expression.value_or("") << "\"";
  }
}

// A name of the same shape as a holiday's, beside a year, is no year: the
// unknown names that start with a unit (周年节, 月光节), in both scripts, and
// a country's or calendar's name before a known one.
TEST(QualifiedNames, ANameBesideAYearIsNotTheYear) {
  for (const char* text :
       {"2027年週年節", "2027年周年节", "2027年月光节", "2027年月光節", "今年周年节", "2030年伊朗新年",
        "2028年泰国宋干日", "2028年藏历新年", "2028年藏曆新年", "明年韩国独立日", "韓國獨立日"}) {
    auto r = resolve(text);
    EXPECT_EQ(answer(r), "unmatched") << "\"" << text << "\" from \"" << r.matched_expression.value_or("") << "\"";
  }
  // The year alone, and a year with a unit that counts, stay.
  EXPECT_EQ(answer(resolve("2027年")), "2027-01-01");
  EXPECT_EQ(answer(resolve("2027年5月")), "2027-05-01");
  EXPECT_EQ(answer(resolve("今年春节")), "2026-02-17");
}

// Each common English word before a holiday leaves it read, unless the
// grammar reads the word (a qualifier among them).
TEST(QualifiedNames, CommonWordsBeforeAHolidayLeaveIt) {
  auto text =
      base::read_file(std::filesystem::path(VANTOREL_SOURCE_DIR) / "temporal/tests/fixtures/english_top2000_words.txt");
  ASSERT_TRUE(text.has_value());
  const std::string alone = answer(resolve("christmas", TemporalLanguage::En));
  int checked = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string word(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (word.empty() || word[0] == '#') continue;
    const std::string phrase = word + " christmas";
    const std::string folded = nl::sentence::fold(phrase, ParserLocale::kEnglish);
    const std::vector<nl::sentence::Token> list = nl::sentence::tokenize(folded, phrase);
    const nl::sentence::Tokens tokens(list);
    if (nl::english::english_word_class(tokens, 0) != nl::WordClass::kOther) continue;
    ++checked;
    auto r = resolve(phrase, TemporalLanguage::En);
    // A word that tells of the past ("was christmas") names the last one.
    const bool past = nl::sentence::Tenses(tokens, {{1, tokens.size()}}, true).past(1, tokens.size());
    const std::string want = past ? "2025-12-25" : alone;
    EXPECT_EQ(answer(r), want) << "\"" << phrase << "\" from \"" << r.matched_expression.value_or("") << "\"";
  }
  EXPECT_GT(checked, 1500);
}

}  // namespace
}  // namespace vantorel::temporal::qualified_names_test
