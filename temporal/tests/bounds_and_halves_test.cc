// Classes built from their parts, each with its opposite beside it: every
// clock form (a bound, a range, about, ish, o'clock, noon) with every day
// form, words between, in every order; the half of the day a meal, a part of
// the day or an evening event gives the hour it is tied to, and none when it
// is said in passing; a day set aside by a comparison; "since" opening a
// clause about its day; the forms people text. The held-back chat set of
// these phrases, fixtures/chat_phrases_bounds_halves.tsv, is read with the
// others in examples_test.cc. Said Wednesday 2026-12-16 10:00, English at
// America/New_York, Chinese at Asia/Shanghai.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporal/tests/tally.h"
#include "testing/proc.h"

namespace vantorel::temporal {
namespace {
// Named apart: the test files are built together.
namespace bounds_and_halves_test {

// English at New York; Chinese rows name Shanghai.
class Tally : public tests::LoopTally {
 public:
  explicit Tally(const char* name) : tests::LoopTally(name, "America/New_York") {}
};

// A text and what it names: a date, or for a clock the time it gives.
struct Said {
  const char* text;
  const char* value;
};

std::string on(const Said& day, const Said& clock) { return std::string(day.value) + " " + clock.value; }

// The day forms and the clock forms, each with what it names.
const std::vector<Said> kDays = {
    {"friday", "2026-12-18"},      {"fri", "2026-12-18"},           {"thurs", "2026-12-17"},
    {"tomorrow", "2026-12-17"},    {"tmrw", "2026-12-17"},          {"today", "2026-12-16"},
    {"dec 23", "2026-12-23"},      {"12/22", "2026-12-22"},         {"december 22nd", "2026-12-22"},
    {"the 21st", "2026-12-21"},    {"christmas eve", "2026-12-24"}, {"new year's eve", "2026-12-31"},
    {"next monday", "2026-12-21"}, {"this friday", "2026-12-18"},   {"on saturday", "2026-12-19"},
    {"mon", "2026-12-21"},         {"sun", "2026-12-20"},           {"sat", "2026-12-19"},
    {"nye", "2026-12-31"}};
const std::vector<Said> kClocks = {{"at 4pm", "16:00"},
                                   {"@ 4pm", "16:00"},
                                   {"4:15pm", "16:15"},
                                   {"by 5pm", "17:00"},
                                   {"before 5pm", "17:00"},
                                   {"until 4pm", "16:00"},
                                   {"till 4pm", "16:00"},
                                   {"after 3pm", "15:00"},
                                   {"after 3", "15:00"},
                                   {"by 5", "17:00"},
                                   {"from 2 to 4", "14:00"},
                                   {"from 2pm to 4pm", "14:00"},
                                   {"between 1 and 3", "13:00"},
                                   {"2-4pm", "14:00"},
                                   {"1:30-2:30", "13:30"},
                                   {"around 3pm", "15:00"},
                                   {"about 4pm", "16:00"},
                                   {"4 o'clock", "16:00"},
                                   {"at noon", "12:00"},
                                   {"before noon", "12:00"},
                                   {"at 3", "15:00"},
                                   {"7ish pm", "19:00"},
                                   {"2ish", "14:00"},
                                   {"at three", "15:00"},
                                   {"at half past two", "14:30"},
                                   {"at quarter to five", "16:45"}};

// Every day form with every clock form, the clock a bound, a range or a
// time, with words between or around them, in every order, is that day at
// the clock the form gives: by, before, until and till their clock, after
// its clock, a range its start. Beside each, the words and the clock alone
// name the clock today.
TEST(BoundsAndHalves, EveryClockFormJoinsEveryDayFormInEveryOrder) {
  Tally tally("clock forms x day forms");
  const std::vector<std::string> words = {"the invoice is due", "call w/ sam re: 2 contracts"};
  // A bare hour bound before a day written with its month may be that
  // day's number ("by 5 dec 23"): that order is left out.
  auto bare_bound = [](const Said& c) { return std::string(c.text) == "by 5" || std::string(c.text) == "after 3"; };
  for (const Said& d : kDays) {
    for (const Said& c : kClocks) {
      const std::string day = d.text, clock = c.text;
      const bool month_first = day == "dec 23" || day == "december 22nd" || day == "the 21st";
      tally.expect(day + " " + clock, on(d, c));
      if (!(bare_bound(c) && month_first)) tally.expect(clock + " " + day, on(d, c));
      for (const std::string& w : words) {
        // An ordinal before a noun ranks it ("the 21st call"): no day.
        const bool ranks = day == "the 21st" && w.starts_with("call");
        if (!ranks) tally.expect(day + " " + w + " " + clock, on(d, c));
        tally.expect(w + " " + day + " " + clock, on(d, c));
        tally.expect(clock + " " + w + " " + day, on(d, c));
        tally.expect(day + " " + clock + " " + w, on(d, c));
      }
    }
  }
  const Said today{"", "2026-12-16"};
  for (const Said& c : kClocks) {
    for (const std::string& w : words) tally.expect(w + " " + c.text, on(today, c));
  }
  // "on" and a day of the month in figures, then words of the sentence and
  // a clock, are that day; the thing an ordinal ranks ("on the 2nd floor at
  // 3pm") leaves the clock today's.
  for (const Said& d : std::vector<Said>{{"on the 22nd", "2026-12-22"}, {"on the 4th", "2027-01-04"}}) {
    for (const char* w : {"pick up the kids", "quick chat", "dentist appt", "invoice due", "drop off the car"}) {
      for (const Said& c : kClocks) tally.expect(std::string(d.text) + " " + w + " " + c.text, on(d, c));
    }
  }
  for (const char* ordinal : {"2nd", "3rd", "10th", "21st"}) {
    for (const char* thing : {"floor", "try", "hole", "lap", "page", "row"}) {
      for (const Said& c : {kClocks[0], kClocks[2], kClocks[18]}) {
        for (const char* after : {" ", " with sam "}) {
          tally.expect(std::string("on the ") + ordinal + " " + thing + after + c.text, on(today, c));
        }
      }
    }
  }
  // "nye" among capitalised names is a name.
  tally.expect("Bill Nye at 3pm", "2026-12-16 15:00");
  tally.expect("a town in Nye County", "unmatched");
  tally.expect("NYE party at 10", "2026-12-31 22:00");
  // A bare hour that counts the plural after it is no clock: the day alone.
  for (const char* bound : {"after", "around", "by"}) {
    for (const char* counted : {"3 calls", "2 drinks", "4 tries", "5 people", "3 of us"}) {
      for (const Said& d : {kDays[0], kDays[3], kDays[14]}) {
        tally.expect(std::string(bound) + " " + counted + " " + d.text, d.value);
      }
    }
  }
  // "same time tomorrow": the reference's clock on that day.
  for (const Said& d : kDays) {
    if (std::string(d.text).starts_with("on ")) continue;
    tally.expect(std::string("same time ") + d.text, std::string(d.value) + " 10:00");
    tally.expect(std::string("this time ") + d.text, std::string(d.value) + " 10:00");
  }
  // "late" for something is no edge of the day beside it; "late" of the
  // day still is.
  tally.expect("dont be late tomorrow 9am", "2026-12-17 09:00");
  tally.expect("i'm running late, call at 4", "2026-12-16 16:00");
  tally.expect("late lunch at 2 friday", "2026-12-18 14:00");
  tally.expect("call me late at night", "2026-12-16 22:00");
  tally.expect("late tonight", "2026-12-16 21:00");
  tally.expect("the game is 7-10 tonight", "2026-12-16 19:00");
  tally.expect("same time next week", "2026-12-23 10:00");
  tally.expect("this time next week", "2026-12-23 10:00");
  // In Chinese: a day, a part of it and a clock with its bound or range.
  const std::vector<Said> chinese_days = {{"明天", "2026-12-17"},
                                          {"周五", "2026-12-18"},
                                          {"下周一", "2026-12-21"},
                                          {"今天周三", "2026-12-16"},
                                          {"圣诞节", "2026-12-25"}};
  const std::vector<Said> chinese_clocks = {{"下午5点前", "17:00"},
                                            {"下午3点以后", "15:00"},
                                            {"下午2点到4点", "14:00"},
                                            {"晚上8点左右", "20:00"},
                                            {"下午四点", "16:00"}};
  for (const Said& d : chinese_days) {
    for (const Said& c : chinese_clocks) tally.expect(std::string(d.text) + c.text, on(d, c), "Asia/Shanghai");
  }
}

// The period a thing is for ("review for q1", "plan for h2", "kickoff for
// 2027") is what it is about, not when it happens: a day and a clock join
// across it in every order, and a clock alone is today's; so are the people
// a table or a booking is for. Opposites: the label said alone keeps the
// period it names, a year a date is written with stays that date's, and a
// clock or a length after "for" stays one.
TEST(BoundsAndHalves, APeriodAThingIsForIsNoTimeOfIt) {
  Tally tally("period labels");
  const std::vector<std::string> labels = {"budget review for q1", "plan for h2", "kickoff for 2027",
                                           "forecast for fy27", "roadmap for q3 2027"};
  const Said today{"", "2026-12-16"};
  // Under a sanitizer each label takes every fifth day form, a different
  // fifth for each, which keeps the loop within its time-out there.
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 1 : 5;
  for (std::size_t l = 0; l < labels.size(); ++l) {
    const std::string& label = labels[l];
    for (std::size_t k = l % stride; k < kDays.size(); k += stride) {
      const Said& d = kDays[k];
      for (const Said& c : kClocks) {
        const std::string day = d.text, clock = c.text;
        if (day != "the 21st") tally.expect(day + " " + label + " " + clock, on(d, c));
        tally.expect(label + " " + day + " " + clock, on(d, c));
        tally.expect(day + " " + clock + " " + label, on(d, c));
        tally.expect(clock + " " + label + " " + day, on(d, c));
      }
    }
    for (const Said& c : kClocks) tally.expect(label + " " + c.text, on(today, c));
  }
  // The people a table or a booking is for are no hour of it.
  for (const char* people : {"4", "two", "6", "ten"}) {
    for (const char* booking : {"dinner reservation for", "a table for", "booked a room for"}) {
      for (const Said& s : std::vector<Said>{{"at 7:30pm on saturday", "2026-12-19 19:30"},
                                             {"on christmas eve at 8pm", "2026-12-24 20:00"},
                                             {"friday at 6pm", "2026-12-18 18:00"},
                                             {"tomorrow by 5pm", "2026-12-17 17:00"}}) {
        tally.expect(std::string(booking) + " " + people + " " + s.text, s.value);
      }
      tally.expect(std::string(booking) + " " + people, "unmatched");
    }
  }
  for (const Said& s : std::vector<Said>{{"budget review for q1", "2027-01-01"},
                                         {"haircut for 7:30pm on saturday", "2026-12-19 19:30"},
                                         {"for 2 hours starting friday at 3pm", "2026-12-18 15:00"},
                                         {"roadmap for q3 2027", "2027-07-01"},
                                         {"in q1", "2027-01-01"},
                                         {"in 2027", "2027-01-01"},
                                         {"the plan for 2027 is ready, meet friday at 3pm", "2026-12-18 15:00"},
                                         {"for 12/22/2027 at 4pm", "2027-12-22 16:00"},
                                         {"for dec 23 2027 at 4pm", "2027-12-23 16:00"}}) {
    tally.expect(s.text, s.value);
  }
}

// A meal, a part of the day, an evening event or an eve gives the half of
// an hour said without am / pm when it is tied to that hour: in its clause.
// Said in passing (another clause or sentence, the past) it decides nothing,
// and nothing moves a bare hour before 6 into the small hours; a stated am
// or pm wins.
TEST(BoundsAndHalves, TheHalfOfABareHourComesFromWhatItBelongsTo) {
  Tally tally("halves");
  struct Tied {
    const char* text;  // with the hour in it
    const char* time;  // the time it names
  };
  const std::vector<Tied> tied = {{"dinner at 7", "19:00"},
                                  {"dinner with the team at 8", "20:00"},
                                  {"supper at 6", "18:00"},
                                  {"party at 9", "21:00"},
                                  {"drinks at 6", "18:00"},
                                  {"movie at 8", "20:00"},
                                  {"concert at 8", "20:00"},
                                  {"karaoke at 10", "22:00"},
                                  {"game night at 7", "19:00"},
                                  {"happy hour at 5", "17:00"},
                                  {"lunch at 1", "13:00"},
                                  {"lunch with jo at 12", "12:00"},
                                  {"brunch at 11", "11:00"},
                                  {"breakfast at 5", "17:00"},
                                  {"the reservation is at 8", "20:00"}};
  const std::vector<Said> days = {
      {"saturday", "2026-12-19"}, {"tomorrow", "2026-12-17"}, {"christmas eve", "2026-12-24"}};
  for (const Tied& t : tied) {
    tally.expect(t.text, std::string("2026-12-16 ") + t.time);
    for (const Said& d : days) {
      tally.expect(std::string(d.text) + " " + t.text, std::string(d.value) + " " + t.time);
      tally.expect(std::string(t.text) + " " + d.text, std::string(d.value) + " " + t.time);
    }
  }
  // A day, then an hour alone ending the clause: the meal or event of the
  // clause says its half; with none, the hour is read as a bare hour is
  // (never the small hours); with a count after it, no time.
  for (const Said& m : std::vector<Said>{{"brunch 11", "11:00"},
                                         {"dinner 8", "20:00"},
                                         {"drinks 6", "18:00"},
                                         {"lunch 1", "13:00"},
                                         {"party 9", "21:00"},
                                         {"breakfast 8", "08:00"}}) {
    const std::string meal = std::string(m.text).substr(0, std::string(m.text).find(' '));
    const std::string hour = std::string(m.text).substr(meal.size() + 1);
    for (const Said& d : std::vector<Said>{{"sun", "2026-12-20"}, {"fri", "2026-12-18"}, {"saturday", "2026-12-19"}}) {
      tally.expect(meal + " " + d.text + " " + hour, std::string(d.value) + " " + m.value);
      tally.expect("wknd " + meal + " " + d.text + " " + hour + ", bring snacks", std::string(d.value) + " " + m.value);
      tally.expect(meal + " " + d.text + " " + hour + " people", "unmatched");
      const int h = std::stoi(hour);
      const std::string bare = (h <= 6 ? std::to_string(h + 12) : (h < 10 ? "0" : "") + hour) + ":00";
      tally.expect(std::string("meeting ") + d.text + " " + hour, std::string(d.value) + " " + bare);
    }
  }
  // A bare hour in figures ending the clause after a day's name: the day at
  // that hour, its half from the event ("game night at mike's fri 8").
  const std::vector<Said> evening = {{"game night", "evening"}, {"dinner", "evening"},      {"party", "evening"},
                                     {"drinks", "evening"},     {"movie night", "evening"}, {"lunch", "noon"}};
  const std::vector<Said> named_days = {{"fri", "2026-12-18"},  {"saturday", "2026-12-19"},
                                        {"tmrw", "2026-12-17"}, {"christmas eve", "2026-12-24"},
                                        {"sun", "2026-12-20"},  {"thurs", "2026-12-17"}};
  for (const Said& e : evening) {
    for (const char* place : {"", " at mike's", " at olive garden", " w/ the crew"}) {
      for (const Said& d : named_days) {
        for (const Said& h : std::vector<Said>{{"8", "20:00"}, {"7ish", "19:00"}, {"1", "13:00"}}) {
          const bool lunch = std::string(e.value) == "noon";
          // Lunch at 8 is no lunch hour; an evening at 1 is the small hours.
          if (lunch != (std::string(h.text) == "1")) continue;
          const std::string text = std::string(e.text) + place + " " + d.text + " " + h.text;
          tally.expect(text, std::string(d.value) + " " + h.value);
          tally.expect(text + "?", std::string(d.value) + " " + h.value);
          // A count after the number: no hour at all.
          tally.expect(text + " people", "unmatched");
        }
      }
    }
  }
  // A half day is a kind of day, no length: the day it is on takes the
  // clock of the next clause; a length of half a day still counts.
  for (const char* kind : {"a half day", "a half-day", "half day on", "a full day"}) {
    for (const Said& d : named_days) {
      // ("a full day sun" is the sun's.)
      if (std::string(d.text) == "sun") continue;
      const std::string text = std::string("the kids have ") + kind + " " + d.text;
      tally.expect(text, d.value);
      tally.expect(text + ", pickup at 12:30", std::string(d.value) + " 12:30");
    }
  }
  tally.expect("in half a day", "2026-12-16 22:00");
  // A clause that opens with the event's verb tells of the event; a club,
  // a rehearsal or a recital is in the evening too.
  for (const char* event : {"party at mine", "book club", "rehearsal", "the recital", "trivia at the pub"}) {
    for (const Said& d : named_days) {
      if (std::string(d.text) == "sun") continue;  // ("rehearsal sun," is the sun's)
      const std::string e = event, day = d.text, want = std::string(d.value) + " 19:00";
      tally.expect(e + " " + day + ", starts at 7", want);
      tally.expect(e + " " + day + " at 7", want);
    }
  }
  tally.expect("the meeting is monday, starts at 9", "2026-12-21 09:00");
  // A stated am or pm wins over a meal; a part said alone before a clock
  // leaves the day to the sentence's day.
  for (const char* meal : {"dinner", "breakfast", "lunch", "party"}) {
    tally.expect(std::string(meal) + " at 7am lol", "2026-12-17 07:00");
    tally.expect(std::string(meal) + " at 9pm", "2026-12-16 21:00");
  }
  for (const Said& d : named_days) {
    for (const char* verb : {"meet", "run", "call"}) {
      tally.expect(std::string(d.text) + " " + verb + " in the morning at 7", std::string(d.value) + " 07:00");
      tally.expect(std::string(d.text) + " " + verb + " in the evening at 7", std::string(d.value) + " 19:00");
    }
  }
  // An alarm or a waking is in the morning; an hour before 6 stays as said
  // and a stated pm wins.
  // (A bare hour with no "at" is no clock: "alarm for 7" stays unread.)
  for (const char* frame : {"set an alarm for {h}", "alarm at {h}", "wake me up at {h}", "wake up call {h}",
                            "set my alarm to {h} on weekdays"}) {
    const bool at = std::string(frame).find(" at ") != std::string::npos;
    for (const Said& h : std::vector<Said>{{"6:45", "06:45"},
                                           {"7", "07:00"},
                                           {"8:30", "08:30"},
                                           {"4", "16:00"},
                                           {"5:30", "17:30"},
                                           {"7pm", "19:00"}}) {
      if (!at && std::string(h.text).find_first_of(":p") == std::string::npos) continue;
      std::string text = frame;
      text.replace(text.find("{h}"), 3, h.text);
      const bool passed = std::string(h.value) < "10:00";
      tally.expect(text, std::string(passed ? "2026-12-17 " : "2026-12-16 ") + h.value);
      if (text.ends_with("weekdays")) continue;
      tally.expect(text + " friday", std::string("2026-12-18 ") + h.value);
    }
  }
  tally.expect("fri 8", "2026-12-18 08:00");
  tally.expect("the second one", "unmatched");
  tally.expect("in 3 days 2", "unmatched");
  tally.expect("christmas eve party from 8", "2026-12-24 20:00");
  tally.expect("the show friday at 8", "2026-12-18 20:00");
  tally.expect("show me the file friday at 9", "2026-12-18 09:00");
  tally.expect("breakfast at 8", "2026-12-17 08:00");
  tally.expect("breakfast saturday at 9", "2026-12-19 09:00");
  // In passing: the hour keeps the reading it has with no meal at all.
  const std::vector<std::string> passing = {
      "i skipped breakfast, ",   "breakfast was great. ", "had breakfast with mom already. ",
      "the morning was rough, ", "we ate dinner early. ", "lunch was cancelled, ",
      "i missed the party. ",    "brunch was fun; "};
  struct Plain {
    const char* text;  // "{h}" stands for the hour
    const char* day;
  };
  const std::vector<Plain> plain = {{"call me at {h}", "2026-12-16"},
                                    {"see you saturday at {h}", "2026-12-19"},
                                    {"meeting tomorrow at {h}", "2026-12-17"}};
  // Each hour as it reads with no meal: today's next, or on a named day.
  const std::vector<Said> hours = {{"2", "14:00"}, {"3", "15:00"}, {"4", "16:00"}, {"5", "17:00"}, {"11", "11:00"}};
  for (const Plain& p : plain) {
    for (const Said& h : hours) {
      std::string text = p.text;
      text.replace(text.find("{h}"), 3, h.text);
      tally.expect(text, std::string(p.day) + " " + h.value);
      for (const std::string& pre : passing) tally.expect(pre + text, std::string(p.day) + " " + h.value);
    }
  }
  // Said, the small hours and the stated half win.
  for (const Said& d : days) {
    tally.expect(std::string("flight ") + d.text + " at 5am", std::string(d.value) + " 05:00");
    tally.expect(std::string("flight ") + d.text + " at 5 in the morning", std::string(d.value) + " 05:00");
    tally.expect(std::string("dinner ") + d.text + " at 10am", std::string(d.value) + " 10:00");
  }
  // Chinese: tied in the clause, or in passing in another.
  for (const Said& s : std::vector<Said>{{"平安夜7点聚餐", "2026-12-24 19:00"},
                                         {"晚饭7点", "2026-12-16 19:00"},
                                         {"今天早上堵车了，3点见", "2026-12-16 15:00"},
                                         {"早饭吃过了，4点开会", "2026-12-16 16:00"},
                                         {"午饭吃完了，5点开会", "2026-12-16 17:00"},
                                         {"明天凌晨5点的飞机", "2026-12-17 05:00"}}) {
    tally.expect(s.text, s.value, "Asia/Shanghai");
  }
}

// A time of day with no day in a clause that tells of the past is the hour
// of something done: its last one before the reference; a part of the day
// said alone in such a sentence is no time. Beside each, the same clock
// where the clause arranges what is to come, or the past is another
// clause's, or the name of a day is said ("this morning").
TEST(BoundsAndHalves, AClockInAClauseAboutThePastIsNoTimeToCome) {
  Tally tally("the past's own hours");
  struct Clock {
    std::string text, value, last;
  };
  const std::vector<Clock> clocks = {{"at 5pm", "17:00", "2026-12-15 17:00"},
                                     {"around 6:30pm", "18:30", "2026-12-15 18:30"},
                                     {"at 11pm", "23:00", "2026-12-15 23:00"},
                                     {"at 8", "20:00", "2026-12-16 08:00"},
                                     {"about 9pm", "21:00", "2026-12-15 21:00"}};
  // {c} stands for the clock.
  const std::vector<std::string> past = {
      "breakfast was at {c}", "we left {c}",    "i woke up {c}",       "got home {c}", "the meeting was {c}",
      "we had drinks {c}",    "they came {c}",  "she arrived {c} lol", "we ate {c}",   "the party was {c}, fun",
      "i was there {c}",      "had a call {c}", "we went out {c} then"};
  const std::vector<std::string> to_come = {"the meeting got moved {c}",
                                            "i was going to call {c}",
                                            "they said to come {c}",
                                            "we'll eat {c}",
                                            "was thinking drinks {c}",
                                            "i'm leaving {c}",
                                            "breakfast was great. call me {c}",
                                            "that was fun, see you {c}",
                                            "we had fun! drinks again {c}?",
                                            "call with had {c}"};
  auto fill = [](std::string pattern, const Clock& c) {
    pattern.replace(pattern.find("{c}"), 3, c.text);
    return pattern;
  };
  for (const Clock& c : clocks) {
    for (const std::string& p : past) tally.expect(fill(p, c), c.last);
    // "late" beside the clock is read as a time word of it ("late
    // afternoon"): the clock is a fragment and set aside on its own.
    tally.expect(fill("they were late {c}", c), "unmatched");
    // A bare hour takes the half of the day it is said in ("at 8" from
    // 10:00 is 20:00) unless a meal ties it.
    for (const std::string& p : to_come) tally.expect(fill(p, c), std::string("2026-12-16 ") + c.value);
  }
  for (const char* part : {"night", "nite", "morning", "evening", "afternoon"}) {
    const std::string p = part;
    for (const std::string& said :
         {"had a crap " + p, "it was a long " + p, "we had fun all " + p, "the " + p + " was cold"}) {
      tally.expect(said, "unmatched");
    }
  }
  // A clause about the past names the last such day, not the coming one;
  // the day it was for, one said as to come, or a day in another clause,
  // is the coming one.
  struct Day {
    std::string text, value, last;
  };
  const std::vector<Day> coming = {
      {"monday", "2026-12-21", "2026-12-14"},      {"on friday", "2026-12-18", "2026-12-11"},
      {"dec 20", "2026-12-20", "2025-12-20"},      {"christmas", "2026-12-25", "2025-12-25"},
      {"on the 22nd", "2026-12-22", "2026-11-22"}, {"saturday at 5pm", "2026-12-19 17:00", "2026-12-12 17:00"}};
  for (const Day& d : coming) {
    const std::string t = d.text;
    for (const std::string& said : {"i saw it " + t + ", it was great", "we met " + t, "the package was delivered " + t,
                                    "we had dinner " + t, t + ", an image was released", "she went home " + t}) {
      tally.expect(said, d.last);
    }
    for (const std::string& said :
         {"that was fun, see you " + t, "it was moved to " + t, "i was hoping to see you " + t,
          "we booked a table for " + t, "bought it for " + t, "i was told " + t}) {
      tally.expect(said, d.value);
    }
  }
  // Regular past forms too; "-ed" after a present "be" says how things are.
  for (const char* said : {"he drowned a few days later", "they wandered about the whole night",
                           "after a few days, they released a tool", "learned it in 2 weeks"}) {
    tally.expect(said, "unmatched");
  }
  tally.expect("we watched it saturday", "2026-12-12");
  tally.expect("i texted him at 9pm", "2026-12-15 21:00");
  tally.expect("Texted him friday", "2026-12-11");
  tally.expect("the movie started at 9 and was boring", "2026-12-16 09:00");
  tally.expect("we are closed on christmas", "2026-12-25");
  tally.expect("since we're short staffed, monday's meeting is at 9", "2026-12-21 09:00");
  tally.expect("i emailed him about friday", "2026-12-18");
  tally.expect("since friday got cancelled, let's go", "2026-12-18");
  tally.expect("we went for lunch", "unmatched");
  // A part of the day before a noun it qualifies names a kind of thing; the
  // same part before a word that tells of a time is that time.
  const std::vector<Said> parts = {{"morning", "2026-12-16 04:00"},
                                   {"afternoon", "2026-12-16 12:00"},
                                   {"evening", "2026-12-16 18:00"},
                                   {"night", "2026-12-16 18:00"}};
  for (const Said& p : parts) {
    const std::string w = p.text;
    for (const char* noun : {"meeting", "shift", "news", "vision", "scenery", "snack", "person"}) {
      tally.expect("the " + w + " " + noun + " ran long; can you do 3?", "unmatched");
      tally.expect("e " + w + " " + noun + " not so nice leh", "unmatched");
    }
    for (const char* said : {" works for me", " is free", "?", " then"}) tally.expect("the " + w + said, p.value);
    // Another day's part, or any one: "later that night", "one evening"; a
    // recurring one names none, though a clock it recurs at is the next one.
    for (const char* which : {"later that ", "one ", "the whole ", "the other ", "a ", "every "})
      tally.expect(which + w, "unmatched");
    tally.expect("every " + w + " at 8", w == "morning" ? "2026-12-17 08:00" : "2026-12-16 20:00");
  }
  // A part that names its day stays that day's, past or not.
  tally.expect("my dryer broke this morning", "2026-12-16 04:00");
  tally.expect("i was sick this afternoon", "2026-12-16 12:00");
  tally.expect("it was fun tonight", "2026-12-16 18:00");
}

// What a change moves from is set aside: "moved from X to Y" is Y, the
// time it moves to, whatever the verb and the words between; with no such
// verb "from X to Y" is the stretch, starting at X.
TEST(BoundsAndHalves, WhatAChangeMovesFromIsSetAside) {
  Tally tally("moved from, to");
  struct Move {
    const char* from;
    const char* to;
    const char* want;  // the time moved to
  };
  const std::vector<Move> moves = {{"tuesday", "thursday 6pm", "2026-12-17 18:00"},
                                   {"friday", "monday", "2026-12-21"},
                                   {"3", "4pm", "2026-12-16 16:00"},
                                   {"3pm", "5pm tomorrow", "2026-12-17 17:00"},
                                   {"the 18th", "the 22nd", "2026-12-22"},
                                   {"dec 20", "dec 27", "2026-12-27"},
                                   {"monday", "tuesday at 2pm", "2026-12-22 14:00"}};
  for (const char* verb : {"practice got moved", "we moved it", "pushed back", "the call was rescheduled",
                           "i changed the meeting", "can we shift it", "bumped", "postponed the party"}) {
    for (const Move& m : moves) {
      tally.expect(std::string(verb) + " from " + m.from + " to " + m.to, m.want);
    }
  }
  // No change: the stretch, from its start.
  tally.expect("open from 9am to 5pm", "2026-12-16 09:00");
  tally.expect("i'm out from friday to monday", "2026-12-18");
  tally.expect("the trip from dec 20 to dec 27", "2026-12-20");
  tally.expect("free from 3 to 4pm", "2026-12-16 15:00");
}

// A day after "than", "rather than" or "over" in a comparison is set aside
// as one after "instead of" or "not"; a bound keeps its time ("no later
// than", "more than"). "since" followed by a clause about the day says
// "because" whatever its verb; before a noun or nothing it looks back.
TEST(BoundsAndHalves, AComparisonSetsItsOtherDayAsideAndSinceOpensAClause) {
  Tally tally("comparisons and since");
  struct Pair {
    const char* kept;
    const char* date;
    const char* other;
  };
  const std::vector<Pair> pairs = {{"friday", "2026-12-18", "saturday"},
                                   {"thursday", "2026-12-17", "monday"},
                                   {"tomorrow", "2026-12-17", "friday"},
                                   {"sunday", "2026-12-20", "tuesday"},
                                   {"dec 22", "2026-12-22", "dec 23"}};
  const std::vector<std::string> comparisons = {"{a} rather than {b}",           "i'd rather do {a} than {b}",
                                                "{a} works better than {b}",     "i'd pick {a} over {b}",
                                                "{a} is better than {b} for me", "prefer {a} over {b}",
                                                "rather than {b}, let's do {a}"};
  for (const Pair& p : pairs) {
    for (std::string text : comparisons) {
      text.replace(text.find("{a}"), 3, p.kept);
      text.replace(text.find("{b}"), 3, p.other);
      tally.expect(text, p.date);
    }
    tally.expect(std::string(p.kept) + " at 3 rather than " + p.other, std::string(p.date) + " 15:00");
    tally.expect(std::string(p.kept) + " or " + p.other, "unmatched");
  }
  tally.expect("no later than friday", "2026-12-18");
  tally.expect("later than 3pm", "2026-12-16 15:00");
  tally.expect("over the weekend", "2026-12-19");
  tally.expect("other than friday", "unmatched");
  // The day a negation sets aside leaves the one said after it: "not
  // friday, saturday" is saturday; said alone it names nothing. (A time
  // set aside that ends in a number, "not dec 23, friday", is left out: the
  // number may count what follows.)
  const std::vector<Said> set_aside = {{"friday", "2026-12-18"},
                                       {"saturday", "2026-12-19"},
                                       {"tomorrow", "2026-12-17"},
                                       {"next monday", "2026-12-21"},
                                       {"christmas eve", "2026-12-24"}};
  for (const Said& a : set_aside) {
    for (const Said& b : set_aside) {
      if (std::string(a.value) == b.value) continue;
      for (const char* negation : {"not ", "except ", "anything but "}) {
        for (const char* between : {", ", " but ", "; "}) {
          tally.expect(negation + std::string(a.text) + between + b.text, b.value);
          tally.expect(negation + std::string(a.text) + between + b.text + " at 3pm", std::string(b.value) + " 15:00");
        }
      }
      tally.expect(std::string(a.text) + ", not " + b.text, a.value);
      tally.expect(std::string("not ") + a.text + " or " + b.text, "unmatched");
    }
    tally.expect(std::string("not ") + a.text, "unmatched");
  }
  tally.expect("周五而不是周六", "2026-12-18", "Asia/Shanghai");

  struct Since {
    const char* day;
    const char* ahead;
    const char* back;
  };
  const std::vector<Since> since = {{"sunday", "2026-12-20", "2026-12-13"},
                                    {"saturday", "2026-12-19", "2026-12-12"},
                                    {"friday", "2026-12-18", "2026-12-11"},
                                    {"monday", "2026-12-21", "2026-12-14"}};
  const std::vector<std::string> clauses = {"'s wide open",    " fell through",    " got cancelled",
                                            " opened up",      " turned out free", " freed up",
                                            "'s totally free", " is a holiday",    " worked last time"};
  for (const Since& s : since) {
    const std::string day = s.day;
    for (const std::string& c : clauses) {
      tally.expect("since " + day + c + ", let's go", s.ahead);
      tally.expect("since " + day + c, s.ahead);
    }
    for (const std::string& back : {"since " + day, "been sick since " + day, "since " + day + " i've been busy",
                                    "no news since " + day + "'s meeting", "ever since " + day + " fell through"}) {
      tally.expect(back, s.back);
    }
  }
  // Before a noun the time names, "since" looks back.
  tally.expect("since the 1980s", "1980-01-01");
  tally.expect("haven't been there since the 2006 election", "2006-01-01");
}

// Words beside a time that the sentence means otherwise: "end of day"
// after a bound is the day's end, "2" after a verb that moves a time is
// "to", "1:1" is a meeting of two, "but" and "so" open another clause,
// "coming" the verb is no "coming week", a part of the day after a range's
// day puts both its ends there, and a time moved "from" one "to" another is
// where it went. Opposites beside each.
TEST(BoundsAndHalves, AWordBesideATimeIsReadAsTheSentenceMeansIt) {
  Tally tally("words beside a time");
  const std::vector<Said> days = {{"tomorrow", "2026-12-17"}, {"friday", "2026-12-18"}, {"thurs", "2026-12-17"}};
  for (const char* verb : {"moved", "pushed", "shifted", "rescheduled"}) {
    tally.expect(std::string("practice ") + verb + " 2 wed", "2026-12-23");
  }
  for (const Said& d : days) {
    const std::string day = d.text;
    for (const std::string& eod : {"by end of day " + day, "end of day " + day, "i'll send it by end of day " + day}) {
      tally.expect(eod, d.value);
    }
    for (const char* verb : {"moved", "pushed", "shifted", "rescheduled"}) {
      tally.expect(std::string("practice ") + verb + " 2 " + day, d.value);
      tally.expect(std::string("practice ") + verb + " to " + day, d.value);
    }
    for (const char* one_to_one : {"our 1:1", "the 1:1", "my 1:1 w/ sam"}) {
      tally.expect(std::string("could we push ") + one_to_one + " to " + day, d.value);
      tally.expect(std::string(one_to_one) + " " + day + " at 3pm", std::string(d.value) + " 15:00");
    }
    for (const char* who : {"the plumber is", "sam's", "they are"}) {
      const std::string w = who;
      tally.expect(w + " coming between 8 and 10 " + day + " morning", std::string(d.value) + " 08:00");
      tally.expect(w + " coming " + day + " at 3pm", std::string(d.value) + " 15:00");
    }
    for (const char* range : {"from 7 to 9", "between 7 and 9"}) {
      tally.expect(std::string(range) + " " + day + " evening", std::string(d.value) + " 19:00");
    }
  }
  // A time moved "from" one "to" another is where it went; a span said
  // without a verb that moves it starts where it starts.
  for (const char* verb : {"moved", "pushed the call", "practice got rescheduled", "can we shift our 1:1"}) {
    for (const Said& s : std::vector<Said>{{"from tuesday to thursday 6pm", "2026-12-17 18:00"},
                                           {"from tuesday to thursday", "2026-12-17"},
                                           {"from 3pm to 5pm", "2026-12-16 17:00"},
                                           {"from friday to dec 23", "2026-12-23"}}) {
      tally.expect(std::string(verb) + " " + s.text, s.value);
    }
  }
  tally.expect("from tuesday to thursday", "2026-12-22");
  tally.expect("we moved. from 3pm to 5pm", "2026-12-16 15:00");
  for (const Said& bound : std::vector<Said>{{"until 4", "16:00"}, {"till 6", "18:00"}, {"by 5", "17:00"}}) {
    for (const char* clause : {" but free after", " so call me then", " then i'm free"}) {
      tally.expect(std::string("i'm busy ") + bound.text + clause, std::string("2026-12-16 ") + bound.value);
    }
  }
  for (const Said& s : std::vector<Said>{{"at the end of the day we won", "2026-12-16"},
                                         {"we play 2 games friday", "2026-12-18"},
                                         {"the score was 1:1", "unmatched"},
                                         {"call at 1:15", "2026-12-16 13:15"},
                                         {"the coming week", "2026-12-21"},
                                         {"any day but friday", "unmatched"}}) {
    tally.expect(s.text, s.value);
  }
}

// The forms people text read as the words they stand for; a count that is
// no time stays one.
// "early" or "late" before a day is that day's early morning or late
// evening ("early tomorrow", "late on friday"), even after a verb ("we close
// early on friday"). Every day form of the table with each.
TEST(BoundsAndHalves, EarlyOrLateBeforeADayIsItsEdge) {
  Tally tally("early and late beside a day");
  for (const Said& day : kDays) {
    // ("sat" after a verb is no day, "sun" a noun; "early dec" is the
    // month's start.)
    const std::string_view d = day.text;
    if (d == "sat" || d == "sun" || d == "mon" || d == "today" || d.starts_with("dec")) continue;
    for (const char* before : {"", "we close ", "she leaves "}) {
      tally.expect(std::string(before) + "early " + day.text, std::string(day.value) + " 04:00");
      tally.expect(std::string(before) + "late " + day.text, std::string(day.value) + " 21:00");
    }
  }
}

TEST(BoundsAndHalves, TextingFormsReadAsTheirWords) {
  Tally tally("texting forms");
  for (const char* tonight : {"tonite", "2nite", "2 nite", "tonight"}) {
    const std::string t = tonight;
    tally.expect("see you " + t + " at 8", "2026-12-16 20:00");
    tally.expect(t + " 9pm?", "2026-12-16 21:00");
    tally.expect(t + " 9", "2026-12-16 21:00");
    tally.expect(t + " by 11", "2026-12-16 23:00");
  }
  for (const char* today : {"2day", "today"}) {
    const std::string t = today;
    tally.expect(t + " at 4", "2026-12-16 16:00");
    tally.expect("call me " + t + " b4 5", "2026-12-16 17:00");
  }
  for (const char* night : {"nite", "night"}) {
    const std::string n = night;
    tally.expect("2moro " + n + " 9", "2026-12-17 21:00");
    tally.expect("sat " + n + " at 8", "2026-12-19 20:00");
    tally.expect("good " + n, "unmatched");
  }
  tally.expect("tomorrow evening 7", "2026-12-17 19:00");
  // Hours with a dash are this evening's beside or apart from "tonight";
  // a score or an age with a dash stays no time.
  for (const char* tonight : {"tonight", "2nite", "tonite"}) {
    for (const char* words : {" ", " haircut ", " vet for max ", " call w/ sam "}) {
      tally.expect(std::string(tonight) + words + "8-10", "2026-12-16 20:00");
      tally.expect(std::string(tonight) + words + "7-9", "2026-12-16 19:00");
    }
  }
  for (const char* score : {"we lost 3-5", "the kids are 8-10 years old", "it ended 2-1 tonight lol"}) {
    tally.expect(score, "unmatched");
  }
  // A count beside it is no hour.
  tally.expect("tomorrow evening 7 people", "unmatched");
  for (const char* weekend : {"wknd", "weekend"}) {
    tally.expect(std::string("any ") + weekend + " plans?", "2026-12-19");
    tally.expect(std::string("next ") + weekend, "2026-12-26");
  }
  for (const char* before : {"b4", "before"}) {
    tally.expect(std::string("need it ") + before + " friday", "2026-12-18");
    tally.expect(std::string(before) + " noon tmrw", "2026-12-17 12:00");
  }
  for (const char* verb : {"shifted", "moved", "pushed", "changed it"}) {
    const std::string v = verb;
    tally.expect(v + " 2 4pm", "2026-12-16 16:00");
    tally.expect(v + " 2 3:30pm tmrw", "2026-12-17 15:30");
  }
  tally.expect("reservation 4 7:30pm fri", "2026-12-18 19:30");
  tally.expect("i have 2 4pm meetings", "2026-12-16 16:00");
  tally.expect("got 4 tickets", "unmatched");
  // "Nish" is an hour by itself, unless it counts what follows.
  tally.expect("friday 4ish", "2026-12-18 16:00");
  tally.expect("tonight standup 9ish", "2026-12-16 21:00");
  for (const char* count :
       {"he scored 15ish goals", "3ish people came", "waited 5ish minutes", "we need 2ish chairs"}) {
    tally.expect(count, "unmatched");
  }
  for (const Said& n : std::vector<Said>{{"2", "10:02"}, {"5", "10:05"}, {"10", "10:10"}, {"15", "10:15"}}) {
    const std::string k = n.text, at = std::string("2026-12-16 ") + n.value;
    for (const std::string& arriving :
         {"eta " + k + " mins", "eta " + k, "be there in " + k, "omw, in " + k, "leaving in " + k + "!",
          "coming down in " + k, "see u in " + k, "c u in " + k, "meet you in " + k + "?", "i'll call you in " + k}) {
      tally.expect(arriving, at);
    }
    for (const std::string& count : {"we're in " + k + " group chats", "she came in " + k + "th", "it's in " + k}) {
      tally.expect(count, "unmatched");
    }
  }
  for (const Said& s : std::vector<Said>{{"每天早上8点提醒我喝水", "2026-12-17 08:00"},
                                         {"每天下午3点提醒我", "2026-12-16 15:00"},
                                         {"每天晚上9点", "2026-12-16 21:00"},
                                         {"帮我记一下周五交报告", "2026-12-18"},
                                         {"帮我记一下明天下午3点开会", "2026-12-17 15:00"},
                                         {"帮我记一下下周五交报告", "2026-12-25"},
                                         {"看一下周六的安排", "2026-12-19"},
                                         {"下周五", "2026-12-25"},
                                         {"周一下午3点", "2026-12-21 15:00"},
                                         {"下周一下午3点", "2026-12-21 15:00"}}) {
    tally.expect(s.text, s.value, "Asia/Shanghai");
  }
}

}  // namespace bounds_and_halves_test
}  // namespace
}  // namespace vantorel::temporal
