// The moment a zone is read at, as loops generated from their parts: a
// clock said in a zone (abbreviations, regions, places of the zone
// database, offsets) on days on both sides of the changes of daylight
// saving of several zones, said in several zones; the same zoned clock said
// on each side of a change; the words that follow a zone in real text,
// beside the abbreviations that are no zone; a stated day with clocks
// before and after the moment it is said; 12:xx with a day and the words
// of the night; bare clocks said all round the dial; a machine's clock with
// seconds. Every expected value is computed with the date library (its
// zoned_time, not the parser's conversion), never written by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

#include "lexicon/zone_names.h"
#include "temporal/datetime.h"
#include "temporal/nl/place/region.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/fixture.h"
#include "testing/proc.h"

// Its own namespace: the test programs are built as unity files.
namespace vantorel::temporal::moment_test {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Under a sanitizer every eighth phrase of a large loop keeps the test
// within its time-out.
constexpr std::size_t kStride = testing::kRunsAtNativeSpeed ? 1 : 8;

// "YYYY-MM-DD HH:MM", as the tests write an answer with a time.
std::string reading(date::local_seconds t) { return date::format("%F %H:%M", date::floor<minutes>(t)); }

std::string reading(date::sys_seconds instant, const std::string& zone) {
  return reading(date::make_zoned(zone, instant).get_local_time());
}

// The instant a wall-clock time names in a zone of the database (of a
// repeated hour the first).
date::sys_seconds instant_in(const std::string& zone, date::local_seconds local) {
  return date::make_zoned(zone, local, date::choose::earliest).get_sys_time();
}

// "2027-03-13T10:00:00"
std::string moment_text(date::local_seconds t) { return date::format("%FT%T", t); }

// "june 7"
std::string month_day(date::local_days d) {
  static constexpr const char* kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                            "july",    "august",   "september", "october", "november", "december"};
  const date::year_month_day ymd(d);
  return std::string(kMonths[static_cast<unsigned>(ymd.month()) - 1]) + " " +
         std::to_string(static_cast<unsigned>(ymd.day()));
}

// The changes of a zone's clocks in a year: the first instant of each new
// offset.
std::vector<date::sys_seconds> changes_in(const std::string& zone, int year) {
  const date::time_zone* tz = date::locate_zone(zone);
  std::vector<date::sys_seconds> out;
  const date::sys_seconds end{date::sys_days{date::year{year + 1} / 1 / 1}};
  for (date::sys_seconds t{date::sys_days{date::year{year} / 1 / 1}};;) {
    const date::sys_info info = tz->get_info(t);
    if (info.end >= end) break;
    out.push_back(info.end);
    t = info.end;
  }
  return out;
}

// One phrase resolved as said at `at` (a wall-clock time) in `zone`.
std::string answer_at(const std::string& text, const std::string& zone, date::local_seconds at) {
  auto reference = fixed_offset_datetime(zone, moment_text(at));
  EXPECT_TRUE(reference.has_value()) << zone << " " << moment_text(at);
  if (!reference) return "no reference";
  return tests::answer(resolve_temporal(text, *reference, zone, TemporalLanguage::Unknown));
}

// A loop's count, printed when it ends; the first 40 wrong phrases fail
// with what they were said at.
class Loop {
 public:
  // `sampled`: under a sanitizer the loop checks every eighth phrase (one
  // that samples its phrases itself checks each it is given).
  explicit Loop(const char* name, bool sampled = true) : name_(name), stride_(sampled ? kStride : 1) {}
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop() { std::printf("%s: %d of %d phrases right\n", name_, checked_ - wrong_, checked_); }

  void expect(const std::string& text, const std::string& zone, date::local_seconds at, const std::string& want) {
    if (index_++ % stride_ != 0) return;
    ++checked_;
    const std::string got = answer_at(text, zone, at);
    if (got != want && ++wrong_ <= 40) {
      ADD_FAILURE() << "\"" << text << "\" said " << moment_text(at) << " at " << zone << ": want " << want << ", got "
                    << got;
    }
  }
  int checked() const { return checked_; }

 private:
  const char* name_;
  std::size_t stride_;
  std::size_t index_ = 0;
  int checked_ = 0;
  int wrong_ = 0;
};

// A zone as a text names it, and what it is: an area of the database, or a
// fixed offset.
struct ZoneSaid {
  std::string text;
  std::string area;
  int offset_minutes = 0;
};

// The instant a time said in a zone names.
date::sys_seconds instant_said(const ZoneSaid& z, date::local_seconds local) {
  if (!z.area.empty()) return instant_in(z.area, local);
  return date::sys_seconds{local.time_since_epoch() - minutes(z.offset_minutes)};
}

const std::vector<ZoneSaid>& zones_said() {
  static const std::vector<ZoneSaid> zones = {
      // Regions and their short forms, in the ways they are written.
      {"PT", "America/Los_Angeles"},
      {"pt", "America/Los_Angeles"},
      {"Pacific", "America/Los_Angeles"},
      {"pacific time", "America/Los_Angeles"},
      {"ET", "America/New_York"},
      {"Eastern Time", "America/New_York"},
      {"CT", "America/Chicago"},
      {"MT", "America/Denver"},
      {"(PT)", "America/Los_Angeles"},
      {"central european time", "Europe/Paris"},
      // Fixed abbreviations and offsets.
      {"PST", "", -480},
      {"EDT", "", -240},
      {"CET", "", 60},
      {"UTC", "", 0},
      {"GMT+2", "", 120},
      {"+0530", "", 330},
      {"Pacific Standard Time", "", -480},
      // Places of the database, and China's official time.
      {"London time", "Europe/London"},
      {"Sydney time", "Australia/Sydney"},
      {"Santiago time", "America/Santiago"},
      {"Singapore time", "Asia/Singapore"},
      {"Paris time", "Europe/Paris"},
      {"New York time", "America/New_York"},
      {"Los Angeles time", "America/Los_Angeles"},
      {"Beijing time", "Asia/Shanghai"},
      {"Kolkata time", "Asia/Kolkata"},
  };
  return zones;
}

