// A sentence says its time in pieces: a day, other words, then a clock time
// (or the clock first); a meal or a part of the day somewhere in it; "since"
// meaning "because". Each class is tried as a loop built from its parts, in
// both languages, with its opposite beside it: a clock with no day names its
// next occurrence, two days far from the clock name no one time, an hour with
// no meal keeps its usual half, "since" before a time that is no subject
// looks back. The held-back chat set of these phrases,
// fixtures/chat_phrases_day_clock.tsv, is read with the others in
// examples_test.cc. The reference is Wednesday 2026-12-16 10:00 in
// Asia/Shanghai.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/tally.h"

namespace vantorel::temporal {
namespace {
// Named apart: the test files are built together.
namespace day_and_clock_test {

std::string answer(const TemporalResolution& r) {
  if (!r.matched) return "unmatched";
  std::string out = r.target_date.value_or("-");
  if (r.target_time) out += " " + *r.target_time;
  return out;
}

TemporalResolution resolve(const std::string& text) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T10:00:00");
  EXPECT_TRUE(reference.has_value());
  return resolve_temporal(text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
}

using Tally = tests::LoopTally;

// A day word with the date it names from the reference.
struct Day {
  const char* word;
  const char* date;
};

// A clock form with the time it names on a day, and the time it names with
// no day (its next occurrence from 10:00).
struct Clock {
  const char* text;
  const char* on_a_day;
  const char* alone;
};

const std::vector<Day> kEnglishDays = {
    {"monday", "2026-12-21"},    {"mon", "2026-12-21"},       {"tuesday", "2026-12-22"},  {"tue", "2026-12-22"},
    {"wednesday", "2026-12-23"}, {"wed", "2026-12-23"},       {"thursday", "2026-12-17"}, {"thu", "2026-12-17"},
    {"friday", "2026-12-18"},    {"fri", "2026-12-18"},       {"saturday", "2026-12-19"}, {"sat", "2026-12-19"},
    {"sunday", "2026-12-20"},    {"sun", "2026-12-20"},       {"tomorrow", "2026-12-17"}, {"tmrw", "2026-12-17"},
    {"christmas", "2026-12-25"}, {"boxing day", "2026-12-26"}};

// One to six words of a sentence, with names and numbers.
const std::vector<const char*> kEnglishFillers = {"standup",
                                                  "2 meetings",
                                                  "call w/ sam",
                                                  "dentist for the kids",
                                                  "call re: the 3 invoices",
                                                  "pick up 2 packages for mom"};

const std::vector<Clock> kEnglishClocks = {
    {"at 10", "10:00", "2026-12-16 10:00"},    {"10am", "10:00", "2026-12-16 10:00"},
    {"at 4pm", "16:00", "2026-12-16 16:00"},   {"4:15pm", "16:15", "2026-12-16 16:15"},
    {"at 3", "15:00", "2026-12-16 15:00"},     {"9:30", "09:30", "2026-12-16 21:30"},
    {"at 16:00", "16:00", "2026-12-16 16:00"}, {"at noon", "12:00", "2026-12-16 12:00"}};

const std::vector<Day> kChineseDays = {{"明天", "2026-12-17"},   {"后天", "2026-12-18"}, {"後天", "2026-12-18"},
                                       {"周五", "2026-12-18"},   {"週五", "2026-12-18"}, {"星期一", "2026-12-21"},
                                       {"下周一", "2026-12-21"}, {"周六", "2026-12-19"}, {"礼拜天", "2026-12-20"},
                                       {"圣诞节", "2026-12-25"}};

const std::vector<const char*> kChineseFillers = {
    "开会", "两个会", "跟客户开会", "带孩子去公园", "和小王3个人去银行", "跟客戶開會"};

const std::vector<Clock> kChineseClocks = {
    {"下午两点", "14:00", "2026-12-16 14:00"}, {"下午兩點", "14:00", "2026-12-16 14:00"},
    {"上午10点", "10:00", "2026-12-16 10:00"}, {"晚上8点", "20:00", "2026-12-16 20:00"},
    {"3点", "15:00", "2026-12-16 15:00"},      {"下午3点15分", "15:15", "2026-12-16 15:15"},
    {"15:00", "15:00", "2026-12-16 15:00"}};

std::string on(const Day& day, const char* time) { return std::string(day.date) + " " + time; }

// Every day word, then one to six words, then every clock form, is that day
// at that time; the clock first and the day after too. Beside each, the
// same words and clock with no day name the clock's next occurrence.
TEST(DayAndClock, ADayAndAClockWithWordsBetweenAreOneTime) {
  Tally tally("day and clock");
  for (const Day& day : kEnglishDays) {
    for (const char* filler : kEnglishFillers) {
      for (const Clock& clock : kEnglishClocks) {
        const std::string d = day.word, f = filler, c = clock.text;
        tally.expect(d + " " + f + " " + c, on(day, clock.on_a_day));
        tally.expect(c + " " + f + " " + d, on(day, clock.on_a_day));
        tally.expect(c + " " + f + " on " + d, on(day, clock.on_a_day));
      }
    }
  }
  for (const Day& day : kChineseDays) {
    for (const char* filler : kChineseFillers) {
      for (const Clock& clock : kChineseClocks) {
        const std::string d = day.word, f = filler, c = clock.text;
        tally.expect(d + f + c, on(day, clock.on_a_day));
        tally.expect(c + "的会改到" + d, on(day, clock.on_a_day));
      }
    }
  }
  // A short form used as a word inside a sentence with a clock is still
  // the word: the sentence reads as it does with another word there.
  struct Word {
    const char* sentence;
    const char* instead;
  };
  Tally words("short form as a word");
  for (const Word& w :
       {Word{"the sun rose at 6", "the moon rose at 6"},
        Word{"the kids sat on the bench at 3", "the kids stood on the bench at 3"},
        Word{"at noon we sat down", "at noon we stood up"},
        Word{"they wed at the old chapel at 4pm", "they marry at the old chapel at 4pm"},
        Word{"at 10am we lay in the sun", "at 10am we lay in the shade"}, Word{"sun's out at 9:30", "it's out at 9:30"},
        Word{"c'mon, the bus leaves at 3", "so, the bus leaves at 3"},
        Word{"hey mon, dinner at 7", "hey bob, dinner at 7"},
        Word{"we sat around for 3 hours, then left at 5", "we stood around for 3 hours, then left at 5"},
        Word{"she sat by the fire until 5", "she stood by the fire until 5"},
        Word{"sat in traffic till 6", "stuck in traffic till 6"}, Word{"the sun set after 5", "the moon set after 5"},
        Word{"mon ami, by 5 please", "my friend, by 5 please"}}) {
    words.expect(w.sentence, answer(resolve(w.instead)));
  }
  Tally alone("clock without a day");
  for (const char* filler : kEnglishFillers) {
    for (const Clock& clock : kEnglishClocks) {
      alone.expect(std::string(filler) + " " + clock.text, clock.alone);
    }
  }
  for (const char* filler : kChineseFillers) {
    for (const Clock& clock : kChineseClocks) alone.expect(std::string(filler) + clock.text, clock.alone);
  }
}

// Of two different days, the clock takes the one it stands beside, or the
// nearest when the other lies farther on the same side; with a day on each
// side and neither beside it, the clock names no one day and is set aside
// alone: the days are still read, and the longer one answers. A day of
// another sentence does not count.
TEST(DayAndClock, OfTwoDaysTheClockTakesTheOneBesideIt) {
  Tally tally("two days");
  const std::vector<Day> days = {{"monday", "2026-12-21"}, {"friday", "2026-12-18"}, {"tomorrow", "2026-12-17"}};
  for (const Day& first : days) {
    for (const Day& second : days) {
      if (std::string(first.date) == second.date) continue;
      for (const char* filler : kEnglishFillers) {
        const std::string a = first.word, b = second.word, f = filler;
        tally.expect(a + " " + f + " " + b + " at 4pm", on(second, "16:00"));
        tally.expect(a + " report due, " + b + " " + f + " at 4pm", on(second, "16:00"));
        // (The grammar itself reads a day, one word and a clock as one.)
        if (f.find(' ') != std::string::npos) {
          // The longer of the two readings answers, the later on a tie
          // (a day before a count is held for a clock: "tomorrow 2 meetings").
          const bool first_longer = a.size() > b.size() && f != "2 meetings";
          tally.expect(a + " " + f + " at 4pm then " + b, first_longer ? first.date : second.date);
        }
        // A day of another sentence is not the clock's.
        tally.expect(a + " " + f + " at 4pm. " + b + " is free", on(first, "16:00"));
        tally.expect(a + " is free! " + f + " at 4pm " + b, on(second, "16:00"));
      }
    }
  }
  for (const Day& first : kChineseDays) {
    for (const Day& second : kChineseDays) {
      if (std::string(first.date) == second.date) continue;
      tally.expect(first.word + std::string("交报告，") + second.word + "跟客户开会下午两点", on(second, "14:00"));
    }
  }
}

// A part of the day said with the day ("monday morning standup 9:15") keeps
// the clock and reads it in that part.
TEST(DayAndClock, ADayWithAPartOfItAndAClockLaterOn) {
  Tally tally("day, part and clock");
  struct Part {
    const char* english;
    const char* chinese;
    int hour;
    const char* time;
  };
  for (const Part& part : {Part{"morning", "早上", 9, "09:00"}, Part{"afternoon", "下午", 3, "15:00"},
                           Part{"evening", "晚上", 8, "20:00"}}) {
    for (const Day& day : kEnglishDays) {
      for (const char* filler : kEnglishFillers) {
        tally.expect(std::string(day.word) + " " + part.english + " " + filler + " at " + std::to_string(part.hour),
                     on(day, part.time));
      }
    }
    for (const Day& day : kChineseDays) {
      for (const char* filler : kChineseFillers) {
        tally.expect(std::string(day.word) + part.chinese + filler + std::to_string(part.hour) + "点",
                     on(day, part.time));
      }
    }
  }
}

// A meal or a part of the day anywhere in the sentence says the half of an
// hour said without am / pm; with no such word, or the half said, the hour
// is read as before.
TEST(DayAndClock, AMealOrAPartOfTheDayAnywhereSaysTheHalf) {
  Tally tally("meal and hour");
  struct Meal {
    const char* word;
    std::vector<std::pair<int, int>> hours;  // said, read
  };
  const std::vector<Meal> english = {
      {"breakfast", {{7, 7}, {8, 8}, {9, 9}}}, {"brunch", {{10, 10}, {11, 11}}},
      {"lunch", {{12, 12}, {1, 13}, {2, 14}}}, {"dinner", {{6, 18}, {7, 19}, {8, 20}, {9, 21}}},
      {"supper", {{6, 18}, {7, 19}}},          {"morning run", {{6, 6}, {7, 7}, {8, 8}}},
      {"afternoon tea", {{3, 15}, {4, 16}}},   {"evening walk", {{7, 19}, {8, 20}}}};
  auto hh = [](int h) { return (h < 10 ? "0" : "") + std::to_string(h) + ":00"; };
  // The next occurrence of an hour from 10:00.
  auto next = [&](int h) { return std::string(h >= 10 ? "2026-12-16 " : "2026-12-17 ") + hh(h); };
  for (const Meal& meal : english) {
    for (auto [said, read] : meal.hours) {
      const std::string m = meal.word, h = std::to_string(said);
      for (const Day& day : kEnglishDays) {
        tally.expect(m + " w/ sam and 3 others " + day.word + " at " + h, on(day, hh(read).c_str()));
        tally.expect(std::string(day.word) + " " + m + " with the team at " + h, on(day, hh(read).c_str()));
      }
      tally.expect(m + " on the 18th at " + h, "2026-12-18 " + hh(read));
      tally.expect(m + " w/ sam at " + h, next(read));
      // The opposites: the half said wins, and no meal keeps the hour's
      // usual reading on a day.
      if (said != 12) {
        tally.expect(m + " w/ sam friday at " + h + (read >= 12 ? "am" : "pm"),
                     "2026-12-18 " + hh(said + (read >= 12 ? 0 : 12)));
      }
      tally.expect("meeting w/ sam friday at " + h, "2026-12-18 " + hh(said <= 7 ? said + 12 : said));
    }
  }
  const std::vector<Meal> chinese = {{"早饭", {{7, 7}, {8, 8}}},
                                     {"早餐", {{9, 9}}},
                                     {"午饭", {{12, 12}, {1, 13}}},
                                     {"晚饭", {{6, 18}, {7, 19}}},
                                     {"晚餐", {{8, 20}}},
                                     {"早上跑步", {{6, 6}, {7, 7}}},
                                     {"上午开会", {{9, 9}, {11, 11}}},
                                     {"下午开会", {{3, 15}, {4, 16}}},
                                     {"晚上跟朋友喝酒", {{8, 20}}},
                                     {"晚飯", {{7, 19}}}};
  for (const Meal& meal : chinese) {
    for (auto [said, read] : meal.hours) {
      const std::string m = meal.word, h = std::to_string(said) + "点";
      tally.expect(m + h, next(read));
      for (const Day& day : kChineseDays)
        tally.expect(std::string(day.word) + m + "和同事" + h, on(day, hh(read).c_str()));
      tally.expect("开会" + h, next(said >= 10 ? said : said + 12));
    }
  }
  // A greeting says no time.
  tally.expect("good morning! call at 3", "2026-12-16 15:00");
  tally.expect("morning, standup at 4", "2026-12-16 16:00");
  tally.expect("早上好，3点开会", "2026-12-16 15:00");
}

// "since" before a time that is the subject of a verb says "because": the
// time reads as it does without "since". Before a time that is no subject,
// "since" looks back.
TEST(DayAndClock, SinceBeforeTheSubjectOfAVerbMeansBecause) {
  Tally tally("since");
  const std::vector<Day> times = {{"friday", "2026-12-18"},   {"monday", "2026-12-21"},
                                  {"tomorrow", "2026-12-17"}, {"christmas", "2026-12-25"},
                                  {"the 18th", "2026-12-18"}, {"3pm", "2026-12-16 15:00"},
                                  {"thursday", "2026-12-17"}, {"new year's day", "2027-01-01"}};
  const std::vector<Day> back = {{"friday", "2026-12-11"},   {"monday", "2026-12-14"},
                                 {"tomorrow", "2026-12-17"}, {"christmas", "2025-12-25"},
                                 {"the 18th", "2026-11-18"}, {"3pm", "2026-12-15 15:00"},
                                 {"thursday", "2026-12-10"}, {"new year's day", "2026-01-01"}};
  const std::vector<const char*> verbs = {
      "is a holiday", "works for you", "falls before the deadline", "suits everyone", "'s a holiday", "is fine by me",
      "looks busy",   "seems better",  "was moved, sorry",          "could work"};
  for (std::size_t k = 0; k < times.size(); ++k) {
    const std::string x = times[k].word;
    for (const char* verb : verbs) {
      const std::string joiner = verb[0] == '\'' ? "" : " ";
      tally.expect("since " + x + joiner + verb + ", see you then", times[k].date);
      tally.expect("since " + x + joiner + verb, times[k].date);
    }
    for (const std::string& looking_back : {"since " + x, "been busy since " + x, "since " + x + " I've been busy",
                                            "ever since " + x + " is", "no news since " + x + "'s meeting"}) {
      tally.expect(looking_back, back[k].date);
    }
  }
}

}  // namespace day_and_clock_test
}  // namespace
}  // namespace vantorel::temporal
