// The natural-language parser: each phrase's span, grain and value against a
// reference of Wednesday 2024-05-15 09:30:00. A clock time without a day is
// its next occurrence, a weekday alone the next such day, and counts of days
// or longer keep the day's grain.

#include <gtest/gtest.h>

#include <random>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"
#include "temporal/parser.h"
#include "temporal/resolution.h"

namespace vantorel::temporal {
namespace {

using std::chrono::hours;

// Builds the moment phrases are read against. `when` is a wall clock two hours ahead of UTC, and
// that offset is the same for every date, so the January cases in CalendarEdges also run at +2. A
// string that does not parse is reported together with its text.
FixedOffsetDateTime reference(const char* when = "2024-05-15T09:30:00") {
  auto local = parse_local(when);
  EXPECT_TRUE(local.has_value()) << when;
  // The wall clock minus the offset gives the UTC instant: 09:30 local is stored as 07:30 UTC with
  // an offset of two hours. Without the subtraction every clock time in the tables would come out
  // two hours late.
  return FixedOffsetDateTime{date::sys_seconds{local->time_since_epoch() - hours(2)}, hours(2)};
}

// Renders a value as the tables write it. It must hold a LocalDateTime: std::get throws on any
// other alternative, which fails the test.
std::string show(const ParsedDateTime& value) {
  const auto& wall = std::get<LocalDateTime>(value);
  // floor rounds towards the past, so the time of day is not negative even before 1970. The 1956
  // row of CalendarEdges relies on this: rounding towards zero would land on the following day and
  // leave a negative remainder.
  auto day = date::floor<date::days>(wall);
  date::hh_mm_ss<std::chrono::seconds> time(wall - day);
  // Seconds are added by hand with a leading zero below ten, so 0 gives ":00" and 10 gives ":10".
  // The expected strings can then be compared whole, and a value that is off by seconds still
  // shows.
  return format_date(wall) + "T" + format_time(wall) + ":" + (time.seconds().count() < 10 ? "0" : "") +
         std::to_string(time.seconds().count());
}

// The zone name goes in beside the reference because it settles more than the offset: the English
// table expects "5/1" to be day first on account of Berlin. Only CalendarEdges passes its own
// `when`.
std::vector<TimeEntity> parse(std::string_view text, ParserLocale locale, const char* when = "2024-05-15T09:30:00") {
  return natural_language_parser().parse(text, locale, reference(when), "Europe/Berlin");
}

// One phrase that must give exactly one entity. `span` is the piece of `text` as it was typed, so
// capitals stay ("Right Now") and the words around it are left out ("see you Mon" gives "Mon").
// For a week, month, quarter or year, `value` is its first midnight.
struct Row {
  const char* text;
  const char* span;
  Grain grain;
  const char* value;  // wall clock, "YYYY-MM-DDTHH:MM:SS"
};

// The point an entity stands for: a point, or an interval's start (else its end).
TimePoint lead(const TimeEntity& e) {
  // get_if gives null where std::get would throw, so the value can be tried as a point first. What
  // is not a point must be an interval, and one with at least one end set, because the end is read
  // unchecked when there is no start.
  if (const auto* point = std::get_if<TimePoint>(&e.value)) return *point;
  const auto& interval = std::get<TimeInterval>(e.value);
  return interval.start ? *interval.start : *interval.end;
}

// Runs a table through the parser in one locale. A mismatch in span, grain or value is recorded
// and the next row still runs, but a wrong count returns at once and leaves the later rows
// unchecked.
void check_rows(std::span<const Row> rows, ParserLocale locale) {
  for (const auto& row : rows) {
    auto entities = parse(row.text, locale);
    // Must come before front(), which is undefined on an empty vector. It also catches a phrase
    // split in two, such as "tomorrow" and "at 3pm" read apart.
    ASSERT_EQ(entities.size(), 1u) << row.text;
    const auto& e = entities.front();
    EXPECT_EQ(e.text(row.text), row.span) << row.text;
    // For an interval only one end is compared, so these tables do not check where an interval
    // stops.
    const TimePoint point = lead(e);
    EXPECT_EQ(point.grain, row.grain) << row.text;
    EXPECT_EQ(show(point.value), row.value) << row.text;
  }
}

constexpr Grain kSecond = Grain::kSecond, kMinute = Grain::kMinute, kHour = Grain::kHour, kDay = Grain::kDay,
                kWeek = Grain::kWeek, kMonth = Grain::kMonth, kQuarter = Grain::kQuarter, kYear = Grain::kYear;

// Weekdays with "this", "next" and "last" count in weeks that begin on Monday. From Wednesday the
// 15th, "this monday" is the 13th though it is past, "next friday" is the 24th and not the 17th,
// and "last friday" is the 10th. A bare "wednesday" skips today and gives the 22nd.
TEST(NaturalLanguageParser, English) {
  // Grain follows what is said: "15:00" is an hour, "15:30" a minute. Counts of hours keep the
  // clock ("in 2 hours" is 11:30), while counts of days drop it to midnight. "9 a.m." has passed
  // at 09:30, so it moves to the 16th. Midnight closes the day named: "tomorrow at midnight" is
  // the 17th at 00:00. A date without a year rolls forward ("May 5" is in 2025), but a stated year
  // stands even when past. "12/25/2024" is read month first because there is no month 25.
  static const Row rows[] = {
      {"now", "now", kSecond, "2024-05-15T09:30:00"},
      {"Right Now", "Right Now", kSecond, "2024-05-15T09:30:00"},
      {"what time is it now", "now", kSecond, "2024-05-15T09:30:00"},
      {"today", "today", kDay, "2024-05-15T00:00:00"},
      {"Tomorrow", "Tomorrow", kDay, "2024-05-16T00:00:00"},
      {"yesterday", "yesterday", kDay, "2024-05-14T00:00:00"},
      {"the day after tomorrow", "the day after tomorrow", kDay, "2024-05-17T00:00:00"},
      {"the day before yesterday", "the day before yesterday", kDay, "2024-05-13T00:00:00"},
      {"day after tomorrow", "day after tomorrow", kDay, "2024-05-17T00:00:00"},
      {"Friday", "Friday", kDay, "2024-05-17T00:00:00"},
      {"wednesday", "wednesday", kDay, "2024-05-22T00:00:00"},
      {"see you Mon", "Mon", kDay, "2024-05-20T00:00:00"},
      {"tues", "tues", kDay, "2024-05-21T00:00:00"},
      {"this friday", "this friday", kDay, "2024-05-17T00:00:00"},
      {"this monday", "this monday", kDay, "2024-05-13T00:00:00"},
      {"next friday", "next friday", kDay, "2024-05-24T00:00:00"},
      {"next sun", "next sun", kDay, "2024-05-26T00:00:00"},
      {"last friday", "last friday", kDay, "2024-05-10T00:00:00"},
      {"at 3pm", "at 3pm", kHour, "2024-05-15T15:00:00"},
      {"3 pm", "3 pm", kHour, "2024-05-15T15:00:00"},
      {"15:00", "15:00", kHour, "2024-05-15T15:00:00"},
      {"noon", "noon", kHour, "2024-05-15T12:00:00"},
      {"at midnight", "at midnight", kHour, "2024-05-16T00:00:00"},
      {"3:30pm", "3:30pm", kMinute, "2024-05-15T15:30:00"},
      {"15:30", "15:30", kMinute, "2024-05-15T15:30:00"},
      {"12am", "12am", kHour, "2024-05-16T00:00:00"},
      {"12pm", "12pm", kHour, "2024-05-15T12:00:00"},
      {"9 a.m.", "9 a.m.", kHour, "2024-05-16T09:00:00"},
      {"this week", "this week", kWeek, "2024-05-13T00:00:00"},
      {"next week", "next week", kWeek, "2024-05-20T00:00:00"},
      {"last week", "last week", kWeek, "2024-05-06T00:00:00"},
      {"this month", "this month", kMonth, "2024-05-01T00:00:00"},
      {"next month", "next month", kMonth, "2024-06-01T00:00:00"},
      {"last month", "last month", kMonth, "2024-04-01T00:00:00"},
      {"this quarter", "this quarter", kQuarter, "2024-04-01T00:00:00"},
      {"next quarter", "next quarter", kQuarter, "2024-07-01T00:00:00"},
      {"last quarter", "last quarter", kQuarter, "2024-01-01T00:00:00"},
      {"this year", "this year", kYear, "2024-01-01T00:00:00"},
      {"next year", "next year", kYear, "2025-01-01T00:00:00"},
      {"last year", "last year", kYear, "2023-01-01T00:00:00"},
      {"in 5 minutes", "in 5 minutes", kMinute, "2024-05-15T09:35:00"},
      {"in 2 hours", "in 2 hours", kHour, "2024-05-15T11:30:00"},
      {"in 3 days", "in 3 days", kDay, "2024-05-18T00:00:00"},
      {"in 2 weeks", "in 2 weeks", kDay, "2024-05-29T00:00:00"},
      {"in 1 month", "in 1 month", kDay, "2024-06-15T00:00:00"},
      {"in 2 years", "in 2 years", kDay, "2026-05-15T00:00:00"},
      {"3 days ago", "3 days ago", kDay, "2024-05-12T00:00:00"},
      {"2 weeks ago", "2 weeks ago", kDay, "2024-05-01T00:00:00"},
      {"an hour ago", "an hour ago", kHour, "2024-05-15T08:30:00"},
      {"in three months", "in three months", kDay, "2024-08-15T00:00:00"},
      {"30 secs from now", "30 secs from now", kSecond, "2024-05-15T09:30:30"},
      {"May 5", "May 5", kDay, "2025-05-05T00:00:00"},
      {"5 May 2024", "5 May 2024", kDay, "2024-05-05T00:00:00"},
      {"May 5th, 2025", "May 5th, 2025", kDay, "2025-05-05T00:00:00"},
      {"the 5th of june", "the 5th of june", kDay, "2024-06-05T00:00:00"},
      {"2024-05-01", "2024-05-01", kDay, "2024-05-01T00:00:00"},
      // Said in Berlin: a date in figures is read day first there.
      {"5/1", "5/1", kDay, "2025-01-05T00:00:00"},
      {"12/25/2024", "12/25/2024", kDay, "2024-12-25T00:00:00"},
      {"tomorrow at 3pm", "tomorrow at 3pm", kHour, "2024-05-16T15:00:00"},
      {"next friday at 9:30", "next friday at 9:30", kMinute, "2024-05-24T09:30:00"},
      {"tomorrow at midnight", "tomorrow at midnight", kHour, "2024-05-17T00:00:00"},
      {"3pm tomorrow", "3pm tomorrow", kHour, "2024-05-16T15:00:00"},
      {"9am on friday", "9am on friday", kHour, "2024-05-17T09:00:00"},
      {"please call me tomorrow at 3pm thanks", "tomorrow at 3pm", kHour, "2024-05-16T15:00:00"},
  };
  check_rows(rows, ParserLocale::kEnglish);
}

// An hour with no part of the day is taken on the twelve-hour clock at its next turn after 09:30:
// 三点 is 15:00, 九点一刻 has just passed and becomes 21:15, and 十点十五分 is still 10:15 this morning. A
// part of the day fixes the half: 早上七点 has passed, so it moves to the 16th.
TEST(NaturalLanguageParser, SimplifiedChinese) {
  // Rows worth keeping when rules change: 晚上十二点 is the midnight that ends the day, so it falls on
  // the 16th, and 中午一点 is 13:00. 周二十点 could split as 周 and 二十点 but must be Tuesday at ten. 15号
  // said on the 15th is today, unlike a weekday, which skips today. 半小时后 has minute grain although
  // its unit is the hour.
  static const Row rows[] = {
      {"现在", "现在", kSecond, "2024-05-15T09:30:00"},
      {"此刻", "此刻", kSecond, "2024-05-15T09:30:00"},
      {"现在几点", "现在", kSecond, "2024-05-15T09:30:00"},
      {"今天", "今天", kDay, "2024-05-15T00:00:00"},
      {"明天", "明天", kDay, "2024-05-16T00:00:00"},
      {"后天", "后天", kDay, "2024-05-17T00:00:00"},
      {"大后天", "大后天", kDay, "2024-05-18T00:00:00"},
      {"昨天", "昨天", kDay, "2024-05-14T00:00:00"},
      {"前天", "前天", kDay, "2024-05-13T00:00:00"},
      {"大前天", "大前天", kDay, "2024-05-12T00:00:00"},
      {"周五", "周五", kDay, "2024-05-17T00:00:00"},
      {"星期五", "星期五", kDay, "2024-05-17T00:00:00"},
      {"礼拜五", "礼拜五", kDay, "2024-05-17T00:00:00"},
      {"周三", "周三", kDay, "2024-05-22T00:00:00"},
      {"周日", "周日", kDay, "2024-05-19T00:00:00"},
      {"星期天", "星期天", kDay, "2024-05-19T00:00:00"},
      {"这周五", "这周五", kDay, "2024-05-17T00:00:00"},
      {"本周一", "本周一", kDay, "2024-05-13T00:00:00"},
      {"下周五", "下周五", kDay, "2024-05-24T00:00:00"},
      {"上周五", "上周五", kDay, "2024-05-10T00:00:00"},
      {"下星期一", "下星期一", kDay, "2024-05-20T00:00:00"},
      {"这个星期天", "这个星期天", kDay, "2024-05-19T00:00:00"},
      {"上个礼拜二", "上个礼拜二", kDay, "2024-05-07T00:00:00"},
      {"三点", "三点", kHour, "2024-05-15T15:00:00"},
      {"3点钟", "3点钟", kHour, "2024-05-15T15:00:00"},
      {"下午三点", "下午三点", kHour, "2024-05-15T15:00:00"},
      {"晚上8点", "晚上8点", kHour, "2024-05-15T20:00:00"},
      {"上午10点", "上午10点", kHour, "2024-05-15T10:00:00"},
      {"早上七点", "早上七点", kHour, "2024-05-16T07:00:00"},
      {"凌晨两点", "凌晨两点", kHour, "2024-05-16T02:00:00"},
      {"中午12点", "中午12点", kHour, "2024-05-15T12:00:00"},
      {"中午一点", "中午一点", kHour, "2024-05-15T13:00:00"},
      {"中午", "中午", kHour, "2024-05-15T12:00:00"},
      {"晚上十二点", "晚上十二点", kHour, "2024-05-16T00:00:00"},
      {"晚上12点半", "晚上12点半", kMinute, "2024-05-16T00:30:00"},
      {"凌晨12点半", "凌晨12点半", kMinute, "2024-05-16T00:30:00"},
      {"下午15点", "下午15点", kHour, "2024-05-15T15:00:00"},
      {"三点半", "三点半", kMinute, "2024-05-15T15:30:00"},
      {"十点十五分", "十点十五分", kMinute, "2024-05-15T10:15:00"},
      {"下午3:30", "下午3:30", kMinute, "2024-05-15T15:30:00"},
      {"15:30", "15:30", kMinute, "2024-05-15T15:30:00"},
      {"九点一刻", "九点一刻", kMinute, "2024-05-15T21:15:00"},
      {"8点零5分", "8点零5分", kMinute, "2024-05-15T20:05:00"},
      {"三点二十", "三点二十", kMinute, "2024-05-15T15:20:00"},
      {"14时30分", "14时30分", kMinute, "2024-05-15T14:30:00"},
      {"这周", "这周", kWeek, "2024-05-13T00:00:00"},
      {"本周", "本周", kWeek, "2024-05-13T00:00:00"},
      {"下周", "下周", kWeek, "2024-05-20T00:00:00"},
      {"上周", "上周", kWeek, "2024-05-06T00:00:00"},
      {"下个星期", "下个星期", kWeek, "2024-05-20T00:00:00"},
      {"这个月", "这个月", kMonth, "2024-05-01T00:00:00"},
      {"本月", "本月", kMonth, "2024-05-01T00:00:00"},
      {"下个月", "下个月", kMonth, "2024-06-01T00:00:00"},
      {"上个月", "上个月", kMonth, "2024-04-01T00:00:00"},
      {"本季度", "本季度", kQuarter, "2024-04-01T00:00:00"},
      {"今年", "今年", kYear, "2024-01-01T00:00:00"},
      {"明年", "明年", kYear, "2025-01-01T00:00:00"},
      {"去年", "去年", kYear, "2023-01-01T00:00:00"},
      {"后年", "后年", kYear, "2026-01-01T00:00:00"},
      {"5分钟后", "5分钟后", kMinute, "2024-05-15T09:35:00"},
      {"两小时后", "两小时后", kHour, "2024-05-15T11:30:00"},
      {"2个小时以前", "2个小时以前", kHour, "2024-05-15T07:30:00"},
      {"半小时后", "半小时后", kMinute, "2024-05-15T10:00:00"},
      {"10秒钟之后", "10秒钟之后", kSecond, "2024-05-15T09:30:10"},
      {"3天前", "3天前", kDay, "2024-05-12T00:00:00"},
      {"三天后", "三天后", kDay, "2024-05-18T00:00:00"},
      {"两周后", "两周后", kDay, "2024-05-29T00:00:00"},
      {"三个月前", "三个月前", kDay, "2024-02-15T00:00:00"},
      {"一年后", "一年后", kDay, "2025-05-15T00:00:00"},
      {"5月1日", "5月1日", kDay, "2025-05-01T00:00:00"},
      {"五月一号", "五月一号", kDay, "2025-05-01T00:00:00"},
      {"15号", "15号", kDay, "2024-05-15T00:00:00"},
      {"2024年12月25日", "2024年12月25日", kDay, "2024-12-25T00:00:00"},
      {"十二月二十五日", "十二月二十五日", kDay, "2024-12-25T00:00:00"},
      {"2024-06-01", "2024-06-01", kDay, "2024-06-01T00:00:00"},
      {"明天下午三点", "明天下午三点", kHour, "2024-05-16T15:00:00"},
      {"下周五上午10点", "下周五上午10点", kHour, "2024-05-24T10:00:00"},
      {"5月1日的晚上8点", "5月1日的晚上8点", kHour, "2025-05-01T20:00:00"},
      {"明天中午", "明天中午", kHour, "2024-05-16T12:00:00"},
      {"今晚八点", "今晚八点", kHour, "2024-05-15T20:00:00"},
      {"周二十点", "周二十点", kHour, "2024-05-21T10:00:00"},
      {"明天 下午 三点", "明天 下午 三点", kHour, "2024-05-16T15:00:00"},
      {"请明天下午三点给我打电话", "明天下午三点", kHour, "2024-05-16T15:00:00"},
  };
  check_rows(rows, ParserLocale::kChineseSimplified);
}

// Compares whole results instead of listing values again: the simplified side acts as the expected
// answer, so a rule that reads only one script shows up as a difference.
TEST(NaturalLanguageParser, TraditionalChineseMatchesItsSimplifiedTwin) {
  static const std::pair<const char*, const char*> twins[] = {
      {"現在", "现在"},
      {"現在幾點", "现在几点"},
      {"後天", "后天"},
      {"大後天", "大后天"},
      {"下週五", "下周五"},
      {"這週五", "这周五"},
      {"禮拜五", "礼拜五"},
      {"這個星期天", "这个星期天"},
      {"下個星期", "下个星期"},
      {"這個月", "这个月"},
      {"上個月", "上个月"},
      {"三點", "三点"},
      {"三點鐘", "三点钟"},
      {"下午三點半", "下午三点半"},
      {"十點十五分", "十点十五分"},
      {"兩小時後", "两小时后"},
      {"三個月前", "三个月前"},
      {"半個小時後", "半个小时后"},
      {"10秒鐘之後", "10秒钟之后"},
      {"兩個鐘頭後", "两个钟头后"},
      {"五月一號", "五月一号"},
      {"明天下午三點", "明天下午三点"},
      {"下週五上午10點", "下周五上午10点"},
      {"14時30分", "14时30分"},
      {"後年", "后年"},
      {"下個季度", "下个季度"},
  };
  for (const auto& [traditional, simplified] : twins) {
    auto t = parse(traditional, ParserLocale::kChineseTraditional);
    auto s = parse(simplified, ParserLocale::kChineseSimplified);
    // Two empty results would compare equal, so a phrase that neither script can read would pass
    // without this check.
    ASSERT_FALSE(s.empty()) << simplified;
    EXPECT_TRUE(t == s) << traditional;
  }
}

// Spans are cut from the caller's own text, while matching can work on folded text. Offsets agree
// between the two only if each replacement takes as many bytes as what it replaces.
TEST(NaturalLanguageParser, TraditionalPairsKeepByteLengths) {
  // An empty table would let the loop below pass without checking a single pair.
  ASSERT_FALSE(nl::sentence::traditional_to_simplified().empty());
  for (const auto& [traditional, simplified] : nl::sentence::traditional_to_simplified()) {
    EXPECT_EQ(traditional.size(), simplified.size()) << traditional;
    EXPECT_NE(traditional, simplified);
  }
  // Folding lowers ASCII letters in both locales shown here, but turns 週 into 周 only for
  // Traditional Chinese. Under English the Chinese characters must come through unchanged.
  EXPECT_EQ(nl::sentence::fold("下週五 AT 3PM", ParserLocale::kChineseTraditional), "下周五 at 3pm");
  EXPECT_EQ(nl::sentence::fold("下週五 AT 3PM", ParserLocale::kEnglish), "下週五 at 3pm");
}

// Near misses that must give nothing at all, not even a shorter piece. "3 days" is a length with
// no direction, "may" is a verb here, and "2/30" fails both ways round: there is no month 30 and
// no 30 February. "12:30:45:10" and "5/1/2024/3" have one field too many, and their valid
// beginnings must not be picked out.
TEST(NaturalLanguageParser, BareNumbersAndNonExpressionsGiveNothing) {
  for (const char* text : {"3", "2024", "call 555 1234", "3 days", "may I come in", "15", "13pm", "25:00", "2/30",
                           "in days", "ago", "next", "2024-13-01", "12:30:45:10", "1.5/1", "5/1/2024/3", "3.5"}) {
    EXPECT_EQ(parse(text, ParserLocale::kEnglish).size(), 0u) << text;
  }
  // The same in Chinese: counts without a direction (三天), a direction without a count (月前),
  // questions (几点), and numbers out of range (32号, 25点).
  for (const char* text : {"十五", "3", "2024", "三个", "几点", "什么时候", "32号", "25点", "第三", "三天", "月前"}) {
    auto e = parse(text, ParserLocale::kChineseSimplified);
    EXPECT_EQ(e.size(), 0u) << text << " " << (e.empty() ? "" : std::string(e[0].text(text)));
  }
}

// Several expressions in one text stay apart and come back in reading order. The counts are
// asserted before indexing, since e[2] on a shorter vector is undefined.
TEST(NaturalLanguageParser, EntitiesInTextOrderWithoutOverlap) {
  std::string text = "tomorrow at 3pm, then next friday, then 5/1";
  auto e = parse(text, ParserLocale::kEnglish);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].text(text), "tomorrow at 3pm");
  EXPECT_EQ(e[1].text(text), "next friday");
  EXPECT_EQ(e[2].text(text), "5/1");
  // With no spaces, the boundaries must come from the words. 然后 contains 后, which means "later" in
  // 三天后, and here it must attach neither to the clock before it nor to the week after it.
  std::string chinese = "明天下午三点然后下周五";
  e = parse(chinese, ParserLocale::kChineseSimplified);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].text(chinese), "明天下午三点");
  EXPECT_EQ(e[1].text(chinese), "下周五");
}