// Zones with both changes of daylight saving, north and south, and one
// without.
const std::vector<std::string> kSaidIn = {"America/New_York", "Europe/London", "Australia/Sydney", "America/Santiago",
                                          "Asia/Kolkata"};

// The days a zoned clock is said of: the day before, of and after each
// change of the clocks of New York, London, Sydney and Santiago in 2027,
// and one with no change near.
std::vector<date::local_days> days_around_changes() {
  std::set<date::local_days> days = {date::local_days{date::year{2027} / 6 / 15}};
  for (const char* zone : {"America/New_York", "Europe/London", "Australia/Sydney", "America/Santiago"}) {
    for (date::sys_seconds change : changes_in(zone, 2027)) {
      const date::local_days d = date::floor<date::days>(date::make_zoned(zone, change).get_local_time());
      for (int k = -1; k <= 1; ++k) days.insert(d + date::days(k));
    }
  }
  return {days.begin(), days.end()};
}

TEST(Moment, AZonedClockIsReadAtTheInstantItNames) {
  Loop loop("zoned clocks on days around the changes");
  const auto days = days_around_changes();
  ASSERT_GE(days.size(), 20u);
  // Said in December 2026, before every day above.
  const date::local_seconds said{date::local_days{date::year{2026} / 12 / 16} + hours(10)};
  for (const std::string& in : kSaidIn) {
    for (const ZoneSaid& z : zones_said()) {
      for (date::local_days d : days) {
        const std::string want = reading(instant_said(z, date::local_seconds{d} + hours(14)), in);
        loop.expect("sync at 2pm " + z.text + " on " + month_day(d), in, said, want);
        loop.expect(month_day(d) + " at 14:00 " + z.text, in, said, want);
        const std::string half = reading(instant_said(z, date::local_seconds{d} + hours(9) + minutes(30)), in);
        loop.expect("interview " + month_day(d) + ", 9:30am " + z.text + " ok?", in, said, half);
      }
    }
  }
  // The issue's own, said in New York in December and the day before the
  // clocks change in March.
  const std::string ny = "America/New_York";
  loop.expect("interview at 11am ET on june 7", ny, said, "2027-06-07 11:00");
  loop.expect("standup 10am PT on june 2", ny, said, "2027-06-02 13:00");
  loop.expect("sync 2pm UTC on july 12", ny, said, "2027-07-12 10:00");
  const date::local_seconds march{date::local_days{date::year{2027} / 3 / 13} + hours(10)};
  loop.expect("sync at 2pm PT tomorrow", ny, march, "2027-03-14 17:00");
  // A zone said once is both ends' of a range, whichever end it follows.
  const date::local_days thursday{date::year{2026} / 12 / 17};
  for (const char* range : {"thursday 1:30 PT-2:30", "thursday 1:30-2:30 PT", "thursday 1:30pm PT - 2:30pm"}) {
    loop.expect(
        range, ny, said,
        reading(instant_in("America/Los_Angeles", date::local_seconds{thursday} + hours(13) + minutes(30)), ny));
  }
  loop.expect("周四北京时间下午3点到5点", ny, said,
              reading(instant_in("Asia/Shanghai", date::local_seconds{thursday} + hours(15)), ny));
  // A machine's stamp names its own day's offset: CST is fixed, and New
  // York kept standard time on 31 March 2002.
  const date::local_seconds july{date::local_days{date::year{2026} / 7 / 16} + hours(11) + minutes(34)};
  loop.expect("Sun Mar 31 07:41:15 CST 2002", ny, july, "2002-03-31 08:41");
}

// The same zoned clock said on each side of a change of the clocks, of the
// zone it is said in or the zone it names: the day it names and the answer
// stay, and the answer is the clock said without its zone moved by the two
// zones' difference on that day, not on the day it is said.
TEST(Moment, TheSameZonedClockSaidOnEachSideOfAChange) {
  Loop loop("zoned clocks said on each side of a change");
  const date::local_days target{date::year{2027} / 11 / 20};
  for (const std::string& in : kSaidIn) {
    for (const ZoneSaid& z : zones_said()) {
      std::set<date::sys_seconds> changes;
      for (const std::string& zone : {in, z.area}) {
        if (zone.empty()) continue;
        for (date::sys_seconds c : changes_in(zone, 2027)) changes.insert(c);
      }
      const date::local_seconds at_target = date::local_seconds{target} + hours(14);
      const std::string zoned = reading(instant_said(z, at_target), in);
      const std::string text = "call at 2pm " + z.text + " on " + month_day(target);
      for (date::sys_seconds c : changes) {
        if (c + date::days(2) > instant_in(in, at_target)) continue;
        for (int side : {-1, 1}) {
          const date::local_seconds said = date::make_zoned(in, c + hours(36 * side)).get_local_time();
          const std::string bare = answer_at("call at 2pm on " + month_day(target), in, said);
          ASSERT_EQ(bare, reading(at_target));
          const auto difference = date::make_zoned(in, instant_said(z, at_target)).get_local_time() - at_target;
          ASSERT_EQ(zoned, reading(at_target + difference));
          loop.expect(text, in, date::floor<seconds>(said), zoned);
          // "tomorrow" said the day before a change names the changed day.
          const date::local_days tomorrow = date::floor<date::days>(said) + date::days(1);
          loop.expect("sync at 2pm " + z.text + " tomorrow", in, date::floor<seconds>(said),
                      reading(instant_said(z, date::local_seconds{tomorrow} + hours(14)), in));
        }
      }
    }
  }
  EXPECT_GT(loop.checked(), 1000 / static_cast<int>(kStride));
}

