// Numbers that count or rank something are no date: ordinals of everyday
// things, each beside the same ordinal with what makes it a date. The
// things are everyday nouns the rules hold no list of. The reference is
// Wednesday 2026-12-16 10:00 at America/New_York.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/tally.h"

namespace vantorel::temporal {
namespace {

using tests::answer;

TemporalResolution resolve_at_new_york(const std::string& text) {
  auto reference = fixed_offset_datetime("America/New_York", "2026-12-16T10:00:00");
  EXPECT_TRUE(reference.has_value());
  return resolve_temporal(text, *reference, "America/New_York", TemporalLanguage::Unknown);
}

std::string fill(std::string_view pattern, std::string_view a, std::string_view b = "") {
  std::string out(pattern);
  if (auto at = out.find("{1}"); at != std::string::npos) out.replace(at, 3, a);
  if (auto at = out.find("{2}"); at != std::string::npos) out.replace(at, 3, b);
  return out;
}

TEST(Numbers, AnOrdinalOfAThingIsNoDayAndTheSameOrdinalWithADateWordIs) {
  struct Ordinal {
    const char* text;
    const char* day;  // the day it names when it is one
  };
  constexpr Ordinal kOrdinals[] = {
      {"first", "2027-01-01"},     {"1st", "2027-01-01"},  {"second", "2027-01-02"}, {"2nd", "2027-01-02"},
      {"third", "2027-01-03"},     {"3rd", "2027-01-03"},  {"fifth", "2027-01-05"},  {"8th", "2027-01-08"},
      {"eighth", "2027-01-08"},    {"12th", "2027-01-12"}, {"21st", "2026-12-21"},   {"23rd", "2026-12-23"},
      {"thirtieth", "2026-12-30"},
  };
  constexpr const char* kThings[] = {"floor",  "place", "time",  "century", "grade",   "amendment", "cup",
                                     "round",  "try",   "draft", "edition", "chapter", "inning",    "pick",
                                     "season", "album", "child", "row",     "lap",     "goal",      "attempt"};
  // {1} the ordinal, {2} the thing.
  constexpr const char* kNoDay[] = {
      "it was the {1} {2}",
      "the {1} {2} was the best",
      "she got the {1} {2} right",
  };
  constexpr const char* kClockOnly[] = {
      "meet me on the {1} {2} at 3pm",
      "we're on the {1} {2}, come at 3pm",
  };
  tests::Tally tally;
  auto expect = [&](const std::string& phrase, const std::string& want) {
    tally.check(phrase, resolve_at_new_york(phrase), want);
  };
  for (const Ordinal& o : kOrdinals) {
    for (const char* thing : kThings) {
      for (const char* p : kNoDay) expect(fill(p, o.text, thing), "unmatched");
      for (const char* p : kClockOnly) expect(fill(p, o.text, thing), "2026-12-16 15:00");
    }
    // The opposites: a date word, a weekday or a clock beside it, or alone.
    const std::string day = o.day;
    for (const char* p : {"on the {1}", "due the {1}", "by the {1}", "until the {1}", "the {1}", "the {1}?"}) {
      expect(fill(p, o.text), day);
    }
    for (const char* p : {"the {1} at 3pm", "on the {1} at 3pm", "see you the {1} at 3pm"}) {
      expect(fill(p, o.text), day + " 15:00");
    }
  }
  std::printf("ordinals: %d phrases, %d wrong\n", tally.checked, tally.wrong);
  EXPECT_EQ(tally.wrong, 0);
}

TEST(Numbers, FractionsQuantitiesLengthsAndLabelsAreNoTimeAndTheSameNumbersWithADateWordAre) {
  tests::Tally tally;
  auto expect = [&](const std::string& phrase, const std::string& want) {
    tally.check(phrase, resolve_at_new_york(phrase), want);
  };
  struct Fraction {
    const char* text;
    const char* date;  // as a date after a date word
  };
  constexpr Fraction kFractions[] = {{"1/2", "2027-01-02"}, {"1/3", "2027-01-03"}, {"2/3", "2027-02-03"},
                                     {"1/4", "2027-01-04"}, {"3/4", "2027-03-04"}, {"3/8", "2027-03-08"},
                                     {"5/8", "2027-05-08"}, {"7/16", "2027-07-16"}};
  constexpr const char* kMeasures[] = {"cup", "teaspoon", "inch", "mile", "pound", "gallon", "tank", "dozen"};
  for (const Fraction& f : kFractions) {
    for (const char* measure : kMeasures) {
      expect(fill("add {1} {2} of water", f.text, measure), "unmatched");
      expect(fill("only {1} of the {2} is left", f.text, measure), "unmatched");
    }
    expect(fill("i got a {1} on the test", f.text), "unmatched");
    expect(fill("{1} of the team is out", f.text), "unmatched");
    for (const char* p : {"due {1}", "on {1}", "by {1}", "{1}"}) expect(fill(p, f.text), f.date);
    expect(fill("{1} at 3pm", f.text), std::string(f.date) + " 15:00");
  }
  constexpr const char* kCounts[] = {"5", "8", "20", "seven", "800", "1500"};
  constexpr const char* kCounted[] = {"people", "miles", "times", "dollars", "feet", "pages", "sheep"};
  for (const char* n : kCounts) {
    for (const char* counted : kCounted) {
      expect(fill("about {1} {2} showed up", n, counted), "unmatched");
      expect(fill("it took around {1} {2}", n, counted), "unmatched");
      // A length of time after a count of things measures it.
      expect(fill("we did {1} {2} in 8 hours", n, counted), "unmatched");
    }
  }
  // A share: "about 3 of them".
  for (const char* n : {"3", "five", "12", "one"}) {
    expect(fill("about {1} of them agreed", n), "unmatched");
    expect(fill("we talked about {1} of the options", n), "unmatched");
  }
  // The amount a verb measures: "it fell about ten".
  for (const char* verb : {"it fell", "the price rose", "we paid", "it cost", "he scored", "sales dropped"}) {
    for (const char* n : {"ten", "8", "5", "twelve"}) {
      for (const char* about : {"about", "around", "roughly"}) {
        expect(fill("{1} {2} ", verb, about) + n, "unmatched");
      }
    }
  }
  // The opposites: a clock said with "at", a meal, or a time to come.
  for (const char* p : {"at about 8", "dinner about 8", "see you at around 8"}) expect(p, "2026-12-16 20:00");
  for (const char* p : {"back in 8 hours", "i'll be done in 8 hours", "in 8 hours"}) expect(p, "2026-12-16 18:00");
  for (const char* p : {"the last 40 minutes of the film", "the first 10 minutes of the show"}) expect(p, "unmatched");
  // Hours with a dash after from, until or by beside a weekday are hours on it.
  struct Shift {
    const char* hours;
    const char* start;
  };
  constexpr Shift kShifts[] = {{"7-3", "07:00"}, {"9-5", "09:00"}, {"10-6", "10:00"}, {"8-4", "08:00"}};
  constexpr std::pair<const char*, const char*> kDays[] = {
      {"monday", "2026-12-21"}, {"tuesday", "2026-12-22"}, {"friday", "2026-12-18"}, {"saturday", "2026-12-19"}};
  for (const Shift& shift : kShifts) {
    for (const auto& [day, date] : kDays) {
      expect(fill("i work from {1} {2}", shift.hours, day), std::string(date) + " " + shift.start);
      expect(fill("{2} {1} shift", shift.hours, day), std::string(date) + " " + shift.start);
      // After "on" too, unless the numbers are a date that is that weekday.
      // (July 3rd, 2027 is a Saturday.)
      const bool a_date = std::string_view(shift.hours) == "7-3" && std::string_view(day) == "saturday";
      expect(fill("the game's on {1} {2}", shift.hours, day),
             a_date ? std::string("2027-07-03") : std::string(date) + " " + shift.start);
    }
  }
  // A number a label names is a room or a flight, no year or hour; the same
  // figures after "in" or with a clock's signs are times.
  for (const char* label : {"room", "flight", "gate", "bus", "suite", "platform"}) {
    for (const char* n : {"12", "204", "1204", "2045"}) {
      expect(fill("{1} {2} at 3pm", label, n), "2026-12-16 15:00");
      expect(fill("meet at {1} {2}", label, n), "unmatched");
    }
  }
  // An age is no count of the time beside it; the time is read.
  constexpr std::pair<const char*, const char*> kTimes[] = {
      {"next month", "2027-01-01"}, {"on friday", "2026-12-18"}, {"in march", "2027-03-01"}, {"tomorrow", "2026-12-17"}};
  for (const char* frame : {"she turns {1} {2}", "my son is turning {1} {2}!", "will he turn {1} {2}?"}) {
    for (const char* age : {"3", "16", "40", "100"}) {
      for (const auto& [time, date] : kTimes) expect(fill(frame, age, time), date);
    }
  }
  // Four figures after "the" with nothing they date, or before a verb, are a
  // name ("the 1975", a band); before a noun, or after in, of or since, a
  // year or its decade.
  for (const char* year : {"1975", "1999", "2024"}) {
    const std::string y = year, as_year = y + "-01-01";
    for (const std::string& name : {"the " + y, "we saw the " + y + " live, amazing band", "the " + y + " played it",
                                    "love the " + y + "!", "the " + y + " are touring"}) {
      expect(name, "unmatched");
    }
    for (const std::string& date : {"the " + y + " election", "in the " + y + " season", "since the " + y + "s", "by the " + y + "'s",
                                    "of the " + y, "the year " + y, "the " + y + " live album"}) {
      expect(date, as_year);
    }
  }
  expect("in 2045", "2045-01-01");
  expect("bus 5pm", "2026-12-16 17:00");
  expect("on 12-18 friday", "2026-12-18");
  expect("on 1-4 monday", "2027-01-04");
  expect("the game's on 7-10 tonight", "2026-12-16 19:00");
  expect("on 7-10", "2027-07-10");
  expect("due 3-4", "2027-03-04");
  std::printf("fractions, counts, lengths, shifts: %d phrases, %d wrong\n", tally.checked, tally.wrong);
  EXPECT_EQ(tally.wrong, 0);
}

TEST(Numbers, AChineseHouseNumberIsNoDayAndTheSameNumberWithADayIs) {
  tests::Tally tally;
  for (const char* building : {"楼", "栋", "单元", "座", "幢"}) {
    for (int a : {2, 8, 12}) {
      for (int b : {3, 5, 21}) {
        const std::string number = std::to_string(a) + building + std::to_string(b) + "号";
        auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T10:00:00");
        ASSERT_TRUE(reference.has_value());
        for (const std::string& phrase : {"我住" + number, number + "有人吗", "明天去" + number}) {
          tally.check(phrase, resolve_temporal(phrase, *reference, "Asia/Shanghai", TemporalLanguage::Unknown),
                      phrase.starts_with("明天") ? "2026-12-17" : "unmatched");
        }
      }
    }
  }
  std::printf("house numbers: %d phrases, %d wrong\n", tally.checked, tally.wrong);
  EXPECT_EQ(tally.wrong, 0);
}

}  // namespace
}  // namespace vantorel::temporal