// Month and year steps keep the day where it exists and otherwise fall back to the month's last:
// 31 January plus a month is 29 February 2024, and 29 February plus a year is 28 February 2025.
// Quarters cross the year both ways. Sunday the 19th still belongs to the week of the 13th, so
// "next monday" is the very next day.
TEST(NaturalLanguageParser, CalendarEdges) {
  // The large counts probe two limits. 9999 years gives year 12023, but 99999 years gives no
  // entity. 2147483647, the largest 32-bit signed integer, works as seconds and reaches back to
  // 1956. 2147483648 minutes would land only some 4,000 years ahead, inside the range accepted for
  // years, and is still refused, so there the count itself is what is too large.
  struct Case {
    const char* reference;
    const char* text;
    ParserLocale locale;
    const char* value;  // nullptr: no entity
  } cases[] = {
      {"2024-01-31T08:00:00", "in 1 month", ParserLocale::kEnglish, "2024-02-29T00:00:00"},
      {"2024-01-31T08:00:00", "一个月后", ParserLocale::kChineseSimplified, "2024-02-29T00:00:00"},
      {"2024-02-29T08:00:00", "in 1 year", ParserLocale::kEnglish, "2025-02-28T00:00:00"},
      {"2024-12-31T23:30:00", "in 2 hours", ParserLocale::kEnglish, "2025-01-01T01:30:00"},
      {"2024-12-31T23:30:00", "next month", ParserLocale::kEnglish, "2025-01-01T00:00:00"},
      {"2024-11-15T08:00:00", "next quarter", ParserLocale::kEnglish, "2025-01-01T00:00:00"},
      {"2024-01-10T08:00:00", "上个季度", ParserLocale::kChineseSimplified, "2023-10-01T00:00:00"},
      {"2024-05-19T08:00:00", "next monday", ParserLocale::kEnglish, "2024-05-20T00:00:00"},  // a Sunday
      {"2024-05-19T08:00:00", "this monday", ParserLocale::kEnglish, "2024-05-13T00:00:00"},
      {"2024-05-19T08:00:00", "下周日", ParserLocale::kChineseSimplified, "2024-05-26T00:00:00"},
      {"2024-05-15T09:30:00", "in 9999 years", ParserLocale::kEnglish, "12023-05-15T00:00:00"},
      {"2024-05-15T09:30:00", "in 99999 years", ParserLocale::kEnglish, nullptr},
      {"2024-05-15T09:30:00", "in 2147483647 days", ParserLocale::kEnglish, nullptr},
      {"2024-05-15T09:30:00", "in 2147483648 minutes", ParserLocale::kEnglish, nullptr},
      {"2024-05-15T09:30:00", "2147483647个月后", ParserLocale::kChineseSimplified, nullptr},
      {"2024-05-15T09:30:00", "2147483647秒前", ParserLocale::kChineseSimplified, "1956-04-27T06:15:53"},
      {"0000-01-01T00:30:00", "an hour ago", ParserLocale::kEnglish, "-0001-12-31T23:30:00"},
  };
  for (const auto& c : cases) {
    auto e = parse(c.text, c.locale, c.reference);
    // Handled before the comparison because a null pointer cannot be compared as a string. An
    // out-of-range count must leave no entity at all, not a wrapped or clamped date.
    if (c.value == nullptr) {
      EXPECT_TRUE(e.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(e.size(), 1u) << c.text;
    EXPECT_EQ(show(lead(e[0]).value), c.value) << c.reference << " " << c.text;
  }
}

// Every cut of every phrase, at any byte, mixed with noise: no crash, and
// every span inside the text on whole tokens in order.
TEST(NaturalLanguageParser, AnyInputIsSafe) {
  // Mixes scripts, full-width digits, unfinished tokens and a count at the integer limit.
  // "\xe4\xb8" is two bytes of a three-byte UTF-8 character, so broken encoding is present even
  // before any cutting.
  const std::string phrases[] = {"下週五上午10點",
                                 "明天下午三点半",
                                 "5月1日的晚上8点",
                                 "tomorrow at 3:30 p.m.",
                                 "May 5th, 2025",
                                 "in 2147483647 years",
                                 "二十四个月前",
                                 "12/25/2024 at noon",
                                 "２０２４年",
                                 "\xe4\xb8",
                                 "a.m",
                                 "3:",
                                 "十",
                                 "周"};
  // A fixed seed, with plain modulo instead of a library distribution, gives the same inputs on
  // every platform, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> inputs;
  for (const auto& p : phrases) {
    // Runs to p.size() inclusive, so the empty string is tried as both head and tail. Chinese
    // characters take three bytes each, so two cuts in three within them leave invalid UTF-8 on
    // both sides.
    for (std::size_t i = 0; i <= p.size(); ++i) {
      inputs.push_back(p.substr(0, i));
      inputs.push_back(p.substr(i));
    }
  }
  for (int n = 0; n < 300; ++n) {
    std::string s;
    for (int k = 0; k < 4; ++k) {
      const auto& p = phrases[rng() % std::size(phrases)];
      // The start may equal p.size(), which substr accepts and turns into an empty piece; one more
      // would throw. The "+ 1" here and in the length below also keeps each modulus above zero.
      std::size_t a = rng() % (p.size() + 1);
      s += p.substr(a, rng() % (p.size() - a + 1));
      if (rng() % 2) s += ' ';
    }
    inputs.push_back(s);
  }
  for (const auto& input : inputs) {
    for (auto locale : {ParserLocale::kEnglish, ParserLocale::kChineseSimplified, ParserLocale::kChineseTraditional}) {
      // Starts again at zero for each parse. Spans may touch, with one beginning where the last
      // ended, but they may not overlap, be empty or run past the input.
      std::size_t last = 0;
      for (const auto& e : parse(input, locale)) {
        EXPECT_LE(last, e.begin) << input;
        EXPECT_LT(e.begin, e.end) << input;
        EXPECT_LE(e.end, input.size()) << input;
        last = e.end;
      }
    }
  }
}

// Phrases whose anchors nest ("a day after a day after ...") and long runs of
// phrases parse without exhausting the stack, each entity on whole tokens.
TEST(NaturalLanguageParser, NestedAndLongInputsAreSafe) {
  // About 60,000 bytes in which each "after" waits for the anchor to its right. A parser that
  // recursed once per anchor would go 5,000 levels deep here.
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += "1 day after ";
  nested += "tomorrow";
  // Read two anchors deep at most, every reading is a fragment of the chain.
  EXPECT_TRUE(parse(nested, ParserLocale::kEnglish).empty());
  // Two anchors are still within the limit: tomorrow is the 16th, one day after is the 17th, and
  // one more is the 18th. The end and the value together show that the whole chain was read, not
  // just its tail.
  std::string shallow = "1 day after 1 day after tomorrow";
  auto e = parse(shallow, ParserLocale::kEnglish);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e.back().end, shallow.size());
  EXPECT_EQ(show(lead(e.back()).value), "2024-05-18T00:00:00");
  // A long run of one modifier instead of nested anchors. The "tomorrow morning" at the end would
  // be readable alone, but it must not be reported as a fragment of the run.
  std::string chain;
  for (int i = 0; i < 3000; ++i) chain += "early ";
  chain += "tomorrow morning";
  EXPECT_TRUE(parse(chain, ParserLocale::kEnglish).empty());
  // Each clause is a range from three to five and must count once, not as two clock times. Exactly
  // 2,000 entities also shows that a long text is neither cut short nor merged across the commas.
  std::string chinese;
  for (int i = 0; i < 2000; ++i) chinese += "明天下午三点到五点，";
  EXPECT_EQ(parse(chinese, ParserLocale::kChineseSimplified).size(), 2000u);
}

}  // namespace
}  // namespace vantorel::temporal