const date::local_seconds kWednesday{date::local_days{date::year{2026} / 12 / 16} + hours(10)};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The sentences of the real text in which the parser reads no time (not
// listed in its snapshot), without figures: what may follow a zone in a
// sentence.
std::vector<std::string> sentences_without_a_time() {
  const std::string text = tests::fixture("real_text/sentences.txt");
  const std::string answers = tests::fixture("real_text/answers.tsv");
  std::set<std::size_t> answered;
  for (std::string_view row : tests::rows(answers)) {
    answered.insert(std::stoul(std::string(tests::fields(row)[0])));
  }
  std::vector<std::string> out;
  std::size_t line_no = 0;
  for (std::string_view line : tests::lines(text)) {
    ++line_no;
    if (answered.contains(line_no) || line.size() < 12 || line.size() > 90) continue;
    if (line.find_first_of("0123456789") != std::string_view::npos) continue;
    out.emplace_back(line);
  }
  return out;
}

// Whatever follows a zone leaves it a zone: each word of the 2,000 most
// common English words and each sentence of the real text after the zone
// of a clock, wherever the same words after the clock alone leave its
// answer. A short form in capitals is the zone's abbreviation before any
// word; written in lower case, before the words that name no thing (the
// issue's "pls", "lol", "with the team", "if that works").
TEST(Moment, WhateverFollowsAZoneLeavesItAZone) {
  Loop loop("words after a zone", false);
  const std::string ny = "America/New_York";
  const std::string la = "America/Los_Angeles";
  struct Said {
    std::string zone;  // said in
    std::string text;  // the zone named
    std::string area;
  };
  const Said kSaid[] = {{ny, "PT", la},
                        {la, "ET", ny},
                        {ny, "CT", "America/Chicago"},
                        {ny, "PST", la},
                        {ny, "London time", "Europe/London"}};
  const date::local_seconds four_pm{date::local_days{date::year{2026} / 12 / 16} + hours(16)};
  std::vector<std::string> after;
  const std::string common = tests::fixture("english_top2000_words.txt");
  for (std::string_view word : tests::rows(common)) after.emplace_back(word);
  const std::vector<std::string> sentences = sentences_without_a_time();
  ASSERT_GT(sentences.size(), 1000u);
  for (std::size_t k = 0; k < sentences.size(); k += 8) {
    std::string s = sentences[k];
    // "now" beside the clock is as long as the clock with its zone: which
    // of the two the resolver answers is not the zone's to say.
    if (lower(s).find("now") != std::string::npos) continue;
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    after.push_back(std::move(s));
  }
  int compared = 0;
  std::size_t index = 0;
  for (const Said& said : kSaid) {
    const std::string want = reading(instant_in(said.area, four_pm), said.zone);
    for (const std::string& words : after) {
      if (index++ % kStride != 0) continue;
      // The control: the same words after the clock alone leave its answer.
      if (answer_at("call at 4pm " + words, said.zone, kWednesday) != "2026-12-16 16:00") continue;
      ++compared;
      loop.expect("call at 4pm " + said.text + " " + words, said.zone, kWednesday, want);
    }
  }
  EXPECT_GT(compared, 5000 / static_cast<int>(kStride));
  // In lower case, before what names no thing.
  for (const char* words : {"pls", "lol", "with the team", "if that works", "works for me", "is fine", "thx", "sharp",
                            "so we can sync", "and bring snacks", "please", "ok?", "or earlier"}) {
    loop.expect(std::string("call at 4pm pt ") + words, ny, kWednesday, "2026-12-16 19:00");
    loop.expect(std::string("call at 4pm eastern ") + words, la, kWednesday, "2026-12-16 13:00");
  }
  loop.expect("call at 4pm Eastern I think", la, kWednesday, "2026-12-16 13:00");
  loop.expect("call at 4pm PT Let me know", ny, kWednesday, "2026-12-16 19:00");
}

// The words a zone's name or short form opens a phrase of its own with are
// no zone: the clock keeps the time as said. Taken
// from the real text (a name: "Central Park", "Eastern Europe"; a short
// form not in capitals and what follows it: "et al", "Pt bases"; a number
// or an abbreviation's dot: "pt. 2", "Mt. Pinatubo"), and the issue's.
TEST(Moment, TheAbbreviationsThatAreNoZone) {
  Loop loop("abbreviations that are no zone");
  const std::string ny = "America/New_York";
  static const std::set<std::string> kRegionNames = {"eastern",  "central", "mountain", "pacific",
                                                     "atlantic", "alaska",  "hawaii"};
  static const std::set<std::string> kShortForms = {"et", "ct", "mt", "pt", "akt"};
  std::set<std::string> phrases;  // the zone-like word and what follows it, as written
  const std::string text = tests::fixture("real_text/sentences.txt");
  for (std::string_view line : tests::lines(text)) {
    // Words and the marks between them.
    std::size_t pos = 0;
    while (pos < line.size()) {
      while (pos < line.size() && !std::isalpha(static_cast<unsigned char>(line[pos]))) ++pos;
      std::size_t end = pos;
      while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end]))) ++end;
      if (end == pos) break;
      const std::string word(line.substr(pos, end - pos));
      const std::string low = lower(word);
      const bool boundary = pos == 0 || !std::isalnum(static_cast<unsigned char>(line[pos - 1]));
      const bool name = kRegionNames.contains(low);
      const bool short_form = kShortForms.contains(low);
      if (boundary && (name || short_form) && end < line.size()) {
        // What follows: a dot and a word or number, a space and a word or
        // number.
        std::size_t k = end;
        const bool dot = line[k] == '.';
        if (dot) ++k;
        const bool space = k < line.size() && line[k] == ' ';
        if (space) ++k;
        std::size_t next_end = k;
        while (next_end < line.size() && std::isalnum(static_cast<unsigned char>(line[next_end]))) ++next_end;
        if (next_end > k && (dot || space)) {
          const char first = line[k];
          const bool figure = std::isdigit(static_cast<unsigned char>(first));
          const bool capital = std::isupper(static_cast<unsigned char>(first));
          const bool in_capitals = word.size() >= 2 && std::all_of(word.begin(), word.end(), [](char c) {
                                     return std::isupper(static_cast<unsigned char>(c)) != 0;
                                   });
          // A short form in capitals before a word is the zone's own
          // abbreviation: not taken here.
          const bool opens =
              figure || (dot && !space) || (dot && !capital) || (name && capital) || (short_form && !in_capitals);
          if (opens) phrases.insert(std::string(line.substr(pos, next_end - pos)));
        }
      }
      pos = end;
    }
  }
  ASSERT_GE(phrases.size(), 15u);
  // Judged otherwise: "mt u" is "meet you" in a text message ("tmr mt u
  // at one"), which the rule reads as a zone before a pronoun, as it reads
  // "4pm pt u ok?".
  phrases.erase("mt u");
  for (const char* issue : {"et al", "pt 2", "ct scan", "central park", "pt session", "pt. 3", "mt. hood"}) {
    phrases.insert(issue);
  }
  // Said in New York, a zone of North America moves the clock by whole
  // hours: the answer keeps the clock as said, or no time at all.
  struct Clock {
    const char* text;
    std::vector<std::string> as_said;
  };
  const Clock kClocks[] = {
      {"at 5pm", {"17:00"}}, {"at 9:30", {"09:30", "21:30"}}, {"5:45pm", {"17:45"}}, {"at 17:00", {"17:00"}}};
  for (const std::string& phrase : phrases) {
    for (const Clock& clock : kClocks) {
      const std::string text = "meet " + std::string(clock.text) + " " + phrase + " friday";
      const std::string got = answer_at(text, ny, kWednesday);
      const bool kept = got.size() != 16 ||
                        std::find(clock.as_said.begin(), clock.as_said.end(), got.substr(11)) != clock.as_said.end();
      loop.expect(text, ny, kWednesday, kept ? got : clock.as_said.front() + " (as said)");
    }
  }
  // After an hour only "at" makes a clock, a word naming a thing after a
  // short form in capitals too.
  loop.expect("booked at 3 ct scan friday", ny, kWednesday, answer_at("booked at 3 scan friday", ny, kWednesday));
  loop.expect("booked at 3 CT scan friday", ny, kWednesday, answer_at("booked at 3 scan friday", ny, kWednesday));
  loop.expect("read pt 2 at 3pm", ny, kWednesday, "2026-12-16 15:00");
  loop.expect("smith et al at 9am", ny, kWednesday, "2026-12-17 09:00");
  loop.expect("next tuesday at 3 mountain", ny, kWednesday, "2026-12-22 15:00");
}

