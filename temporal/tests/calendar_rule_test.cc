/*
 * Tests the rule that turns a Chinese phrase for a counted weekday of a month, such as 下个月第二个星期三,
 * into a date. The pieces are tried first: the pattern, numerals, month offsets, weekday
 * characters and the day arithmetic. Whole phrases then go through try_resolve_calendar_compute
 * with a fixed reference moment, so no answer depends on the clock of the machine. Rows that must
 * give nothing stand beside those that resolve, since a refusal is as much a part of the rule as a
 * date.
 */
#include "temporal/calendar_rule.h"

#include <gtest/gtest.h>

namespace vantorel::temporal {
namespace {

FixedOffsetDateTime at(const char* text, int offset_hours = 8) {
  auto local = parse_local(text);
  EXPECT_TRUE(local.has_value()) << text;
  std::chrono::seconds offset = std::chrono::hours(offset_hours);
  // The text is local time while the stored instant is UTC, so the offset is subtracted: 09:30 at
  // +08:00 is kept as 01:30 UTC.
  return FixedOffsetDateTime{date::sys_seconds{local->time_since_epoch() - offset}, offset};
}

TEST(CalendarRule, PatternIsTheFixedOne) {
  // The size counts char units, not characters: a Chinese character takes three in UTF-8. Any edit
  // to the pattern that changes its length fails here, even when both ends stay the same.
  EXPECT_EQ(calendar_compute_pattern().size(), 313u);
  EXPECT_TRUE(calendar_compute_pattern().starts_with("^(?:(去年|明年|今年|上个月"));
  EXPECT_TRUE(calendar_compute_pattern().ends_with("([一二三四五六日天]).*$"));
}

TEST(CalendarRule, ChineseNumbers) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"0", 0},           {"12", 12},          {"007", 7},           {"2147483647", 2147483647},
      {"2147483648", std::nullopt},             {"4294967295", std::nullopt},
      {"99999999999999999999", std::nullopt},   {"", std::nullopt},   {"十", 10},
      {"十二", 12},       {"二十", 20},        {"二十三", 23},       {"两", 2},
      {"兩", 2},          {"零", 0},           {"九十九", 99},       {"一二", 1},
      {"一二三", 1},      {"十二三", 10},      {"一二三四", 1},      {"十x", std::nullopt},
      {"x十", std::nullopt},                    {"1二", std::nullopt}, {"二十x", std::nullopt},
      {"最", std::nullopt},
  };
  // Figures are read up to the largest int32 and refused one above it. Numerals around 十 combine,
  // so 二十三 is 2 * 10 + 3. Some odd strings have pinned values instead of being refused: 一二 gives 1
  // and 十二三 gives 10, while mixed ones such as 1二 give nothing.
  for (const auto& c : cases) EXPECT_EQ(parse_chinese_number(c.text), c.value) << c.text;
}

TEST(CalendarRule, MonthOffsetsAndWeekdays) {
  struct Case {
    const char* prefix;
    std::optional<std::int32_t> offset;
  } cases[] = {
      {"本月", 0},        {"这个月", 0},      {"這個月", 0},          {"上个月", -1},     {"上個月", -1},
      {"下个月", 1},      {"下個月", 1},      {"三个月前", -3},       {"两个月后", 2},    {"十二個月後", 12},
      {"3月后", 3},       {"24个月前", -24},  {"2147483648个月后", std::nullopt},     {"三个月", std::nullopt},
      {"个月后", std::nullopt},
  };
  // 前 makes the count negative and 后 or 後 leaves it positive, so 三个月前 is -3. A count with no
  // direction, or a direction with no count, gives nothing.
  for (const auto& c : cases) EXPECT_EQ(parse_month_offset(c.prefix), c.offset) << c.prefix;

  // Weekdays are numbered from Sunday as 0, the numbering nth_weekday_of_month takes as its third
  // argument.
  EXPECT_EQ(parse_weekday("日"), 0u);
  EXPECT_EQ(parse_weekday("天"), 0u);
  EXPECT_EQ(parse_weekday("一"), 1u);
  EXPECT_EQ(parse_weekday("六"), 6u);
  EXPECT_EQ(parse_weekday("七"), std::nullopt);
  EXPECT_EQ(parse_weekday("1"), std::nullopt);
}

