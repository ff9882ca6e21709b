// The forms the world writes times in: a clock with its zone, a time
// changed to another, a day counted from another, a machine's stamp, a
// clock with "a" or "p" and a label that looks like one, a month of a year
// named after it. Each is a loop generated from its parts, with phrases
// that look alike and mean another thing beside it. Said Wednesday
// 2026-12-16 10:00 at America/New_York.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "temporal/tests/tally.h"

namespace vantorel::temporal {
namespace {

constexpr const char* kNewYork = "America/New_York";

std::string day_text(date::local_days d) { return date::format("%F", d); }

date::local_days on(int y, unsigned m, unsigned d) { return date::local_days(date::year(y) / m / d); }

// "HH:MM" of minutes after midnight.
std::string clock_text(int minutes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
  return buf;
}

TEST(WorldForms, AClockWithAZoneMovesIntoTheReferenceZone) {
  tests::LoopTally loop("clocks with zones", kNewYork);
  struct Zone {
    const char* text;
    int offset;               // minutes east of UTC on 2026-12-17..22 (standard time in the north)
    bool needs_half = false;  // only after a clock that no range can start from
  };
  const Zone kZones[] = {
      {"PT", -480},
      {"pt", -480},
      {"ET", -300},
      {"CT", -360},
      {"MT", -420},
      {"PST", -480},
      {"PDT", -420},
      {"EST", -300},
      {"CDT", -300},
      {"MST", -420},
      {"Pacific", -480},
      {"pacific time", -480},
      {"Eastern Time", -300},
      {"Central", -360},
      {"Mountain time", -420},
      {"Pacific Standard Time", -480},
      {"Central Daylight Time", -300},
      {"CET", 60},
      {"UTC", 0},
      {"GMT", 0},
      {"UTC+2", 120},
      {"GMT-0500", -300},
      {"utc+5:30", 330},
      {"+0530", 330},
      {"-0800", -480},
      {"-05:00", -300, true},
      {"+01:00", 60},
      {"(PT)", -480},
  };
  struct Clock {
    const char* text;
    bool half;  // said with its half or on the 24-hour clock
  };
  const Clock kClocks[] = {{"2pm", true}, {"2:00 pm", true}, {"14:00", true}, {"2 p.m.", true}};
  struct Day {
    const char* text;
    date::local_days day;
  };
  const Day kDays[] = {
      {"tomorrow", on(2026, 12, 17)}, {"on friday", on(2026, 12, 18)}, {"on dec 22", on(2026, 12, 22)}};
  for (const Zone& z : kZones) {
    for (const Clock& c : kClocks) {
      if (z.needs_half && !c.half) continue;
      // 14:00 there is 14:00 - offset in UTC, five hours earlier in New York.
      const std::string want_clock = clock_text(14 * 60 - z.offset - 300);
      for (const Day& d : kDays) {
        const std::string want = day_text(d.day) + " " + want_clock;
        const std::string clock = std::string(c.text) + " " + z.text;
        loop.expect("sync at " + clock + " " + d.text, want);
        loop.expect(std::string("call ") + d.text + " at " + clock, want);
        loop.expect(std::string(d.text) + " " + clock + ", ok?", want);
      }
    }
  }
  // Said of a day in daylight time, an area's clock is its summer one, and
  // so is the reference's: 2pm PT on July 10 is 21:00 UTC, 17:00 in New
  // York, and PST (fixed) an hour later (moment_test.cc loops over days
  // and zones).
  loop.expect("2pm PT on july 10", "2027-07-10 17:00");
  loop.expect("2pm pacific time on july 10", "2027-07-10 17:00");
  loop.expect("2pm PST on july 10", "2027-07-10 18:00");
  loop.expect("standup at 9:30 CT", "2026-12-16 10:30");
  loop.expect("sync at 2pm PT tomorrow", "2026-12-17 17:00");
  // A word like a zone that is none: a part, a scan, a park, "et al", a
  // region after a bare hour.
  loop.expect("read pt 2 at 3pm", "2026-12-16 15:00");
  loop.expect("see you at 3pm pt session", "2026-12-16 15:00");
  loop.expect("booked at 3 ct scan friday", "2026-12-18 15:00");
  loop.expect("meet at 5pm central park", "2026-12-16 17:00");
  loop.expect("smith at 9am et al", "2026-12-17 09:00");
  loop.expect("next tuesday at 3 mountain", "2026-12-22 15:00");
  loop.expect("9:00-10:00 tomorrow", "2026-12-17 09:00");
}

TEST(WorldForms, ATimeChangedToAnotherAnswersWhereItWent) {
  tests::LoopTally loop("changed times", kNewYork);
  const char* kVerbs[] = {"move", "push", "bump", "shift", "change", "reschedule", "moved", "pushed", "switch"};
  struct Change {
    const char* from;
    const char* to;
    const char* want;
  };
  const Change kChanges[] = {
      {"the 4pm", "4:30", "2026-12-16 16:30"},         {"the 3pm call", "5", "2026-12-16 17:00"},
      {"the 10am", "11", "2026-12-16 11:00"},          {"the 9am", "8", "2026-12-17 08:00"},
      {"friday's 4pm", "4:30", "2026-12-18 16:30"},    {"the 3pm", "tomorrow", "2026-12-17 15:00"},
      {"the 3pm", "friday", "2026-12-18 15:00"},       {"the 2pm", "thursday 3pm", "2026-12-17 15:00"},
      {"lunch from 12", "1", "2026-12-16 13:00"},      {"it from 11", "1", "2026-12-16 13:00"},
      {"the meeting from 2", "4", "2026-12-16 16:00"}, {"dinner from 7", "8", "2026-12-16 20:00"},
  };
  const char* kSentences[] = {"{v} {x} to {y}", "can we {v} {x} to {y}?", "let's {v} {x} to {y} pls",
                              "Ok, {v} {x} to {y}."};
  auto fill = [](std::string s, std::string_view v, std::string_view x, std::string_view y) {
    for (auto [key, value] : {std::pair<std::string_view, std::string_view>{"{v}", v}, {"{x}", x}, {"{y}", y}}) {
      s.replace(s.find(key), key.size(), value);
    }
    return s;
  };
  for (const char* v : kVerbs) {
    for (const Change& c : kChanges) {
      for (const char* s : kSentences) loop.expect(fill(s, v, c.from, c.to), c.want);
    }
  }
  // No time changed: the clock said is the time.
  loop.expect("change the oil at 5pm", "2026-12-16 17:00");
  loop.expect("move the couch to the hall at 4pm", "2026-12-16 16:00");
  loop.expect("the 4pm to 4:30 slot is free", "2026-12-16 16:00");
  loop.expect("we moved 3 boxes to 5 rooms", "unmatched");
}

TEST(WorldForms, ADayCountedFromAnotherDay) {
  tests::LoopTally loop("counted days", kNewYork);
  struct Count {
    const char* text;
    int days;
  };
  const Count kCounts[] = {{"the day", 1}, {"a day", 1},  {"one day", 1},    {"two days", 2},
                           {"3 days", 3},  {"a week", 7}, {"two weeks", 14}, {"2 weeks", 14}};
  struct Anchor {
    const char* text;
    date::local_days day;
  };
  const Anchor kAnchors[] = {
      {"christmas", on(2026, 12, 25)},    {"new year's eve", on(2026, 12, 31)}, {"christmas eve", on(2026, 12, 24)},
      {"new year's day", on(2027, 1, 1)}, {"friday", on(2026, 12, 18)},         {"next monday", on(2026, 12, 21)},
      {"dec 28", on(2026, 12, 28)},       {"the 20th", on(2026, 12, 20)},       {"jan 10", on(2027, 1, 10)},
      {"thanksgiving", on(2027, 11, 25)},
  };
  for (const Count& c : kCounts) {
    for (const Anchor& a : kAnchors) {
      for (int sign : {-1, 1}) {
        const std::string want = day_text(a.day + date::days(sign * c.days));
        const std::string phrase = std::string(c.text) + (sign < 0 ? " before " : " after ") + a.text;
        loop.expect(phrase, want);
        loop.expect("what about " + phrase + "?", want);
        loop.expect(phrase + " at 5pm", want + " 17:00");
      }
    }
  }
  for (const Anchor& a : kAnchors) {
    loop.expect(std::string("a week from ") + a.text, day_text(a.day + date::days(7)));
  }
  // What the day is counted from is no day: nothing.
  loop.expect("the day after i left", "unmatched");
  loop.expect("the day before the party", "unmatched");
}

TEST(WorldForms, MachineStampsAreReadWithTheirZones) {
  tests::LoopTally loop("machine stamps", kNewYork);
  struct Stamp {
    const char* text;
    const char* want;
  };
  // Each stamp says 09:12:44 on 2026-12-17 in its zone; without one, New
  // York's.
  struct Zone {
    const char* text;
    const char* want;
  };
  const Zone kZones[] = {{"", "2026-12-17 09:12"},
                         {"UTC", "2026-12-17 04:12"},
                         {"PST", "2026-12-17 12:12"},
                         {"+0100", "2026-12-17 03:12"},
                         {"-0800", "2026-12-17 12:12"}};
  for (const Zone& z : kZones) {
    const std::string zone = *z.text ? std::string(" ") + z.text : "";
    loop.expect("Thu Dec 17 09:12:44" + zone + " 2026", z.want);
    loop.expect("Thu Dec 17 09:12:44 2026" + zone, z.want);
    loop.expect("Dec 17 09:12:44" + zone + " host sshd[212]: session start", z.want);
    loop.expect("Date: Thu, 17 Dec 2026 09:12:44" + zone, z.want);
  }
  const Zone kIsoZones[] = {{"", "2026-12-17 09:12"},
                            {"Z", "2026-12-17 04:12"},
                            {".123Z", "2026-12-17 04:12"},
                            {"+05:30", "2026-12-16 22:42"},
                            {"-08:00", "2026-12-17 12:12"}};
  for (const Zone& z : kIsoZones) {
    loop.expect(std::string("2026-12-17T09:12:44") + z.text, z.want);
    loop.expect(std::string("stamp 2026-12-17 09:12:44") + z.text + " from cron", z.want);
  }
  const Stamp kStamps[] = {
      {"Dec  7 09:12:44 host kernel: eth0 up", "2026-12-07 09:12"},
      {"Jan  3 23:01:02 host cron[88]: done", "2027-01-03 23:01"},
      {"Sep 9 2002, 22:56:24", "2002-09-09 22:56"},
      {"Fri Jun  4 14:00:00 2027", "2027-06-04 14:00"},
      {"When: Monday, January 11, 2027 9:00 AM-10:00 AM", "2027-01-11 09:00"},
      {"Vol. 12 Friday 4 June 2027", "2027-06-04"},
      {"ISSUE 303 Saturday 17 August 2002", "2002-08-17"},
      {"Issue #303, Saturday 17 August 2002", "2002-08-17"},
      {"No. 5 Monday, 3 May 2027", "2027-05-03"},
      {"chapter 4 friday 2 july 2027", "2027-07-02"},
      // A weekday that is not the stamp's day: nothing.
      {"Wed Dec 17 09:12:44 2026", "unmatched"},
  };
  for (const Stamp& s : kStamps) loop.expect(s.text, s.want);
}

TEST(WorldForms, APOrALetterAfterANumber) {
  tests::LoopTally loop("a, p and labels", kNewYork);
  struct Clock {
    const char* text;
    const char* want;
  };
  const Clock kClocks[] = {{"11:30p", "2026-12-16 23:30"},
                           {"9:15a", "2026-12-17 09:15"},
                           {"8p", "2026-12-16 20:00"},
                           {"10:45p", "2026-12-16 22:45"}};
  for (const Clock& c : kClocks) {
    for (const char* end : {"", "?", "!", ",", ".", " ok"}) {
      loop.expect(std::string("meet ") + c.text + end, c.want);
    }
  }
  loop.expect("see you at 4a", "2026-12-17 04:00");
  loop.expect("leaving 6a tomorrow", "2026-12-17 06:00");
  const char* kLabels[] = {"room", "apt", "gate", "bus", "exercise", "section", "seat", "Room", "suite"};
  const char* kCodes[] = {"4a", "3b", "12c", "7a", "2d"};
  for (const char* label : kLabels) {
    for (const char* code : kCodes) {
      const std::string l = std::string(label) + " " + code;
      loop.expect(l, "unmatched");
      loop.expect("go to " + l + " please", "unmatched");
      loop.expect(l + " at 3pm", "2026-12-16 15:00");
      loop.expect("tomorrow at 3pm in " + l, "2026-12-17 15:00");
    }
  }
  for (const char* code : kCodes) loop.expect(code, "unmatched");
}

TEST(WorldForms, AMonthOfAYearNamedAfterIt) {
  tests::LoopTally loop("months of a named year", kNewYork);
  const char* kMonths[] = {"january", "february", "march", "april",    "june",    "july",
                           "august",  "sept",     "oct",   "november", "december"};
  for (unsigned m = 0; m < std::size(kMonths); ++m) {
    const unsigned month = m < 4 ? m + 1 : m + 2;
    char want[32];
    std::snprintf(want, sizeof want, "2027-%02u-01", month);
    loop.expect(std::string(kMonths[m]) + " next year", want);
    loop.expect(std::string("sometime in ") + kMonths[m] + " of next year", want);
    std::snprintf(want, sizeof want, "2014-%02u-01", month);
    loop.expect(std::string(kMonths[m]) + " of 2014", want);
  }
}

}  // namespace
}  // namespace vantorel::temporal