// The next weekday `wd` after `d` (a weekday named alone, said on its own
// day, is next week's).
date::local_days weekday_after(date::local_days d, date::weekday wd) {
  date::local_days next = d + date::days(1);
  while (date::weekday(next) != wd) next += date::days(1);
  return next;
}

// A day said with a clock keeps the clock, whether it has passed or not
// when it is said: "lunch on December 16 at 12:45" said that day at 13:00
// is that day 12:45, "lunch today at 9" said at noon today 09:00.
TEST(Moment, AStatedDayKeepsItsClock) {
  Loop loop("stated days with clocks before and after the moment said");
  const std::string ny = "America/New_York";
  const date::local_days wednesday{date::year{2026} / 12 / 16};
  struct Day {
    const char* text;
    date::local_days day;
  };
  const Day kDays[] = {{"today", wednesday},
                       {"tomorrow", wednesday + date::days(1)},
                       {"on December 16", wednesday},
                       {"on dec 16", wednesday},
                       {"on the 16th", wednesday},
                       {"on 12/16", wednesday},
                       {"on December 18", wednesday + date::days(2)},
                       {"on friday", weekday_after(wednesday, date::Friday)},
                       {"friday", weekday_after(wednesday, date::Friday)}};
  struct Clock {
    const char* text;
    minutes at;  // after midnight, as the clock says it with a day
  };
  const Clock kClocks[] = {{"9am", hours(9)},
                           {"9:30am", hours(9) + minutes(30)},
                           {"12:45", hours(12) + minutes(45)},
                           {"12:45pm", hours(12) + minutes(45)},
                           {"2:30pm", hours(14) + minutes(30)},
                           {"14:30", hours(14) + minutes(30)},
                           {"11:15", hours(11) + minutes(15)},
                           {"9", hours(9)},
                           {"8:05pm", hours(20) + minutes(5)}};
  const char* kFrames[] = {"lunch {d} at {c}", "{d} at {c}", "call me {d} at {c}", "see you {d} at {c}!",
                           "dentist {d} at {c}, ok?"};
  auto fill = [](std::string frame, const std::string& d, const std::string& c) {
    frame.replace(frame.find("{d}"), 3, d);
    frame.replace(frame.find("{c}"), 3, c);
    return frame;
  };
  for (minutes said_at : {minutes(hours(7)), minutes(hours(13)), hours(22) + minutes(30)}) {
    const date::local_seconds said{wednesday + said_at};
    for (const Day& d : kDays) {
      for (const Clock& c : kClocks) {
        const std::string want = reading(date::local_seconds{d.day + c.at});
        for (const char* frame : kFrames) loop.expect(fill(frame, d.text, c.text), ny, said, want);
      }
    }
  }
}

