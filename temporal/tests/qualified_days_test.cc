// What the words around a time decide: a holiday's name qualified by a day
// or a year ("christmas tomorrow", "the christmas sales last year"), the half
// of the day a part of the day of its clause gives a clock written without am
// or pm ("a dawn service, 5.15 start"), and Chinese "in N more minutes"
// (再十分钟). Each class is a loop generated from its parts, said in several
// regions, its opposite beside it.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <date/date.h>

#include "temporal/datetime.h"
#include "temporal/nl/place/holidays.h"
#include "temporal/nl/place/region.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"

namespace vantorel::temporal::qualified_days_test {
namespace {

namespace place = nl::place;
using tests::answer;

// A Sunday in March: far from most holidays, so that a day word and the
// holiday's own day differ.
constexpr const char* kSaid = "2027-03-14T10:00:00";
constexpr int kYear = 2027;

std::string resolve_in(std::string_view text, const std::string& zone, const std::string& at = kSaid) {
  auto reference = fixed_offset_datetime(zone, at);
  EXPECT_TRUE(reference.has_value()) << zone;
  if (!reference) return "no reference";
  return answer(resolve_temporal(text, *reference, zone, TemporalLanguage::Unknown));
}

std::string show(date::local_days d) { return format_date(LocalDateTime(d)); }

constexpr const char* kZones[] = {"Australia/Sydney", "Europe/London", "America/New_York", "America/Toronto"};

// Every holiday name the place room knows, qualified by a day word before or
// after it (a few words between) or by a year word: the day word names the
// day, the year word the holiday in that year, in the region's own reckoning.
// Beside it: the holiday alone is its own day, never the 1st of January, and
// the year word alone names the year.
TEST(QualifiedHoliday, ADayWordOrAYearWordDecides) {
  int phrases = 0, wrong = 0;
  auto expect = [&](const std::string& text, const std::string& zone, const std::string& want) {
    const std::string got = resolve_in(text, zone);
    EXPECT_EQ(got, want) << zone << " \"" << text << "\"";
    ++phrases;
    wrong += got != want;
  };
  for (const char* zone : kZones) {
    const place::Region region = place::region_of_zone(zone);
    const std::string tomorrow = resolve_in("tomorrow", zone);
    const std::string monday = resolve_in("monday", zone);
    for (const place::HolidayName& h : place::english_holidays()) {
      const std::string name(h.words);
      // A day word after it, with the words of the sentence between, and
      // before it as a possessive.
      for (const char* between : {"", " sales", " at the club", " is", " party at my sister's"}) {
        expect(name + between + " tomorrow", zone, tomorrow);
      }
      // A weekday said of it: its own day where it falls on that weekday.
      const std::string alone = resolve_in(name, zone);
      const bool on_monday =
          alone.size() >= 10 &&
          date::weekday(date::local_days(date::year(std::stoi(alone.substr(0, 4))) /
                                         static_cast<unsigned>(std::stoi(alone.substr(5, 2))) /
                                         static_cast<unsigned>(std::stoi(alone.substr(8, 2))))) == date::Monday;
      expect(name + " is on monday", zone, on_monday ? alone.substr(0, 10) : monday);
      expect("tomorrow's " + name, zone, tomorrow);
      // A year word: the holiday in that year.
      for (const auto& [before, after, year] : {std::tuple{"", " this year", kYear},
                                                {"last year's ", "", kYear - 1},
                                                {"the ", " sales last year", kYear - 1},
                                                {"", " next year", kYear + 1},
                                                {"", " at my sister's this year", kYear},
                                                {"next year's ", "", kYear + 1}}) {
        auto day = place::holiday_in_year(h.holiday, year, region);
        if (!day) continue;
        expect(std::string(before) + name + after, zone, show(*day));
      }
      // The opposite: the holiday alone is one of its own days.
      bool its_own = false;
      for (int y = kYear - 1; y <= kYear + 1; ++y) {
        if (auto d = place::holiday_in_year(h.holiday, y, region)) its_own = its_own || alone == show(*d);
      }
      EXPECT_TRUE(its_own || alone == "unmatched") << zone << " \"" << name << "\" gave " << alone;
    }
    EXPECT_EQ(resolve_in("last year", zone), "2026-01-01") << zone;
    EXPECT_EQ(resolve_in("this year", zone), "2027-01-01") << zone;
  }
  std::printf("qualified holidays: %d phrases, %d wrong\n", phrases, wrong);
}

// A region's own short name for a day it keeps is that day where it is said,
// and no day elsewhere (fixtures/place/holidays.tsv holds the libraries'
// days of the others).
TEST(QualifiedHoliday, ARegionsShortNameIsReadWhereItIsSaid) {
  EXPECT_EQ(resolve_in("hogmanay", "Europe/London"), "2027-12-31");
  EXPECT_EQ(resolve_in("hogmanay", "America/New_York"), "unmatched");
  EXPECT_EQ(resolve_in("cup day", "Australia/Melbourne"), "2027-11-02");
  EXPECT_EQ(resolve_in("cup day", "Australia/Sydney"), "2027-11-02");
  EXPECT_EQ(resolve_in("cup day", "Europe/London"), "unmatched");
  EXPECT_EQ(resolve_in("turkey day", "America/Toronto"), "2027-10-11");
  EXPECT_EQ(resolve_in("turkey day", "America/Chicago"), "2027-11-25");
  EXPECT_EQ(resolve_in("family day", "America/Toronto"), "2028-02-21");
  EXPECT_EQ(resolve_in("family day", "Australia/Sydney"), "unmatched");
  EXPECT_EQ(resolve_in("cup day tomorrow", "Australia/Melbourne"), "2027-03-15");
  EXPECT_EQ(resolve_in("婦幼節", "Asia/Taipei"), "2027-04-04");
  EXPECT_EQ(resolve_in("孔子誕辰紀念日", "Asia/Taipei"), "2027-09-28");
  EXPECT_EQ(resolve_in("妇幼节", "Asia/Shanghai"), "unmatched");
}

// A clock without am or pm takes its half of the day from a part of the day
// its clause says, a clause of the clock and "start" going with the one
// before; dawn and the early morning keep an hour before 6 in the morning.
// Beside: no part of the day, or "Dawn" as a name, leaves the dial as before.
TEST(ClockDial, APartOfTheDayOfItsClauseChoosesTheHalf) {
  int phrases = 0;
  for (const char* zone : {"Australia/Sydney", "Europe/London"}) {
    // Said at 10:00: the next 5:15 on the dial is 17:15 today.
    const std::string dial = resolve_in("5:15pm", zone);
    const std::string small_hours = resolve_in("5:15am tomorrow", zone);
    const std::string evening = resolve_in("7:30pm", zone);
    for (const char* clock : {"5.15", "5:15"}) {
      const std::string c = clock;
      for (const char* part : {"a dawn service", "at dawn", "the dawn walk", "at sunrise", "daybreak yoga",
                               "early morning swim", "an early morning run"}) {
        const std::string p = part;
        for (const std::string& text : {p + ", " + c + " start", p + " at " + c, p + ", " + c}) {
          EXPECT_EQ(resolve_in(text, zone), small_hours) << zone << " \"" << text << "\"";
          ++phrases;
        }
      }
      for (const char* part : {"the service", "the walk", "call Dawn", "ask dawn"}) {
        const std::string p = part;
        for (const std::string& text : {p + ", " + c + " start", p + " at " + c}) {
          EXPECT_EQ(resolve_in(text, zone), dial) << zone << " \"" << text << "\"";
          ++phrases;
        }
      }
    }
    for (const char* clock : {"7.30", "7:30"}) {
      const std::string c = clock;
      for (const char* part : {"dinner", "drinks", "the party", "an evening walk"}) {
        const std::string p = part;
        for (const std::string& text : {p + ", " + c + " start", p + " at " + c, p + ", " + c + " kick-off"}) {
          EXPECT_EQ(resolve_in(text, zone), evening) << zone << " \"" << text << "\"";
          ++phrases;
        }
      }
    }
  }
  std::printf("clock dial: %d phrases\n", phrases);
}

// A meal at a place named by a possessive, its day, then its clock with or
// without a comma between: that day at that clock, in the meal's half of the
// day. Beside: a count after the comma leaves the day alone.
TEST(MealAtAPlace, ItsDayAndItsClockAfterAComma) {
  int phrases = 0;
  for (const char* zone : {"America/New_York", "Australia/Sydney"}) {
    for (const auto& [meal, clock, want_clock] : {std::tuple{"dinner", "7", "7pm"},
                                                  {"dinner", "7pm", "7pm"},
                                                  {"lunch", "1", "1pm"},
                                                  {"lunch", "12:30", "12:30pm"}}) {
      for (const char* place : {"at dad's", "at jo's", "at mum's", "at the club", "with sarah"}) {
        for (const char* day : {"on the 9th", "on friday", "tomorrow"}) {
          const std::string want = resolve_in(std::string(day) + " at " + want_clock, zone);
          for (const char* between : {", ", " at "}) {
            const std::string text = std::string(meal) + " " + place + " " + day + between + clock;
            EXPECT_EQ(resolve_in(text, zone), want) << zone << " \"" << text << "\"";
            ++phrases;
          }
          const std::string counted = std::string(meal) + " " + place + " " + day + ", 2 people";
          EXPECT_EQ(resolve_in(counted, zone), resolve_in(day, zone)) << zone << " \"" << counted << "\"";
        }
      }
    }
  }
  std::printf("meal at a place: %d phrases\n", phrases);
}

// 再 with a span, or 还有 with one before an arrival (到), is that span from
// now; 再 with something else (再说, 再一次) and a span one still has is no time.
TEST(ChineseMoreMinutes, ASpanAfterZaiIsFromNow) {
  const std::string zone = "Asia/Shanghai";
  int phrases = 0;
  for (const auto& [count, n] : {std::pair{"五", 5}, {"十", 10}, {"5", 5}, {"15", 15}}) {
    for (const auto& [unit, minutes] : {std::pair{"分钟", 1}, {"分鐘", 1}, {"小时", 60}, {"小時", 60}}) {
      const int total = n * minutes;
      const std::string want = resolve_in("in " + std::to_string(total) + " minutes", zone);
      for (const char* before : {"再", "大概再", "再等"}) {
        for (const char* after : {"", "到", "就到", "吧"}) {
          const std::string text = std::string(before) + count + unit + after;
          EXPECT_EQ(resolve_in(text, zone), want) << text;
          ++phrases;
        }
      }
      // What is left before an arrival; beside it, what one still has.
      for (const char* before : {"还有", "外卖还有", "还要"}) {
        for (const char* after : {"到", "就到", "左右到"}) {
          const std::string text = std::string(before) + count + unit + after;
          EXPECT_EQ(resolve_in(text, zone), want) << text;
          ++phrases;
        }
      }
      const std::string still = std::string("我还有") + count + unit + "的工作";
      EXPECT_EQ(resolve_in(still, zone), "unmatched") << still;
    }
  }
  EXPECT_EQ(resolve_in("再半个小时就到", zone), resolve_in("in 30 minutes", zone));
  for (const char* text : {"再说吧", "再一次", "再来一个", "我再想想"}) {
    EXPECT_EQ(resolve_in(text, zone), "unmatched") << text;
  }
  std::printf("more minutes: %d phrases\n", phrases);
}

}  // namespace
}  // namespace vantorel::temporal::qualified_days_test