TEST(CalendarRule, NthWeekdayOfMonth) {
  using date::operator/;
  EXPECT_EQ(nth_weekday_of_month(2024, 5, 1, 1), date::year(2024) / 5 / 6);   // first Monday
  EXPECT_EQ(nth_weekday_of_month(2024, 5, 3, 1), date::year(2024) / 5 / 1);   // the 1st itself
  // May 1st 2024 is a Wednesday, so the first Monday is the 6th and the fourth is 6 + 21 = 27. A
  // fifth would be the 34th, hence nothing on the next line.
  EXPECT_EQ(nth_weekday_of_month(2024, 5, 1, 4), date::year(2024) / 5 / 27);
  EXPECT_EQ(nth_weekday_of_month(2024, 5, 1, 5), std::nullopt);               // four Mondays
  EXPECT_EQ(nth_weekday_of_month(2024, 5, 5, 5), date::year(2024) / 5 / 31);  // five Fridays
  // The largest int32 as an ordinal must give nothing, though seven times it does not fit in 32
  // bits.
  EXPECT_EQ(nth_weekday_of_month(2024, 5, 5, 2147483647), std::nullopt);
  // Ordinal -1 means the last one: April 30th 2024 is a Tuesday, so the last Sunday is two days
  // back, the 28th. Neither 0 nor -2 has a meaning.
  EXPECT_EQ(nth_weekday_of_month(2024, 4, 0, -1), date::year(2024) / 4 / 28);
  EXPECT_EQ(nth_weekday_of_month(2024, 2, 4, -1), date::year(2024) / 2 / 29);  // the last day itself
  EXPECT_EQ(nth_weekday_of_month(2024, 5, 1, 0), std::nullopt);
  EXPECT_EQ(nth_weekday_of_month(2024, 5, 1, -2), std::nullopt);
  EXPECT_EQ(nth_weekday_of_month(40000, 1, 1, 1), std::nullopt);  // beyond the calendar's years
}