// 12:xx said with a day is noon, whatever meal or event the sentence names
// ("the show is on wednesday at 12:20", "dinner friday at 12"); only the
// night said makes it the small hours of the next day ("friday night at
// 12:20", "tonight at 12", "friday at 12 midnight").
TEST(Moment, TwelveWithADayIsNoonUnlessTheNightIsSaid) {
  Loop loop("12:xx with a day");
  const std::string ny = "America/New_York";
  const date::local_days wednesday{date::year{2026} / 12 / 16};
  struct Day {
    const char* text;
    date::local_days day;
  };
  const Day kDays[] = {{"on wednesday", weekday_after(wednesday, date::Wednesday)},
                       {"friday", weekday_after(wednesday, date::Friday)},
                       {"tomorrow", wednesday + date::days(1)},
                       {"on dec 20", wednesday + date::days(4)},
                       {"on the 20th", wednesday + date::days(4)}};
  const std::pair<const char*, minutes> kClocks[] = {
      {"12", minutes(0)}, {"12:20", minutes(20)}, {"12:45", minutes(45)}, {"12:05", minutes(5)}};
  const char* kNoon[] = {"the show is {d} at {c}", "dinner {d} at {c}", "party {d} at {c}",  "{d} at {c}",
                         "lunch {d} at {c}",       "movie {d} at {c}",  "drinks {d} at {c}?"};
  for (hours said_at : {hours(10), hours(20)}) {
    const date::local_seconds said{wednesday + said_at};
    for (const Day& d : kDays) {
      for (const auto& [clock, past] : kClocks) {
        const std::string noon = reading(date::local_seconds{d.day + hours(12) + past});
        const std::string night = reading(date::local_seconds{d.day + date::days(1) + past});
        for (const char* frame : kNoon) {
          std::string text = frame;
          text.replace(text.find("{d}"), 3, d.text);
          text.replace(text.find("{c}"), 3, clock);
          loop.expect(text, ny, said, noon);
        }
        // The night said.
        const std::string day_night = std::string(d.text == std::string("tomorrow") ? "tomorrow" : d.text) + " night";
        loop.expect(day_night + " at " + clock, ny, said, night);
        loop.expect("party " + day_night + " at " + clock, ny, said, night);
      }
    }
    // No day said: lunch names noon, a bare clock the next on the dial.
    const date::local_seconds lunch{wednesday + date::days(said_at < hours(12) ? 0 : 1) + hours(12) + minutes(20)};
    loop.expect("lunch at 12:20", ny, said, reading(lunch));
    const date::local_seconds dial{wednesday + (said_at < hours(12) ? hours(12) : hours(24)) + minutes(20)};
    loop.expect("the last bus is at 12:20", ny, said, reading(dial));
    const date::local_days tonight = wednesday + date::days(1);
    loop.expect("tonight at 12:20", ny, said, reading(date::local_seconds{tonight + minutes(20)}));
    loop.expect("party tonight at 12", ny, said, reading(date::local_seconds{tonight}));
    loop.expect("friday at 12 midnight", ny, said,
                reading(date::local_seconds{weekday_after(wednesday, date::Friday) + date::days(1)}));
  }
}

// A clock said with no day is the next one on the dial after the moment it
// is said: an hour without am / pm at either of its places (12:20 is 00:20
// or 12:20, 9 is 09:00 or 21:00), one with its half at that one alone.
TEST(Moment, ABareClockIsTheNextOnTheDial) {
  Loop loop("bare clocks round the dial");
  const std::string ny = "America/New_York";
  const date::local_days wednesday{date::year{2026} / 12 / 16};
  struct Clock {
    const char* text;
    int hour, minute;
    bool either_half;
  };
  const Clock kClocks[] = {{"12:20", 12, 20, true},  {"9", 9, 0, true},          {"9:30", 9, 30, true},
                           {"3", 3, 0, true},        {"11:45", 11, 45, true},    {"12:05", 12, 5, true},
                           {"1:15", 1, 15, true},    {"6:40", 6, 40, true},      {"12", 12, 0, true},
                           {"9am", 9, 0, false},     {"12:20pm", 12, 20, false}, {"12:20am", 0, 20, false},
                           {"21:15", 21, 15, false}, {"09:30", 9, 30, false}};
  const char* kFrames[] = {"the last bus is at {c}", "see you at {c}", "at {c}", "meet me at {c}?"};
  for (int step = 0; step < 24 * 3; ++step) {
    const date::local_seconds said{wednesday + minutes(20 * step)};
    for (const Clock& c : kClocks) {
      // The places on the dial, earlier first, today's then tomorrow's.
      std::vector<date::local_seconds> places;
      for (int d = 0; d <= 1; ++d) {
        const date::local_seconds day{wednesday + date::days(d)};
        const int hour = c.either_half ? c.hour % 12 : c.hour;
        places.push_back(day + hours(hour) + minutes(c.minute));
        if (c.either_half) places.push_back(day + hours(hour + 12) + minutes(c.minute));
      }
      std::sort(places.begin(), places.end());
      const auto next = std::find_if(places.begin(), places.end(), [&](date::local_seconds p) { return p >= said; });
      ASSERT_NE(next, places.end());
      for (const char* frame : kFrames) {
        std::string text = frame;
        text.replace(text.find("{c}"), 3, c.text);
        loop.expect(text, ny, said, reading(*next));
      }
    }
  }
}

