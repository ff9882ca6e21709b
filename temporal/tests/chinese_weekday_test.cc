// A Chinese weekday said without its week (周三, 星期三, 礼拜三) that is
// today's, with a time still ahead, is today; with a time already past, or
// said alone, it is a week on; 这周 keeps it in this week and 下周 in the
// next. Tried on every day of one week as the reference, at 10:00 in
// Asia/Shanghai, with each of the three weekday words. And 礼拜 that is a
// church service, not a week.

#include <gtest/gtest.h>

#include <string>

#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"

namespace vantorel::temporal {
namespace {

TEST(ChineseWeekday, TodaysWeekdayWithATimeStillAheadIsToday) {
  // Monday 2026-12-14 to Sunday 2026-12-20.
  constexpr const char* kDays[] = {"2026-12-14", "2026-12-15", "2026-12-16", "2026-12-17",
                                   "2026-12-18", "2026-12-19", "2026-12-20"};
  constexpr const char* kWeekOn[] = {"2026-12-21", "2026-12-22", "2026-12-23", "2026-12-24",
                                     "2026-12-25", "2026-12-26", "2026-12-27"};
  constexpr const char* kNumbers[] = {"一", "二", "三", "四", "五", "六", "日"};
  int checked = 0;
  for (int d = 0; d < 7; ++d) {
    auto reference = fixed_offset_datetime("Asia/Shanghai", std::string(kDays[d]) + "T10:00:00");
    ASSERT_TRUE(reference.has_value());
    for (const char* word : {"周", "星期", "礼拜"}) {
      const std::string day = std::string(word) + kNumbers[d];
      const std::string today = kDays[d], week_on = kWeekOn[d];
      const struct {
        std::string text;
        std::string want;
      } cases[] = {
          {day + "晚上八点见", today + " 20:00"},
          {day + "下午三点开会", today + " 15:00"},
          {day + "晚上", today + " 18:00"},
          {day + "早上八点", week_on + " 08:00"},
          {day, week_on},
          {"这" + day + "晚上八点", today + " 20:00"},
          {"下" + day + "晚上八点", week_on + " 20:00"},
      };
      for (const auto& c : cases) {
        const TemporalResolution r = resolve_temporal(c.text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
        EXPECT_EQ(tests::answer(r), c.want) << c.text << " said " << kDays[d];
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 7 * 3 * 7);
}

// 礼拜 of a church service between a day and its clock is one of the words
// between them; 礼拜 with a weekday, a count or 下 before it is still a week.
TEST(ChineseWeekday, AChurchServiceIsNoWeek) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T10:00:00");
  ASSERT_TRUE(reference.has_value());
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"平安夜教堂礼拜晚上十点", "2026-12-24 22:00"},
      {"周日去做礼拜上午十点", "2026-12-20 10:00"},
      {"圣诞节做礼拜晚上七点", "2026-12-25 19:00"},
      {"下礼拜三", "2026-12-23"},
      {"两个礼拜后", "2026-12-30"},
      {"礼拜天下午三点", "2026-12-20 15:00"},
  };
  for (const auto& c : cases) {
    const TemporalResolution r = resolve_temporal(c.text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
    EXPECT_EQ(tests::answer(r), c.want) << c.text;
  }
}

}  // namespace
}  // namespace vantorel::temporal
