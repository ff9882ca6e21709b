// What looks back looks back, and a word that changes an expression is never
// dropped. Every reader of a time named without saying which one (weekdays,
// months, seasons, holidays, the weekend, clock times, parts of the day) is
// asked, in every form of both languages that looks back, against a
// reference just before and just after the time it names, and beside it the
// same phrase alone, which names the coming one. Then the words that change
// a phrase: a period a weekday is counted in, a holiday's weekend, a
// negation and another time offered as a choice, each beside ordinary words
// that change nothing. Their held-back chat set,
// fixtures/chat_phrases_back_not_or.tsv, is read with the others in
// examples_test.cc.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "temporal/datetime.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"

namespace vantorel::temporal {
namespace {
// Named apart: the test files are built together.
namespace looking_back_test {

using date::days;
using date::local_days;

constexpr const char* kZone = "Asia/Shanghai";

std::string day_text(local_days d) { return format_date(LocalDateTime(d)); }

// The reference `minutes` minutes into day `d`.
FixedOffsetDateTime reference_at(local_days d, int minutes) {
  const LocalDateTime at = LocalDateTime(d) + std::chrono::minutes(minutes);
  auto reference = fixed_offset_datetime(kZone, format_date(at) + "T" + format_time(at) + ":00");
  EXPECT_TRUE(reference.has_value()) << format_date(at);
  return *reference;
}

using tests::answer;

std::string resolve_at(const std::string& text, const FixedOffsetDateTime& reference) {
  return answer(resolve_temporal(text, reference, kZone, TemporalLanguage::Unknown));
}

// The forms of each language that look back, around the phrase X.
std::vector<std::string> looking_back_forms(const std::string& x, bool chinese) {
  if (chinese) return {x + "以来", "自从" + x, "自" + x + "以来", "自从" + x + "以来"};
  return {"since " + x, "ever since " + x, "haven't heard from him since " + x};
}

// A time a reader names: the phrase, and the occurrence it names that
// starts on or nearest after `day` (its date, with its time when it has
// one) for the reference days around it.
struct Named {
  std::string phrase;
  bool chinese = false;
  // The occurrence on or after `from` as the answer reads it; with a time
  // of day, `minutes` is when in the day it starts.
  std::function<local_days(local_days from)> next_on_or_after;
  int minutes = -1;  // -1: a date
};

// What the phrase alone names just after an occurrence has begun: the next
// one (a weekday, a holiday, a clock time), or the one under way (a month,
// a season, the weekend; a part of the day alone is always today's).
enum class Alone : std::uint8_t { kNext, kUnderWay };

// Checks a named time against references just before and just after one
// of its occurrences: looking back gives the last one begun, alone the
// coming one.
void check_named(const Named& n, local_days around, Alone alone) {
  const local_days day = n.next_on_or_after(around);
  auto show = [&](local_days d) {
    if (n.minutes < 0) return day_text(d);
    const LocalDateTime at = LocalDateTime(d) + std::chrono::minutes(n.minutes);
    return format_date(at) + " " + format_time(at);
  };
  // For a date, the days before and after it at noon; for a time of day,
  // a minute before and after it.
  const FixedOffsetDateTime before =
      n.minutes < 0 ? reference_at(day - days(1), 12 * 60) : reference_at(day, n.minutes - 1);
  const FixedOffsetDateTime after =
      n.minutes < 0 ? reference_at(day + days(1), 12 * 60) : reference_at(day, n.minutes + 1);
  // Just before, the last one is the one before `day`.
  local_days previous = n.next_on_or_after(day - days(400));
  for (local_days d = previous; d < day; d = n.next_on_or_after(d + days(1))) previous = d;
  for (const std::string& text : looking_back_forms(n.phrase, n.chinese)) {
    EXPECT_EQ(resolve_at(text, before), show(previous)) << "\"" << text << "\" just before " << show(day);
    EXPECT_EQ(resolve_at(text, after), show(day)) << "\"" << text << "\" just after " << show(day);
  }
  EXPECT_EQ(resolve_at(n.phrase, before), show(day)) << "\"" << n.phrase << "\" just before " << show(day);
  const local_days coming = alone == Alone::kNext ? n.next_on_or_after(day + days(1)) : day;
  EXPECT_EQ(resolve_at(n.phrase, after), show(coming)) << "\"" << n.phrase << "\" just after " << show(day);
}

// The first day on or after `from` that is `weekday` (0 Sunday).
local_days weekday_from(local_days from, unsigned weekday) { return nl::weekday_on_or_after(from, weekday); }

// The first day on or after `from` that is the first of month `month`, or
// of the first month of `season` (0 spring .. 3 winter).
local_days month_from(local_days from, unsigned month) {
  for (int step = 0;; ++step) {
    const date::year_month ym = date::year_month_day(from).year() / date::month(month) + date::years(step);
    const local_days d = local_days(ym / 1);
    if (d >= from) return d;
  }
}

local_days holiday_from(local_days from, nl::Holiday holiday) {
  for (int year = nl::year_of(from);; ++year) {
    auto d = nl::holiday_in_year(holiday, year);
    if (d && *d >= from) return *d;
  }
}

const local_days kAround = local_days(date::year(2026) / 12 / 16);

// "last" and a weekday is the one just gone, within the seven days before
// the day it is said, on every day of a week; "next" is another matter.
TEST(LookingBack, LastAndAWeekdayIsTheOneJustGone) {
  for (int offset = 0; offset < 7; ++offset) {
    const local_days said = kAround + days(offset);
    for (const auto& [name, weekday] : nl::english::kWeekdays) {
      const local_days want = weekday_from(said - days(7), weekday);
      EXPECT_EQ(resolve_at("last " + std::string(name), reference_at(said, 12 * 60)), day_text(want))
          << "\"last " << name << "\" said " << day_text(said);
    }
  }
}

// "since the spring" looks back as "since spring" does; "the spring" alone
// is the coming one.
TEST(LookingBack, SinceTheSeasonIsTheLastOne) {
  const FixedOffsetDateTime said = reference_at(kAround, 10 * 60);
  for (const char* season : {"spring", "summer", "fall", "autumn", "winter"}) {
    const std::string s = season;
    const std::string back = resolve_at("since " + s, said);
    EXPECT_LT(back, "2026-12-17") << s;
    for (const std::string& text : {"since the " + s, "we haven't talked since the " + s}) {
      EXPECT_EQ(resolve_at(text, said), back) << text;
    }
    EXPECT_EQ(resolve_at("the " + s, said), resolve_at(s, said)) << s;
  }
}

TEST(LookingBack, EveryWeekdayOfBothLanguages) {
  for (const auto& [name, weekday] : nl::english::kWeekdays) {
    const unsigned wd = weekday;
    check_named({std::string(name), false, [wd](local_days f) { return weekday_from(f, wd); }}, kAround, Alone::kNext);
  }
  static constexpr std::pair<std::string_view, unsigned> kChineseDays[] = {{"一", 1}, {"二", 2}, {"三", 3}, {"四", 4},
                                                                           {"五", 5}, {"六", 6}, {"日", 0}, {"天", 0}};
  for (std::string_view prefix : {"周", "星期", "礼拜", "週", "禮拜"}) {
    for (const auto& [c, weekday] : kChineseDays) {
      const unsigned wd = weekday;
      check_named({std::string(prefix) + std::string(c), true, [wd](local_days f) { return weekday_from(f, wd); }},
                  kAround, Alone::kNext);
    }
  }
  // On the day itself, looking back names that day; alone, the next week's.
  const FixedOffsetDateTime wednesday = reference_at(kAround, 10 * 60);
  EXPECT_EQ(resolve_at("since wednesday", wednesday), "2026-12-16");
  EXPECT_EQ(resolve_at("周三以来", wednesday), "2026-12-16");
  EXPECT_EQ(resolve_at("wednesday", wednesday), "2026-12-23");
}

TEST(LookingBack, EveryMonthAndSeasonOfBothLanguages) {
  for (const auto& [name, month] : nl::english::kMonths) {
    if (name == "may") continue;  // a verb alone, read only with a day
    const unsigned m = month;
    for (int k = 0; k < 12; k += 5) {
      check_named({std::string(name), false, [m](local_days f) { return month_from(f, m); }}, kAround + days(31 * k),
                  Alone::kUnderWay);
    }
  }
  static constexpr std::string_view kNumerals[] = {"一", "二", "三", "四", "五",   "六",
                                                   "七", "八", "九", "十", "十一", "十二"};
  for (unsigned m = 1; m <= 12; ++m) {
    for (const std::string& name : {std::string(kNumerals[m - 1]) + "月", std::to_string(m) + "月"}) {
      check_named({name, true, [m](local_days f) { return month_from(f, m); }}, kAround, Alone::kUnderWay);
    }
  }
  // A season starts with its first month; winter is named by its December.
  static constexpr std::pair<std::string_view, unsigned> kSeasons[] = {
      {"spring", 3}, {"summer", 6}, {"autumn", 9}, {"fall", 9}, {"winter", 12}, {"春天", 3}, {"春季", 3},
      {"夏天", 6},   {"夏季", 6},   {"秋天", 9},   {"秋季", 9}, {"冬天", 12},   {"冬季", 12}};
  for (const auto& [name, first_month] : kSeasons) {
    const unsigned m = first_month;
    const bool chinese = static_cast<unsigned char>(name[0]) >= 0x80;
    for (int k = 0; k < 12; k += 3) {
      check_named({std::string(name), chinese, [m](local_days f) { return month_from(f, m); }}, kAround + days(31 * k),
                  Alone::kUnderWay);
    }
  }
}

TEST(LookingBack, EveryHolidayByEveryNameOfBothLanguages) {
  for (bool chinese : {false, true}) {
    for (const auto& [name, holiday] :
         chinese ? nl::chinese::chinese_holiday_names() : nl::english::english_holiday_names()) {
      const nl::Holiday h = holiday;
      check_named({std::string(name), chinese, [h](local_days f) { return holiday_from(f, h); }}, kAround,
                  Alone::kNext);
    }
  }
  // The issue's own: said the day after Christmas.
  const FixedOffsetDateTime boxing_day = reference_at(local_days(date::year(2024) / 12 / 26), 10 * 60);
  EXPECT_EQ(resolve_at("since christmas", boxing_day), "2024-12-25");
  EXPECT_EQ(resolve_at("圣诞节以来", boxing_day), "2024-12-25");
  EXPECT_EQ(resolve_at("christmas", boxing_day), "2025-12-25");
}

TEST(LookingBack, TheWeekendClockTimesAndPartsOfTheDay) {
  auto saturday = [](local_days f) { return weekday_from(f, 6); };
  for (const auto& [phrase, chinese] : {std::pair{"the weekend", false}, {"weekend", false}, {"周末", true}}) {
    check_named({phrase, chinese, saturday}, kAround, Alone::kUnderWay);
    check_named({phrase, chinese, saturday}, kAround + days(3), Alone::kUnderWay);
  }
  auto every_day = [](local_days f) { return f; };
  static constexpr std::pair<const char*, int> kClocks[] = {
      {"9am", 9 * 60},     {"9:30 pm", 21 * 60 + 30},   {"21:15", 21 * 60 + 15}, {"noon", 12 * 60},
      {"早上9点", 9 * 60}, {"下午3点半", 15 * 60 + 30}, {"晚上八点", 20 * 60},   {"上午十点一刻", 10 * 60 + 15}};
  for (const auto& [phrase, minutes] : kClocks) {
    const bool chinese = static_cast<unsigned char>(phrase[0]) >= 0x80;
    check_named({phrase, chinese, every_day, minutes}, kAround, Alone::kNext);
  }
  // A part of the day alone is today's; looking back, yesterday's until
  // today's has begun.
  static constexpr std::pair<const char*, int> kParts[] = {
      {"the morning", 4 * 60}, {"the afternoon", 12 * 60}, {"the evening", 18 * 60}, {"lunch", 12 * 60},
      {"上午", 4 * 60},        {"下午", 12 * 60},          {"晚上", 18 * 60}};
  for (const auto& [phrase, minutes] : kParts) {
    const bool chinese = static_cast<unsigned char>(phrase[0]) >= 0x80;
    check_named({phrase, chinese, every_day, minutes}, kAround, Alone::kUnderWay);
  }
}

// Said Wednesday 2026-12-16 10:00, the issue's phrases and their opposites.
TEST(LookingBack, TheIssuesPhrasesAndTheirOpposites) {
  const FixedOffsetDateTime reference = reference_at(kAround, 10 * 60);
  static constexpr std::pair<const char*, const char*> kCases[] = {
      {"since march", "2026-03-01"},
      {"since monday", "2026-12-14"},
      {"haven't heard from him since monday", "2026-12-14"},
      {"down since 9am", "2026-12-16 09:00"},
      {"since new year's day", "2026-01-01"},
      {"since the weekend", "2026-12-12"},
      {"since thanksgiving", "2026-11-26"},
      {"3月以来", "2026-03-01"},
      {"自从三月以来", "2026-03-01"},
      {"周一以来", "2026-12-14"},
      {"自从周一", "2026-12-14"},
      {"早上9点以来", "2026-12-16 09:00"},
      // composed readers look back through their parts
      {"since friday night", "2026-12-11 18:00"},
      {"since the first monday of october", "2026-10-05"},
      {"since thanksgiving weekend", "2026-11-26"},
      {"周五晚上以来", "2026-12-11 18:00"},
      {"自從週一以來", "2026-12-14"},
      {"since tuesday the 8th", "2026-12-08"},
      // said with which one, they stay as said
      {"since last christmas", "2025-12-25"},
      {"since this morning", "2026-12-16 04:00"},
      {"since next monday", "2026-12-21"},
      // the opposites: the coming one, ranges keep the coming week
      {"dinner friday", "2026-12-18"},
      {"call mom friday at 3", "2026-12-18 15:00"},
      {"from monday", "2026-12-21"},
      {"starting monday", "2026-12-21"},
      {"monday to friday", "2026-12-21"},
      {"从周一开始", "2026-12-21"},
      {"周一到周五", "2026-12-21"},
      {"in march", "2027-03-01"},
      {"christmas", "2026-12-25"},
      {"tuesday the 8th", "2027-06-08"},
  };
  for (const auto& [text, want] : kCases) EXPECT_EQ(resolve_at(text, reference), want) << text;
}

// A period a weekday or a day is counted in is read with it, in both
// languages; what the grammar cannot read with it answers nothing, never
// the part it can.
TEST(ChangingWords, APeriodADayIsCountedInIsReadWithIt) {
  const FixedOffsetDateTime reference = reference_at(kAround, 10 * 60);
  static constexpr std::pair<const char*, const char*> kCases[] = {
      {"last friday of the year", "2026-12-25"},
      {"the first friday of the year", "2026-01-02"},
      {"the first monday of next year", "2027-01-04"},
      {"the last friday of 2027", "2027-12-31"},
      {"the first monday in 2027", "2027-01-04"},
      {"the last monday of the quarter", "2026-12-28"},
      {"the first tuesday of next quarter", "2027-01-05"},
      {"the second last friday of the year", "2026-12-18"},
      {"the last friday of the month", "2026-12-25"},
      {"the first tuesday of october", "2027-10-05"},
      {"今年最后一个周五", "2026-12-25"},
      {"明年第一个周一", "2027-01-04"},
      {"2027年第一个周一", "2027-01-04"},
      {"本季度最后一个周一", "2026-12-28"},
      {"下季度第一个周一", "2027-01-04"},
      {"今年最后一天", "2026-12-31"},
      {"明年最后一天", "2027-12-31"},
      {"今年最後一個週五", "2026-12-25"},
      {"下个月最后一个周五", "2027-01-29"},
      // the opposites: the weekday alone, last week's
      {"last friday", "2026-12-11"},
      {"friday of next week", "2026-12-25"},
      // a year with 星期 is left to the resolver's own rule, which does not
      // compute years
      {"今年最后一个星期五", "unmatched"},
      // what is not read with the time answers nothing
      {"last friday of q1", "unmatched"},
      {"the last weekday of the month", "unmatched"},
      {"the last business day of the month", "unmatched"},
      {"最后一天", "unmatched"},
      {"活动最后一天", "unmatched"},
      {"thursday of thanksgiving week", "unmatched"},
      {"the last friday of every month", "unmatched"},
      {"the 1st of each month", "unmatched"},
      // ordinary words beside "of" leave it
      {"most of next week", "2026-12-21"},
      {"the rest of friday", "2026-12-18"},
      {"a lot of fun this weekend", "2026-12-19"},
      {"dinner friday of course", "2026-12-18"},
      {"最近三天", "2026-12-13"},
  };
  for (const auto& [text, want] : kCases) EXPECT_EQ(resolve_at(text, reference), want) << text;
}

// Every holiday of both grammars, by every name, with its weekend: the
// weekend with the day in it, never the reference's weekend nor the day.
TEST(ChangingWords, EveryHolidaysWeekendInBothLanguages) {
  const FixedOffsetDateTime reference = reference_at(kAround, 10 * 60);
  for (bool chinese : {false, true}) {
    for (const auto& [name, holiday] :
         chinese ? nl::chinese::chinese_holiday_names() : nl::english::english_holiday_names()) {
      const local_days day = holiday_from(kAround, holiday);
      auto weekend = nl::weekend_with(day);
      ASSERT_TRUE(weekend && weekend->start);
      const std::string want = day_text(nl::day_of(*weekend->start));
      const std::string text = chinese ? std::string(name) + "周末" : std::string(name) + " weekend";
      EXPECT_EQ(resolve_at(text, reference), want) << text;
    }
  }
  static constexpr std::pair<const char*, const char*> kCases[] = {
      {"new year's weekend", "2027-01-01"},
      {"new years weekend", "2027-01-01"},
      {"the new year weekend", "2027-01-01"},
      {"halloween weekend", "2027-10-30"},
      {"国庆节周末", "2027-10-01"},
      {"万圣节的周末", "2027-10-30"},
      {"明年情人节周末", "2027-02-13"},
      {"國慶節週末", "2027-10-01"},
      // the opposites: the weekend alone, and a holiday alone
      {"this weekend", "2026-12-19"},
      {"周末", "2026-12-19"},
      {"国庆节", "2027-10-01"},
      {"new year's day", "2027-01-01"},
  };
  for (const auto& [text, want] : kCases) EXPECT_EQ(resolve_at(text, reference), want) << text;
}

// A time said to be not meant, or offered with another as a choice, names
// no time; the same words in an ordinary sentence change nothing. Looped
// over every weekday name of the English table and every day word of the
// Chinese forms.
TEST(ChangingWords, NegationsAndChoicesAnswerNothingOrdinaryWordsLeaveTheTime) {
  const FixedOffsetDateTime reference = reference_at(kAround, 10 * 60);
  static constexpr std::string_view kNegated[] = {
      "not X",         "not on X",      "NOT X",          "except X",        "except for X", "excluding X",
      "other than X",  "any day but X", "anything but X", "every day but X", "never on X",   "any day except X",
      "anytime but X", "but not X",     "X works, not Y", "not Y",           "除了Z",        "除Z外",
      "除了Z以外都行", "除开Z",         "X is not good",  "can't do X"};
  static constexpr std::string_view kChoices[] = {"X or Y",
                                                  "X, or Y",
                                                  "either X or Y",
                                                  "meet me X or Y",
                                                  "X or next week",
                                                  "Z或周六",
                                                  "Z或者周六都行",
                                                  "Z还是周六？",
                                                  "要么Z要么周六",
                                                  "Z還是週六",
                                                  "this week or next",
                                                  "3 or 4pm",
                                                  "tomorrow or the day after"};
  static constexpr std::string_view kOrdinary[] = {"not sure if X works",
                                                   "can we meet X? not sure",
                                                   "sorry but X works",
                                                   "whether or not X works",
                                                   "X or so",
                                                   "no meetings on X",
                                                   "X or whenever",
                                                   "not until X",
                                                   "no later than X",
                                                   "或许Z",
                                                   "还是Z吧",
                                                   "Z还是下雨",
                                                   "是不是Z开会",
                                                   "要不Z吧",
                                                   "除非Z下雨",
                                                   "或許Z"};
  auto fill = [](std::string_view form, std::string_view x, std::string_view z) {
    std::string out;
    for (char c : form) {
      if (c == 'X') {
        out += x;
      } else if (c == 'Y') {
        out += "saturday";
      } else if (c == 'Z') {
        out += z;
      } else {
        out += c;
      }
    }
    return out;
  };
  int checked = 0;
  for (const auto& [name, weekday] : nl::english::kWeekdays) {
    if (weekday == 6) continue;  // saturday is the other choice
    // Short forms that are words of their own ("the sun") are a day only
    // where the phrase shows a date (day_words_test.cc), not in these.
    if (name == "sun" || name == "mon" || name == "wed") continue;
    static constexpr std::string_view kChinese[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
    const std::string_view z = kChinese[weekday];
    const std::string day = day_text(nl::weekday_after(kAround, weekday));
    for (auto form : kNegated) {
      if (form == "X works, not Y" || form == "not Y") continue;
      const std::string text = fill(form, name, z);
      EXPECT_EQ(resolve_at(text, reference), "unmatched") << text;
      ++checked;
    }
    for (auto form : kChoices) {
      const std::string text = fill(form, name, z);
      EXPECT_EQ(resolve_at(text, reference), "unmatched") << text;
      ++checked;
    }
    for (auto form : kOrdinary) {
      const std::string text = fill(form, name, z);
      EXPECT_EQ(resolve_at(text, reference), day) << text;
      ++checked;
    }
    // The time not negated is the answer.
    EXPECT_EQ(resolve_at(fill("X works, not Y", name, z), reference), day) << name;
  }
  // A bound negated keeps the time it bounds; an hour or two starts in an
  // hour; a choice after the time read is no choice of times.
  static constexpr std::pair<const char*, const char*> kCases[] = {
      {"not before 3pm", "2026-12-16 15:00"},    {"not later than friday", "2026-12-18"},
      {"in an hour or two", "2026-12-16 11:00"}, {"in an hour or so", "2026-12-16 11:00"},
      {"at 3 or 4", "2026-12-16 15:00"},         {"if not friday then saturday", "2026-12-19"},
  };
  for (const auto& [text, want] : kCases) EXPECT_EQ(resolve_at(text, reference), want) << text;
  EXPECT_GT(checked, 500);
}

}  // namespace looking_back_test
}  // namespace
}  // namespace vantorel::temporal