// A clock with seconds on the 24-hour clock that no word introduces is a
// machine's stamp, which has often just passed when it is pasted: the one
// nearest the moment said. After "at" it is said of a time to come: the
// next one.
TEST(Moment, AMachinesClockWithSecondsIsTheNearest) {
  Loop loop("machine clocks with seconds");
  const std::string ny = "America/New_York";
  const date::local_days day{date::year{2026} / 7 / 16};
  const std::pair<const char*, seconds> kStamps[] = {{"00:15:02", minutes(15) + seconds(2)},
                                                     {"02:00:00", hours(2)},
                                                     {"11:17:54", hours(11) + minutes(17) + seconds(54)},
                                                     {"12:20:05", hours(12) + minutes(20) + seconds(5)},
                                                     {"13:00:00", hours(13)},
                                                     {"23:50:10", hours(23) + minutes(50) + seconds(10)}};
  const char* kLines[] = {"{s} Msg_Change", "[{s}] eth0: link up", "{s} sshd: session open for user root"};
  for (int step = 0; step < 36; ++step) {
    const date::local_seconds said{day + minutes(40 * step + 7)};
    for (const auto& [stamp, at] : kStamps) {
      date::local_seconds nearest{};
      date::local_seconds next{};
      bool first = true;
      for (int d = -1; d <= 1; ++d) {
        const date::local_seconds p{day + date::days(d) + at};
        const auto away = p > said ? p - said : said - p;
        const auto best = nearest > said ? nearest - said : said - nearest;
        if (first || away < best) nearest = p;
        first = false;
        if (next == date::local_seconds{} && date::floor<minutes>(p) >= date::floor<minutes>(said)) next = p;
      }
      for (const char* line : kLines) {
        std::string text = line;
        text.replace(text.find("{s}"), 3, stamp);
        loop.expect(text, ny, said, reading(nearest));
      }
      loop.expect("the job runs at " + std::string(stamp), ny, said, reading(next));
    }
  }
}

// Every place of the zone database with "time" after a clock is that
// zone; a first name of the public lists that names no place is no zone.
TEST(Moment, EveryPlaceOfTheDatabaseNamesItsZone) {
  Loop loop("places of the database", false);
  const std::string ny = "America/New_York";
  const date::local_days june{date::year{2027} / 6 / 15};
  const date::sys_seconds year_2100{date::sys_days{date::year{2100} / 1 / 1}};
  // The words of each place, and the offsets of the zones they end: words
  // ending two zones whose clocks differ (Australia/West, Brazil/West) name
  // no one place.
  std::map<std::string, std::set<std::pair<seconds, seconds>>> clocks_of;
  for (const date::time_zone& zone : date::get_tzdb().zones) {
    const std::string name = zone.name();
    const std::string last = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    std::string words = lower(last);
    std::replace(words.begin(), words.end(), '_', ' ');
    clocks_of[words].insert({zone.get_info(year_2100).offset,
                             zone.get_info(date::sys_seconds{date::sys_days{date::year{2100} / 7 / 1}}).offset});
  }
  std::set<std::string> places;
  for (const date::time_zone& zone : date::get_tzdb().zones) {
    const std::string name = zone.name();
    if (name.starts_with("posix/") || name.starts_with("right/") || name == "localtime") continue;
    if (zone.get_info(year_2100).abbrev == "-00") continue;
    std::string last = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    if (last.find_first_of("0123456789+") != std::string::npos) continue;
    if (!std::any_of(last.begin(), last.end(), [](char c) { return c >= 'a' && c <= 'z'; })) continue;
    std::replace(last.begin(), last.end(), '_', ' ');
    places.insert(lower(last));
    if (clocks_of[lower(last)].size() > 1) continue;
    const std::string want = reading(instant_in(name, date::local_seconds{june} + hours(15)), ny);
    loop.expect("call at 3pm " + last + " time on " + month_day(june), ny, kWednesday, want);
    loop.expect("call at 3pm (" + lower(last) + " time) on " + month_day(june), ny, kWednesday, want);
  }
  EXPECT_GT(places.size(), 400u);
  loop.expect("call at 3pm Beijing time on june 15", ny, kWednesday,
              reading(instant_in("Asia/Shanghai", date::local_seconds{june} + hours(15)), ny));
  int names = 0;
  std::size_t index = 0;
  for (const char* list : {"first_names/female.txt", "first_names/male.txt"}) {
    const std::string text = tests::fixture(list);
    for (std::string_view name : tests::rows(text)) {
      // A name that is also a country's or a zone's ("Chad", "Georgia") is
      // theirs.
      if (places.contains(lower(name)) || lower(name) == "beijing" || index++ % kStride != 0) continue;
      if (nl::place::country_by_english_name(name)) continue;
      if (std::any_of(lexicon::zone_time_names().begin(), lexicon::zone_time_names().end(),
                      [&](const lexicon::ZoneTimeName& z) { return z.name == lower(name) + " time"; })) {
        continue;
      }
      const std::string phrase = "call at 3pm " + std::string(name) + " time on " + month_day(june);
      const std::string got = answer_at(phrase, ny, kWednesday);
      // No zone: the clock as said, or no clock at all.
      const bool as_said = got.size() != 16 || got.substr(11) == "15:00";
      loop.expect(phrase, ny, kWednesday, as_said ? got : "15:00 as said");
      ++names;
    }
  }
  EXPECT_GT(names, 5000 / static_cast<int>(kStride));
}

