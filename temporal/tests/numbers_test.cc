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

// "N to H" and "N past H" are a clock only as minutes are said before an
// hour: in fives (or with "minutes") to an hour of the twelve-hour clock.
// Other pairs are scores, ages and ranges of counts. After "at", a number
// that counts what follows is a count, a price or a house number.
TEST(Numbers, ScoresCountsAndAddressesAreNoClockAndMinutesToAnHourAre) {
  tests::LoopTally loop("scores, counts, addresses", "America/New_York");
  auto expect = [&](const std::string& phrase, const std::string& want) { loop.expect(phrase, want); };
  constexpr const char* kSpelled[] = {"",      "one",   "two",  "three", "four",   "five",  "six",
                                      "seven", "eight", "nine", "ten",   "eleven", "twelve"};
  constexpr const char* kScoreFrames[] = {"the score was {1} to {2}", "we won {1} to {2}", "{1} to {2} per box",
                                          "kids aged {1} to {2}"};
  for (int a = 1; a <= 29; ++a) {
    for (int b : {1, 3, 4, 7, 11, 14, 17, 21}) {
      if (a % 5 == 0 && b <= 12) continue;
      for (const char* frame : kScoreFrames) {
        expect(fill(frame, std::to_string(a), std::to_string(b)), "unmatched");
        if (a <= 12 && b <= 12) expect(fill(frame, kSpelled[a], kSpelled[b]), "unmatched");
      }
    }
  }
  // Minutes to and past an hour: the next such time after 10:00.
  auto twelve_hour = [](int minutes_of_half_day) {
    int m = ((minutes_of_half_day % 720) + 720) % 720;
    if (m < 600) m += 720;
    char out[32];
    std::snprintf(out, sizeof out, "2026-12-16 %02d:%02d", m / 60, m % 60);
    return std::string(out);
  };
  constexpr std::pair<const char*, int> kMinutes[] = {{"ten", 10}, {"twenty", 20},     {"a quarter", 15}, {"20", 20},
                                                      {"25", 25},  {"10 minutes", 10}, {"7 minutes", 7}};
  for (int h = 1; h <= 12; ++h) {
    for (const auto& [said, minutes] : kMinutes) {
      for (const std::string& hour : {std::to_string(h), std::string(kSpelled[h])}) {
        expect(fill("{1} to {2}", said, hour.c_str()), twelve_hour(h * 60 - minutes));
        expect(fill("{1} past {2}", said, hour.c_str()), twelve_hour(h * 60 + minutes));
      }
    }
  }
  constexpr const char* kThings[] = {"paces", "blows", "votes", "shekels", "points", "yards", "cents", "copies"};
  for (int n = 2; n <= 12; ++n) {
    for (const char* things : kThings) expect(fill("sold at {1} {2} each", kSpelled[n], things), "unmatched");
    // The opposites: the same number as a clock.
    for (const char* after : {"", " sounds good", " works", " sharp", " at mike's"}) {
      expect(fill("see you at {1}{2}", kSpelled[n], after), twelve_hour(n * 60));
    }
  }
  for (const char* thing : {"point", "time", "end", "stage", "side"})
    expect(fill("at one {1} it broke", thing), "unmatched");
  for (const char* whom : {"them", "the best", "my friends", "those boats"}) {
    expect(fill("about one of {1}", whom), "unmatched");
    expect(fill("at one of {1}", whom), "unmatched");
  }
  for (const char* address : {"221 baker street", "400 army drive", "900 east ave", "1600 pennsylvania avenue",
                              "150 shekels each", "12 oak st", "42 elm street", "800 million won"}) {
    expect(fill("she lives at {1}", address), "unmatched");
  }
  for (const char* thousands : {"about 1,100 years later", "at 8,000 feet", "around 2,500 people"}) {
    expect(thousands, "unmatched");
  }
  expect("meet at 730", "2026-12-16 19:30");
  expect("at 730 tonight", "2026-12-16 19:30");
  expect("at 1030 at the bar", "2026-12-16 10:30");
  expect("meet at 1215 outside the gym", "2026-12-16 12:15");
  expect("meet at 3 st mary's", "2026-12-16 15:00");
  expect("at seven tonight", "2026-12-16 19:00");
  expect("at one", "2026-12-16 13:00");
}

