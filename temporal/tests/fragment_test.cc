// A phrase the grammar reads only in part answers nothing: each phrase below
// once answered the date of a fragment of it (in the comment column) with
// full confidence. Reference Wednesday 2024-05-15 09:30 in Asia/Shanghai.

#include <gtest/gtest.h>

#include <string>

#include "temporal/datetime.h"
#include "temporal/parser.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"

namespace vantorel::temporal {
namespace {

TemporalResolution resolve(const char* text) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2024-05-15T09:30:00");
  EXPECT_TRUE(reference.has_value());
  return resolve_temporal(text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
}

TEST(Fragments, APartlyReadPhraseAnswersNothing) {
  struct Case {
    const char* text;
    const char* was;  // what the fragment answered
  };
  static constexpr Case kCases[] = {
      // a number, clock or month left beside what was read
      {"the 31st of next month", "2024-06-01, from \"next month\""},
      {"february 30", "2025-02-01, from \"february\""},
      {"Feb 30, 2024", "2025-02-01, from \"Feb\""},
      {"25:00 tomorrow", "2024-05-16, from \"tomorrow\""},
      {"13pm tomorrow", "2024-05-16, from \"tomorrow\""},
      {"the day after tomorrow 25:00", "2024-05-17"},
      {"the fifth of next month at 25", "2024-06-05"},
      {"in 3 days 2", "2024-05-18"},
      {"next month 20", "2024-06-01"},
      {"20 next month", "2024-06-01"},
      // a weekday, a unit or a count left beside it
      {"the 2nd tuesday", "2024-05-21, from \"tuesday\""},
      {"the 3rd week", "2024-05-03, from \"the 3rd\""},
      {"the 3rd friday from now", "now, from \"from now\""},
      {"3 business days from now", "now, from \"from now\""},
      {"2 hours before midnight", "midnight, from \"before midnight\""},
      {"3 hours after noon", "12:00, from \"after noon\""},
      {"30 minutes before 3pm", "15:00, from \"before 3pm\""},
      // Chinese
      {"下个月32号", "2024-06-01, from 下个月"},
      {"明年9月31日", "2025-09-01, from 明年9月"},
      {"2024年13月", "2024-01-01, from 2024年"},
      {"上午25点", "04:00, from 上午"},
      {"后天3", "2024-05-17, from 后天"},
      {"两天三小时后", "12:30, from 三小时后"},
      {"3天2小时后", "11:30, from 2小时后"},
      {"三个周五以后", "2024-05-17, from 周五以后"},
      // a holiday's name the parser knows but does not compute, or a run of
      // capitalised words ending in Day, Eve or Festival that it does not
      // know, beside what was read, across "of" or inside it: the phrase
      // names that day, not the weekday, unit, part of the day or year
      // beside it
      {"Thanksgiving in 9 months", "the reference plus 9 months"},
      {"Night of Power 2018", "tonight"},
      {"Ramadan 2018", "2018"},
      {"Diwali in 9 months", "the reference plus 9 months"},
      {"Hanukkah in 2025", "2025"},
      {"super tuesday", "next tuesday"},
      {"Diwali tomorrow", "tomorrow"},
      {"Islamic New Year 2018", "2018, from \"Year 2018\""},
      {"the night journey 2019", "2019"},
      {"the prophet's ascension 2018", "2018, from \"ascension 2018\""},
      {"Civil Rights Day of last year", "last year"},
      {"Frobnitz Day in 3 months", "the reference plus 3 months"},
      {"2018年大斋期", "2018"},
      {"2018年斋月", "2018"},
      {"超级星期二", "the weekday"},
      {"Founder's Day friday", "the weekday"},
      {"Frobnitz Festival next week", "next week"},
      {"大斋期明天", "tomorrow"},
      {"明天排灯节", "tomorrow"},
      {"Passover 2025", "2025"},
      {"eid next week", "next week"},
      // a date beside a holiday that falls on another day
      {"六月二号儿童节", "2024-06-02"},
      {"Orthodox Easter Monday", "the weekday"},
      {"2018年开斋节", "2018"},
      {"开斋节星期一", "the weekday"},
      {"复活节的星期一", "the weekday"},
      // an era written with dots
      {"in 2014 B.C.", "2014"},
      {"2014 A.D.", "2014"},
      {"300 b.c.e.", "300"},
      {"c.e. 2014", "2014"},
  };
  for (const auto& c : kCases) {
    auto r = resolve(c.text);
    EXPECT_FALSE(r.matched) << "\"" << c.text << "\" (once " << c.was << ") answered " << r.target_date.value_or("-")
                            << " " << r.target_time.value_or("-") << " from \"" << r.matched_expression.value_or("")
                            << "\"";
    EXPECT_EQ(r.scope, TemporalScope::Unsupported) << c.text;
  }
}

// A weekday and a date in words with its year that disagree name no day:
// no year can be chosen, and neither half is the answer.
TEST(Fragments, AWeekdayThatIsNotTheWrittenDatesAnswersNothing) {
  for (const char* text : {"Friday, July 18, 2024", "Fri Jul 18 2024", "July 18, 2024, Friday", "2024年7月18日星期五",
                           "2024-07-18 周五", "星期五，2024年7月18日"}) {
    auto r = resolve(text);
    EXPECT_FALSE(r.matched) << text << " answered " << r.target_date.value_or("-") << " from \""
                            << r.matched_expression.value_or("") << "\"";
  }
  // Figures are the more exact: their weekday chooses only between their
  // orders, and the date written is kept.
  EXPECT_EQ(resolve("Fri 7/18/2024").target_date, "2024-07-18");
  auto r = resolve("Thursday, July 18, 2024");
  EXPECT_EQ(r.target_date, "2024-07-18");
  EXPECT_EQ(r.matched_expression, "Thursday, July 18, 2024");
}

// A word left beside what was read that changes its meaning: a zone after a
// day, an era, "ish" after a part of the day, a qualifier in front ("closest", "anytime", "end of"),
// a second bound or a time joined by "for". Each phrase is read whole or
// answers nothing, never the part. Reference Tuesday 2013-02-12 10:00.
TEST(Fragments, AWordThatChangesTheMeaningIsReadWholeOrAnswersNothing) {
  struct Case {
    const char* text;
    const char* date;  // nullptr: not matched
    const char* time;  // "": a date
    const char* was;   // what the part once answered
  };
  static constexpr Case kCases[] = {
      {"in 2014 BC", nullptr, "", "2014-01-01"},
      {"in 300 BCE", nullptr, "", ""},
      {"tomorrow EST", nullptr, "", "2013-02-13"},
      {"tomorrow afternoonish", nullptr, "", "2013-02-13"},
      {"tomorrow at 5ish", "2013-02-13", "17:00", ""},
      {"3pm-ish", "2013-02-12", "15:00", "15:00"},
      {"the nearest friday", nullptr, "", "2013-02-15"},
      {"anytime after 2014", nullptr, "", "2015-01-01"},
      {"anytime tomorrow", nullptr, "", "2013-02-13"},
      {"end of around next week", nullptr, "", "2013-02-18"},
      {"later than 3:30pm but before 6pm", nullptr, "", "18:00"},
      {"tomorrow in between 1-2:30 ish", nullptr, "", "2013-02-13"},
      {"三点五小时后", nullptr, "", "15:00"},
      {"一年后的三月", nullptr, "", "2013-03-01"},
      {"2013年7月18日星期五", nullptr, "", "2013-07-18"},
      {"五月倒数第五天", "2013-05-27", "", "2013-05-01"},
      {"星期五，7月18日", "2014-07-18", "", "2013-07-18"},
      {"下午三点前后", "2013-02-12", "15:00", "15:00 from 下午三点前"},
      {"tomorrow (Friday)", nullptr, "", "2013-02-13"},
      {"tomorrow (Wednesday)", "2013-02-13", "", "2013-02-13 from tomorrow"},
      {"the 3rd qtr", "2013-07-01", "", "2013-02-03"},
      {"Thursday 9 am (BST)", "2013-02-14", "16:00", "09:00"},
      {"on Saturday for 9am", "2013-02-16", "09:00", "2013-02-16"},
      {"the closest Monday to Oct 5th", "2013-10-07", "", "2013-02-18"},
      {"the ides of march", "2013-03-15", "", "2013-03-01"},
      {"last week end of October", "2013-10-26", "", "2013-02-04"},
      {"last week-end in October", "2013-10-26", "", "2013-10-01"},
      {"last wkend of July", "2013-07-27", "", "2013-07-01"},
      {"今星期二", "2013-02-12", "", "2013-02-19"},
      {"晏晝三點三", "2013-02-12", "15:15", "15:00"},
      {"晏晝三點踏三", "2013-02-12", "15:15", "15:00"},
      {"晏晝三點搭半", "2013-02-12", "15:30", "15:00"},
  };
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2013-02-12T10:00:00");
  ASSERT_TRUE(reference.has_value());
  for (const auto& c : kCases) {
    auto r = resolve_temporal(c.text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
    const std::string got = r.matched ? r.target_date.value_or("-") + " " + r.target_time.value_or("") + " from \"" +
                                            r.matched_expression.value_or("") + "\""
                                      : "not matched";
    if (c.date == nullptr) {
      EXPECT_FALSE(r.matched) << "\"" << c.text << "\" (once " << c.was << ") answered " << got;
      continue;
    }
    EXPECT_TRUE(r.matched && r.target_date == c.date && r.target_time.value_or("") == c.time &&
                r.matched_expression == c.text)
        << "\"" << c.text << "\": want " << c.date << " " << c.time << ", got " << got;
  }
}

// What stands beside an expression but is no part of a time phrase leaves
// it whole: a unit nothing counts, a word that only starts with a numeral,
// another expression after "or", a filler; a holiday is read whole.
TEST(Fragments, UnrelatedNeighboursLeaveTheExpression) {
  struct Case {
    const char* text;
    const char* date;
    const char* expression;
  };
  static constexpr Case kCases[] = {
      {"how many days until christmas", "2024-12-25", "until christmas"},
      {"opening hours tomorrow", "2024-05-16", "tomorrow"},
      {"the 31st of next month, then tomorrow", "2024-05-16", "tomorrow"},
      {"明天一起吃饭", "2024-05-16", "明天"},
      {"明天天气怎么样", "2024-05-16", "明天"},
      {"明天两个人去", "2024-05-16", "明天"},
      {"starting monday for two weeks", "2024-05-20", "starting monday"},
      {"what's the weather like tomorrow (Thursday)?", "2024-05-16", "tomorrow (Thursday)"},
      {"set an alarm for 7am", "2024-05-16", "7am"},
      // fillers and holidays the grammar knows
      {"we are closed on Good Friday", "2025-04-18", "on Good Friday"},
      {"Black Friday", "2024-11-29", "Black Friday"},
      {"黑色星期五", "2024-11-29", "黑色星期五"},
      {"复活节星期一", "2025-04-21", "复活节星期一"},
      {"remind me tomorrow", "2024-05-16", "tomorrow"},
      {"is it on friday?", "2024-05-17", "on friday"},
      {"我们明天开会", "2024-05-16", "明天"},
      {"明天的节目", "2024-05-16", "明天"},
      {"过春节", "2025-01-29", "春节"},
      {"Labor Day weekend", "2024-08-31", "Labor Day weekend"},
      {"会议星期五", "2024-05-17", "星期五"},
      // the words of a sentence: a verb, a noun, a person's name, a meal, a
      // capitalised event that names no day, a known holiday inside a run of
      // capitalised words, words that end in 节 or 期 but name nothing
      {"dinner friday", "2024-05-17", "friday"},
      {"call Priya friday", "2024-05-17", "friday"},
      {"meet Zhang tuesday at 2", "2024-05-21", "tuesday at 2"},
      {"Movie Night Friday", "2024-05-17", "Friday"},
      {"Taco Tuesday", "2024-05-21", "Tuesday"},
      {"Launch Day is friday", "2024-05-17", "friday"},
      {"Happy Mother's Day", "2025-05-11", "Mother's Day"},
      {"The Day after tomorrow", "2024-05-17", "The Day after tomorrow"},
      {"Ramadan starts next week", "2024-05-20", "next week"},
      {"妈妈周末过来", "2024-05-18", "周末"},
      {"明天过节", "2024-05-16", "明天"},
      {"明天到期", "2024-05-16", "明天"},
      {"下周延期", "2024-05-20", "下周"},
      {"假期明天开始", "2024-05-16", "明天开始"},
      {"can we meet next friday at 3pm", "2024-05-24", "next friday at 3pm"},
      {"christmas party", "2024-12-25", "christmas"},
      {"帮我订明天的票", "2024-05-16", "明天"},
  };
  for (const auto& c : kCases) {
    auto r = resolve(c.text);
    EXPECT_TRUE(r.matched) << c.text;
    EXPECT_EQ(r.target_date, c.date) << c.text;
    EXPECT_EQ(r.matched_expression, c.expression) << c.text;
  }
}

// The parser passes a fragment over and still offers the whole expressions
// around it.
TEST(Fragments, TheParserOffersOnlyWholeExpressions) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2024-05-15T09:30:00");
  ASSERT_TRUE(reference.has_value());
  const std::string text = "next friday, then the 31st of next month, then tomorrow";
  auto entities = natural_language_parser().parse(text, ParserLocale::kEnglish, *reference, "Asia/Shanghai");
  ASSERT_EQ(entities.size(), 2u);
  EXPECT_EQ(entities[0].text(text), "next friday");
  EXPECT_EQ(entities[1].text(text), "tomorrow");
  const std::string chinese = "下周五然后下个月32号";
  entities = natural_language_parser().parse(chinese, ParserLocale::kChineseSimplified, *reference, "Asia/Shanghai");
  ASSERT_EQ(entities.size(), 1u);
  EXPECT_EQ(entities[0].text(chinese), "下周五");
}

}  // namespace
}  // namespace vantorel::temporal