// A Chinese place's or zone's time named before or after the clock (北京时间下午3点,
// 下午3点东京时间, 紐約時間, 美东时间), before or after the day, converts as an English zone does; the
// words that name a time of something (上班时间, 截止时间) are no place.
TEST(Moment, AChinesePlacesTimeBeforeOrAfterTheClock) {
  Loop loop("Chinese places' times");
  struct Place {
    const char* text;
    const char* zone;
  };
  const Place kPlaces[] = {{"北京时间", "Asia/Shanghai"},
                           {"东京时间", "Asia/Tokyo"},
                           {"纽约时间", "America/New_York"},
                           {"紐約時間", "America/New_York"},
                           {"伦敦时间", "Europe/London"},
                           {"悉尼时间", "Australia/Sydney"},
                           {"台北時間", "Asia/Taipei"},
                           {"圣地亚哥时间", "America/Santiago"},
                           // The United States' zones by the data's names
                           // and by the short ones Chinese writes.
                           {"东部时间", "America/New_York"},
                           {"太平洋时间", "America/Los_Angeles"},
                           {"美东时间", "America/New_York"},
                           {"美東時間", "America/New_York"},
                           {"美西时间", "America/Los_Angeles"},
                           {"美国西部时间", "America/Los_Angeles"},
                           {"美中时间", "America/Chicago"},
                           {"美山时间", "America/Denver"},
                           {"山地时间", "America/Denver"}};
  const std::string kSaidIn[] = {"Asia/Shanghai", "Australia/Sydney", "America/New_York", "Asia/Taipei"};
  const auto days = days_around_changes();
  for (const std::string& in : kSaidIn) {
    for (const Place& p : kPlaces) {
      for (date::local_days d : days) {
        const date::year_month_day ymd(d);
        const std::string date = std::to_string(static_cast<unsigned>(ymd.month())) + "月" +
                                 std::to_string(static_cast<unsigned>(ymd.day())) + "日";
        const std::string want = reading(instant_in(p.zone, date::local_seconds{d} + hours(15)), in);
        loop.expect(date + p.text + "下午3点", in, kWednesday, want);
        loop.expect(std::string(p.text) + date + "下午3点", in, kWednesday, want);
        loop.expect(date + p.text + "15:00开会", in, kWednesday, want);
        // After the clock, with or without brackets.
        loop.expect(date + "下午3点" + p.text, in, kWednesday, want);
        loop.expect(date + "下午3点（" + p.text + "）开会", in, kWednesday, want);
      }
    }
  }
  // Words that say whose or what time it is are no place.
  for (const char* word : {"上班", "开会", "休息", "截止", "营业", "约定", "见面", "出发"}) {
    loop.expect(std::string(word) + "时间12月20日下午3点", "Asia/Shanghai", kWednesday, "2026-12-20 15:00");
  }
}

// The instant `local` names on the clocks of every zone of `country`, where
// all agree; none where two differ.
std::optional<date::sys_seconds> country_instant(std::string_view country, date::local_seconds local) {
  std::optional<date::sys_seconds> agreed;
  for (std::string_view zone : nl::place::zones_of_country(country)) {
    const date::sys_seconds at = instant_in(std::string(zone), local);
    if (agreed && *agreed != at) return std::nullopt;
    agreed = at;
  }
  return agreed;
}

// Every country the place room names, with "time" after a clock, on a day of
// winter and one of summer: where its zones' clocks agree at the instant
// named, that instant; where they differ, no answer (the text has not said
// which), unless it is said in the country, where it is the zone it is
// said in. The names the zones themselves carry ("China Time") and the
// places of the database ("Singapore") are theirs, not the country's.
// Beside them, as the opposite: a first name with "time" after it is no
// zone, and "us time" in lower case is a few people's.
TEST(Moment, ACountrysTimeIsItsZonesWhereTheyAgree) {
  Loop loop("countries' times", false);
  std::set<std::string> countries;
  std::set<std::string> places;
  for (const date::time_zone& zone : date::get_tzdb().zones) {
    const nl::place::Region region = nl::place::region_of_zone(zone.name());
    if (region.known()) countries.insert(std::string(region.country));
    std::string last = zone.name().substr(zone.name().rfind('/') == std::string::npos ? 0 : zone.name().rfind('/') + 1);
    std::replace(last.begin(), last.end(), '_', ' ');
    places.insert(lower(last));
  }
  std::set<std::string> zone_names;
  for (const lexicon::ZoneTimeName& z : lexicon::zone_time_names()) zone_names.insert(std::string(z.name));
  ASSERT_GT(countries.size(), 200u);
  const date::local_days kDays[] = {date::local_days{date::year{2027} / 1 / 15},
                                    date::local_days{date::year{2027} / 7 / 15}};
  const std::string kSaidIn[] = {"Europe/London", "America/Denver", "Australia/Perth"};
  int agreeing = 0, differing = 0;
  for (const std::string& country : countries) {
    const std::string name(nl::place::english_name(country));
    // Names written with words alone: no mark, no dash, no letter outside
    // ASCII ("Bosnia & Herzegovina", "Guinea-Bissau", "Curaçao").
    if (name.empty() || name.find_first_of("&.()'-") != std::string::npos ||
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      continue;
    }
    if (places.contains(lower(name)) || zone_names.contains(lower(name) + " time")) continue;
    for (const std::string& in : kSaidIn) {
      const bool at_home = nl::place::region_of_zone(in).country == country;
      for (date::local_days d : kDays) {
        const date::local_seconds local = date::local_seconds{d} + hours(14);
        // The control: the name without "time" leaves the clock as said.
        const std::string bare = answer_at("call at 2pm " + name + " on " + month_day(d), in, kWednesday);
        if (bare != reading(local)) continue;
        const auto instant = at_home ? std::optional(instant_in(in, local)) : country_instant(country, local);
        if (instant) ++agreeing;
        if (!instant) ++differing;
        loop.expect("call at 2pm " + name + " time on " + month_day(d), in, kWednesday,
                    instant ? reading(*instant, in) : "unmatched");
      }
    }
  }
  // Countries of one zone, of several that agree, and of several that
  // differ all came.
  EXPECT_GT(agreeing, 300);
  EXPECT_GT(differing, 20);
  // The brief's own, said in London in December.
  const std::string london = "Europe/London";
  const date::local_days jan5{date::year{2027} / 1 / 5};
  loop.expect("call at 3pm India time on january 5", london, kWednesday,
              reading(instant_in("Asia/Kolkata", date::local_seconds{jan5} + hours(15)), london));
  loop.expect(
      "3pm Ukraine time on july 1", london, kWednesday,
      reading(instant_in("Europe/Kyiv", date::local_seconds{date::local_days{date::year{2027} / 7 / 1}} + hours(15)),
              london));
  // Ukraine's zones differ in the winter: neither the clock nor the day.
  loop.expect("3pm Ukraine time on january 5", london, kWednesday, "unmatched");
  loop.expect("3pm UK time on january 5", "America/New_York", kWednesday, "2027-01-05 10:00");
  // The opposite: a name of no place and no country, and a short name in
  // lower case.
  for (const char* words : {"family time", "Kevin time", "us time", "me time", "quality time"}) {
    const std::string phrase = std::string("call at 3pm ") + words + " on january 5";
    const std::string got = answer_at(phrase, london, kWednesday);
    loop.expect(phrase, london, kWednesday, got.size() == 16 && got.substr(11) != "15:00" ? "15:00 as said" : got);
  }
}