// A length measured from another event ("within 10 minutes of arrival")
// or looking back from a record or a want ("the lowest in 20 years", "i
// haven't seen her in 5 years") is no time; the same length said of what
// is to come is.
TEST(Numbers, ALengthFromAnotherEventOrLookingBackIsNoTimeAndOneToComeIs) {
  tests::LoopTally loop("lengths from another event", "America/New_York");
  auto expect = [&](const std::string& phrase, const std::string& want) { loop.expect(phrase, want); };
  constexpr std::pair<const char*, const char*> kLengths[] = {{"10 minutes", "2026-12-16 10:10"},
                                                              {"2 hours", "2026-12-16 12:00"},
                                                              {"a day", "2026-12-17"},
                                                              {"3 weeks", "2027-01-06"},
                                                              {"50 years", "2076-12-16"}};
  constexpr const char* kNoTime[] = {"they came within {1} of arrival", "within {1} of the call",
                                     "after {1} of waiting we left",    "our first win in {1}",
                                     "the lowest rate in {1}",          "the best movie in {1}",
                                     "i haven't seen her in {1}",       "she has not called in {1}",
                                     "he hasn't slept in {1}"};
  constexpr const char* kToCome[] = {"in {1}", "i'll call you in {1}", "we will meet for the first time in {1}",
                                     "back in {1}"};
  for (const auto& [length, when] : kLengths) {
    for (const char* frame : kNoTime) expect(fill(frame, length), "unmatched");
    for (const char* frame : kToCome) expect(fill(frame, length), when);
  }
}

// A decade or a century with its edge keeps it: "the late 1980s" is the
// decade's last year, "the late 1800s" the century's; a year alone is as
// before.
TEST(Numbers, ADecadeWithAnEdgeIsThatEdgeOfTheDecade) {
  tests::LoopTally loop("decades", "America/New_York");
  auto expect = [&](const std::string& phrase, const std::string& want) { loop.expect(phrase, want); };
  for (int start = 1820; start <= 2010; start += 10) {
    const int length = start % 100 == 0 && start != 2000 ? 100 : 10;
    const std::string y = std::to_string(start);
    for (const char* s : {"s", "'s"}) {
      for (const char* before : {"in the ", "by the ", ""}) {
        expect(before + std::string("early ") + y + s, y + "-01-01");
        expect(before + std::string("mid ") + y + s, std::to_string(start + length / 2) + "-07-01");
        expect(before + std::string("late ") + y + s, std::to_string(start + length - 1) + "-12-31");
      }
    }
    expect("late " + y, y + "-12-31");
    expect("early " + y, y + "-01-01");
  }
}

// A score after what gives or gets it ("got 4/5 on the quiz"), a rating
// or a code written against a star or a letter ("**1/2", "x3-9890"), and
// three pairs of figures whose year lies years ahead ("combo 12-24-36")
// are no date; the same figures after a date word are.
TEST(Numbers, ScoresRatingsCodesAndCombinationsAreNoDateAndTheSameFiguresWithADateWordAre) {
  tests::LoopTally loop("scores, ratings, codes, combinations", "America/New_York");
  auto expect = [&](const std::string& phrase, const std::string& want) { loop.expect(phrase, want); };
  constexpr std::pair<const char*, const char*> kPairs[] = {
      {"4/5", "2027-04-05"}, {"3/4", "2027-03-04"},  {"7/10", "2027-07-10"}, {"9/10", "2027-09-10"},
      {"1/2", "2027-01-02"}, {"8/12", "2027-08-12"}, {"5/5", "2027-05-05"}};
  for (const auto& [pair, date] : kPairs) {
    for (const char* verb : {"got", "i scored", "she rated it", "we gave it", "he earned"}) {
      expect(fill("{1} {2} on the quiz", verb, pair), "unmatched");
      expect(fill("{1} {2}", verb, pair), "unmatched");
    }
    for (const char* stars : {"*", "**", "***"}) expect(fill("{1}{2} from ****", stars, pair), "unmatched");
    expect(fill("a waste of money{1}", pair), "unmatched");
    for (const char* before : {"due {1}", "on {1}", "{1}", "see you {1}"}) expect(fill(before, pair), date);
  }
  for (const char* letter : {"x", "ext", "a", "b"}) {
    expect(fill("call {1}3-9890", letter), "unmatched");
    expect(fill("room {1}12-4", letter), "unmatched");
  }
  for (const char* combo : {"12-24-36", "5-17-33", "10-20-40", "3-9-55"}) {
    for (const char* frame : {"locker combo is {1}", "the code is {1}", "{1} is the combination"}) {
      expect(fill(frame, combo), "unmatched");
    }
  }
  expect("on 12-24-36", "2036-12-24");
  expect("12-24-26", "2026-12-24");
  expect("as of 9-17-01", "2001-09-17");
  expect("due 3-9-27", "2027-03-09");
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