TEST(CalendarRule, ResolvesTheCountedWeekday) {
  struct Case {
    const char* reference;
    const char* text;
    const char* date;  // nullptr: the rule gives nothing
    const char* weekday;
    // The last three columns are compared only for rows with a date; in the others they are
    // fillers.
    std::int32_t month_offset;
    std::int32_t ordinal;
    std::uint32_t weekday_number;
  } cases[] = {
      {"2024-05-15T09:30:00", "下个月第二个星期三", "2024-06-12", "Wednesday", 1, 2, 3},
      {"2024-05-15T09:30:00", "这个月最后一个周五", "2024-05-31", "Friday", 0, -1, 5},
      {"2024-05-15T09:30:00", "上个月最后一个星期日", "2024-04-28", "Sunday", -1, -1, 0},
      {"2024-05-15T09:30:00", "下個月的第三個週一", "2024-06-17", "Monday", 1, 3, 1},
      {"2024-05-15T09:30:00", "十个月后的第二个周三", "2025-03-12", "Wednesday", 10, 2, 3},
      {"2024-05-15T09:30:00", "二十四个月前的第一个星期六", "2022-05-07", "Saturday", -24, 1, 6},
      {"2024-12-03T10:00:00", "下个月的第一个星期一", "2025-01-06", "Monday", 1, 1, 1},
      {"2024-01-20T10:00:00", "上个月的第一个星期一", "2023-12-04", "Monday", -1, 1, 1},
      {"2024-05-15T09:30:00", "两个月后的第一个星期天", "2024-07-07", "Sunday", 2, 1, 0},
      {"2024-05-15T09:30:00", "三个月前的第一个周一", "2024-02-05", "Monday", -3, 1, 1},
      {"2024-05-15T09:30:00", "12个月后的第3个星期五", "2025-05-16", "Friday", 12, 3, 5},
      {"2024-05-15T09:30:00", "本月最後一週六", "2024-05-25", "Saturday", 0, -1, 6},
      {"2024-05-15T09:30:00", "下个月第二个星期三下午三点", "2024-06-12", "Wednesday", 1, 2, 3},
      {"2024-05-15T09:30:00", "下个月第五个星期一", nullptr, nullptr, 0, 0, 0},
      {"2024-05-15T09:30:00", "这个月第五个星期一", nullptr, nullptr, 0, 0, 0},
      {"2024-05-15T09:30:00", "去年的第二个星期三", nullptr, nullptr, 0, 0, 0},
      {"2024-05-15T09:30:00", "明年最后一个星期五", nullptr, nullptr, 0, 0, 0},
      {"2024-05-15T09:30:00", "第二个星期三", nullptr, nullptr, 0, 0, 0},
      {"2024-05-15T09:30:00", "请问下个月第二个星期三", nullptr, nullptr, 0, 0, 0},
      {"2024-05-15T09:30:00", "下个月第4294967295个星期三", nullptr, nullptr, 0, 0, 0},
      {"2024-05-15T09:30:00", "4294967295个月后的第一个星期一", nullptr, nullptr, 0, 0, 0},
      {"2024-05-15T09:30:00", "2147483647个月后的第一个星期一", nullptr, nullptr, 0, 0, 0},
      {"2024-05-15T09:30:00", "下个月第零个星期一", nullptr, nullptr, 0, 0, 0},
      {"2024-05-15T09:30:00", "下个月第二个星期三\n下午", nullptr, nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The refused rows include 4294967295 as an ordinal, which would become -1, the mark for the
    // last one, if cut to 32 bits.
    auto r = try_resolve_calendar_compute(c.text, at(c.reference), "Asia/Shanghai", TemporalLanguage::ZhHans);
    if (c.date == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_TRUE(r->matched);
    EXPECT_EQ(r->kind, TemporalKind::Date);
    EXPECT_EQ(r->scope, TemporalScope::CalendarCompute);
    EXPECT_EQ(r->target_date, c.date) << c.text;
    EXPECT_EQ(r->target_weekday, c.weekday) << c.text;
    // Words after the weekday are accepted but give no time: 下午三点 in one row leaves the time
    // empty, though matched_expression still holds the whole text.
    EXPECT_EQ(r->target_time, std::nullopt);
    EXPECT_FALSE(r->target_time_is_authoritative);
    EXPECT_EQ(r->matched_expression, c.text);
    EXPECT_EQ(r->language, TemporalLanguage::ZhHans);
    EXPECT_EQ(r->calendar_compute_metadata,
              (CalendarComputeMetadata{"nth_weekday_of_month", 0, c.month_offset, c.ordinal, c.weekday_number}))
        << c.text;
  }
}

TEST(CalendarRule, MonthIsTheReferencesLocalMonth) {
  // 23:30 UTC on April 30th is already May 1st at +08:00.
  auto reference = FixedOffsetDateTime{date::sys_days(date::year(2024) / 4 / 30) + std::chrono::hours(23) +
                                           std::chrono::minutes(30),
                                       std::chrono::hours(8)};
  // Taking the month from the UTC date would give April and its first Monday, 2024-04-01, instead
  // of May 6th.
  auto r = try_resolve_calendar_compute("本月第一个星期一", reference, "Asia/Shanghai", TemporalLanguage::ZhHans);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->target_date, "2024-05-06");
  EXPECT_EQ(r->reference_date, "2024-05-01");
}

}  // namespace
}  // namespace vantorel::temporal
