// Chat sentences the parser must read whole: a day, words, then a time; a
// meal or a part of the day beside a clock; a range of hours after a
// weekday; misspelt and colloquial day words; and numbers that are no time
// (per cent, a numbered building or line, march the verb), each beside the
// phrases it must leave as they were. The reference is Wednesday 2026-12-16
// 10:00 in Asia/Shanghai.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "temporal/datetime.h"
#include "temporal/nl/english/words.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"

namespace vantorel::temporal::chat_words_test {
namespace {

using tests::answer;

TemporalResolution resolve(const std::string& text) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T10:00:00");
  EXPECT_TRUE(reference.has_value());
  return resolve_temporal(text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
}

struct Case {
  const char* text;
  const char* want;
};

void expect_all(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    auto r = resolve(c.text);
    EXPECT_EQ(answer(r), c.want) << "\"" << c.text << "\" from \"" << r.matched_expression.value_or("") << "\"";
  }
}

TEST(ChatWords, ADayThenWordsThenATimeIsThatDayAtThatTime) {
  expect_all({
      {"friday dinner at 7pm", "2026-12-18 19:00"},
      {"dinner friday at 7pm", "2026-12-18 19:00"},
      {"friday dinner at 7", "2026-12-18 19:00"},
      {"friday meeting at 3", "2026-12-18 15:00"},
      {"thanksgiving dinner at mom's 4pm", "2027-11-25 16:00"},
      {"new year's eve party at grandma's 9pm", "2026-12-31 21:00"},
      {"tomorrow team standup at 9:30", "2026-12-17 09:30"},
      {"周五聚餐晚上7点", "2026-12-18 19:00"},
      {"圣诞节聚餐晚上7点", "2026-12-25 19:00"},
      {"明天开会下午3点", "2026-12-17 15:00"},
      {"lunch with the team thu", "2026-12-17"},
      {"dinner with mom on friday", "2026-12-18"},
      // A word that links two phrases, or no word between, keeps them apart.
      {"dinner friday", "2026-12-18"},
      {"lunch tomorrow", "2026-12-17"},
      {"会议星期五", "2026-12-18"},
  });
}

TEST(ChatWords, AMealOrAPartOfTheDaySaysTheHalfOfTheDay) {
  expect_all({
      {"breakfast at 8", "2026-12-17 08:00"},
      {"brunch at 11", "2026-12-16 11:00"},
      {"lunch at 1", "2026-12-16 13:00"},
      {"dinner at 7", "2026-12-16 19:00"},
      {"supper at 6", "2026-12-16 18:00"},
      {"morning run at 7", "2026-12-17 07:00"},
      {"evening walk at 8", "2026-12-16 20:00"},
      {"breakfast at 8 friday", "2026-12-18 08:00"},
      // An hour a meal cannot have is no time of it.
      {"breakfast at 7pm", "2026-12-16 19:00"},
      {"at 8", "2026-12-16 20:00"},
  });
}

TEST(ChatWords, ARangeOfHoursAfterAWeekdayIsATime) {
  expect_all({
      {"happy hour thu 4-6", "2026-12-17 16:00"},
      {"office hours mon 2-4", "2026-12-21 14:00"},
      {"mon 9-11", "2026-12-21 09:00"},
      // Figures a clock cannot be stay a date.
      {"thu 12/17", "2026-12-17"},
      {"thu 2026-12-17", "2026-12-17"},
  });
}

// Every misspelt weekday the grammar knows reads as the weekday, alone and
// with a time.
TEST(ChatWords, MisspeltAndColloquialDayWordsNameTheirDays) {
  for (const auto& [misspelt, day] : nl::english::kMisspeltWeekdays) {
    std::string right;
    for (const auto& [name, number] : nl::english::kWeekdays) {
      if (number == day && name.size() > 5) right = std::string(name);
    }
    ASSERT_FALSE(right.empty()) << misspelt;
    EXPECT_EQ(answer(resolve(std::string(misspelt))), answer(resolve(right))) << misspelt;
    EXPECT_EQ(answer(resolve(std::string(misspelt) + " at 2")), answer(resolve(right + " at 2"))) << misspelt;
  }
  for (const char* word : {"tommorow", "tommorrow", "tmrow", "tomorrw", "tomorow"}) {
    EXPECT_EQ(answer(resolve(std::string(word) + " at 4")), "2026-12-17 16:00") << word;
  }
  expect_all({
      {"satruday 10am", "2026-12-19 10:00"},
      {"明儿", "2026-12-17"},
      {"明儿个下午三点", "2026-12-17 15:00"},
      {"后儿上午十点", "2026-12-18 10:00"},
      {"今儿晚上", "2026-12-16 18:00"},
      {"昨儿", "2026-12-15"},
      {"前儿个", "2026-12-14"},
      {"後兒", "2026-12-18"},
      // 儿 of a child is no day.
      {"聪明儿子", "unmatched"},
      {"以后儿童节", "2027-06-01"},
  });
}

TEST(ChatWords, NumbersThatAreNoTime) {
  expect_all({
      {"we will march to the capitol", "unmatched"},
      {"they march through town", "unmatched"},
      {"march on", "unmatched"},
      {"battery at 20%", "unmatched"},
      {"battery at 20 ％", "unmatched"},
      {"去5号楼开会", "unmatched"},
      {"坐3号线", "unmatched"},
      {"在2号门口见", "unmatched"},
      {"记一下，快递放在2号柜", "unmatched"},
      {"行李在5号箱", "unmatched"},
      // The opposites stay.
      {"march 3", "2027-03-03"},
      {"in march", "2027-03-01"},
      {"from march to may", "2027-03-01"},
      {"20% off friday", "2026-12-18"},
      {"at 8", "2026-12-16 20:00"},
      {"5号开会", "2027-01-05"},
      {"3号", "2027-01-03"},
      {"5号上午", "2027-01-05 04:00"},
      {"记一下，快递2号到", "2027-01-02"},
  });
}

}  // namespace
}  // namespace vantorel::temporal::chat_words_test