// A zone named as the Unicode locale data names it, in English and in
// Chinese: its clocks at the instant named, or for a standard or daylight
// name the offset it names. Every name of the data, said in three zones;
// beside it a name of the data with a word changed is no zone.
TEST(Moment, AZonesOwnNameNamesIt) {
  Loop loop("zones' own names");
  const date::local_days june{date::year{2027} / 6 / 15};
  const date::local_seconds local = date::local_seconds{june} + hours(15);
  const std::vector<std::string_view>& database = database_zone_names();
  const std::set<std::string_view> known(database.begin(), database.end());
  // A place of the database is its own zone first ("Casey time").
  std::set<std::string> places;
  for (std::string_view zone : database) {
    std::string last(zone.substr(zone.rfind('/') == std::string_view::npos ? 0 : zone.rfind('/') + 1));
    std::replace(last.begin(), last.end(), '_', ' ');
    places.insert(lower(last) + " time");
  }
  int english = 0, chinese = 0;
  for (const lexicon::ZoneTimeName& z : lexicon::zone_time_names()) {
    if (!known.contains(z.zone) || places.contains(std::string(z.name))) continue;
    const std::string name(z.name);
    // Names written with words or characters alone, before "time" or 时间.
    const bool is_english = name.ends_with(" time");
    if (name.find_first_of("&.()'- ") != std::string::npos && !is_english) continue;
    if (name.find_first_of("&.()'-") != std::string::npos || !(is_english || name.ends_with("时间"))) continue;
    if (is_english &&
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      continue;
    }
    const date::sys_seconds instant = z.kind == lexicon::ZoneTimeName::kClocks
                                          ? instant_in(std::string(z.zone), local)
                                          : date::sys_seconds{local.time_since_epoch() - minutes(z.minutes)};
    for (const std::string in : {"America/New_York", "Asia/Shanghai", "Europe/London"}) {
      if (is_english) {
        const std::string bare =
            answer_at("call at 3pm " + name.substr(0, name.size() - 5) + " on june 15", in, kWednesday);
        if (bare != reading(local)) continue;  // a word of the name is read as a time
        loop.expect("call at 3pm " + name + " on june 15", in, kWednesday, reading(instant, in));
        ++english;
      } else {
        loop.expect("6月15日" + name + "下午3点", in, kWednesday, reading(instant, in));
        ++chinese;
      }
    }
  }
  EXPECT_GT(english, 300 / static_cast<int>(kStride));
  EXPECT_GT(chinese, 300 / static_cast<int>(kStride));
  // The brief's.
  const std::string london = "Europe/London";
  loop.expect("9am Australian Eastern time on june 15", london, kWednesday,
              reading(instant_in("Australia/Sydney", date::local_seconds{june} + hours(9)), london));
  loop.expect("6月15日日本时间下午3点", london, kWednesday, reading(instant_in("Asia/Tokyo", local), london));
  loop.expect("6月15日印度时间下午3点", london, kWednesday, reading(instant_in("Asia/Kolkata", local), london));
  loop.expect("6月15日台湾时间下午3点", london, kWednesday, reading(instant_in("Asia/Taipei", local), london));
  // Said where the country's clocks differ, a Chinese country's time names
  // no instant.
  loop.expect("6月15日美国时间下午3点", london, kWednesday, "unmatched");
}

// A zone said once in a range of clocks is both ends', wherever it stands
// and whatever follows it; a clock from a day on is that day's.
TEST(Moment, AZoneInARangeIsBothEnds) {
  Loop loop("zones in ranges");
  const std::string ny = "America/New_York";
  const date::local_days thursday{date::year{2026} / 12 / 17};
  const date::local_days third{date::year{2027} / 1 / 3};
  struct Zone {
    const char* text;
    const char* area;
  };
  const Zone kZones[] = {{"PT", "America/Los_Angeles"},
                         {"ET", "America/New_York"},
                         {"London time", "Europe/London"},
                         {"India time", "Asia/Kolkata"},
                         {"Japan time", "Asia/Tokyo"}};
  for (const Zone& z : kZones) {
    const std::string zone = z.text;
    auto at = [&](date::local_days d, int h, int m = 0) {
      return reading(instant_in(z.area, date::local_seconds{d} + hours(h) + minutes(m)), ny);
    };
    loop.expect("my shift is 7a-3p " + zone + " thursday", ny, kWednesday, at(thursday, 7));
    loop.expect("my shift is 7am-3pm " + zone + " thursday", ny, kWednesday, at(thursday, 7));
    loop.expect("from 3 to 4:30pm " + zone + " on thursday", ny, kWednesday, at(thursday, 15));
    loop.expect("11am-2pm " + zone + " on the 3rd", ny, kWednesday, at(third, 11));
    loop.expect("11am " + zone + "-2pm on the 3rd", ny, kWednesday, at(third, 11));
    loop.expect("between 8am " + zone + " and noon on thursday", ny, kWednesday, at(thursday, 8));
    loop.expect("standup moved to 9:45 " + zone + " starting thursday", ny, kWednesday, at(thursday, 9, 45));
    // The opposite: the same without the zone is the clock as said.
    loop.expect("standup moved to 9:45 starting thursday", ny, kWednesday,
                reading(date::local_seconds{thursday} + hours(9) + minutes(45)));
  }
}

}  // namespace
}  // namespace vantorel::temporal::moment_test
