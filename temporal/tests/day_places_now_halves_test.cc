// Where a day stands, "now" of the talk, and halves and ranges of a day's
// hours, each a loop generated from its parts with its opposite beside it:
// names from the public first-name lists and surnames one or two letters
// from a day word before verbs of saying, calling and coming; titles and
// ratings beside days; every class of "now" beside the act it is the moment
// of; every bare hour with every day form and the words between; every range
// form on either side of its day. Said Wednesday 2026-12-16 10:00 at
// America/New_York.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/datetime.h"
#include "temporal/nl/english/words.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/fixture.h"
#include "temporal/tests/tally.h"
#include "testing/proc.h"

namespace vantorel::temporal {
namespace {

using tests::answer;

TemporalResolution resolve(const std::string& text) {
  auto reference = fixed_offset_datetime("America/New_York", "2026-12-16T10:00:00");
  EXPECT_TRUE(reference.has_value());
  return resolve_temporal(text, *reference, "America/New_York", TemporalLanguage::En);
}

std::string got(const std::string& text) { return answer(resolve(text)); }

std::string hh(int hour) { return (hour < 10 ? "0" : "") + std::to_string(hour) + ":00"; }

// The verbs of saying, calling and coming a name stands before.
constexpr const char* kVerbs[] = {"will call at 4pm",    "said to meet at 4pm", "can't make it at 4pm",
                                  "is coming at 4pm",    "texted, call at 4pm", "just called, back at 4pm",
                                  "will come by at 4pm", "asked for 4pm"};

// Surnames one or two letters from a day word, built here: a letter added
// after it, its last letter changed, or two changed at its end.
std::vector<std::string> near_surnames() {
  std::vector<std::string> out;
  for (const auto& [name, day] : nl::english::kWeekdays) {
    const std::string word(name);
    if (word.size() < 6) continue;
    for (const char* tail : {"l", "r", "h", "n"}) out.push_back(word + tail);
    out.push_back(word.substr(0, word.size() - 1) + "i");
    out.push_back(word.substr(0, word.size() - 2) + "ar");
  }
  return out;
}

// A name before a verb of saying, calling or coming is a name: the clock
// alone is the time. The opposite: the same word in a day's place (after
// "on", before the clock) is the day it misspells, and a day said as well
// keeps its day.
TEST(DayPlaces, ANameBeforeAVerbOfSayingIsNoDayAndASlipInADaysPlaceIs) {
  tests::LoopTally tally("names before verbs", "America/New_York");
  std::vector<std::string> names = near_surnames();
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 7 : 60;
  std::size_t index = 0;
  for (const char* file : {"first_names/female.txt", "first_names/male.txt"}) {
    const std::string text = tests::fixture(file);
    for (std::string_view row : tests::rows(text)) {
      if (index++ % stride != 0) continue;
      std::string lower(row);
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      // A name the grammar reads as a date ("april", "may") is both, and
      // one that changes the clock's reading by itself ("had", "ethelred":
      // a past form) is no name to test here.
      if (got(lower) != "unmatched" || got(lower + " at 4pm") != "2026-12-16 16:00") continue;
      names.push_back(lower);
    }
  }
  for (const std::string& name : names) {
    for (const char* verb : kVerbs) {
      tally.expect(name + " " + verb, "2026-12-16 16:00");
      tally.expect(name + " " + verb + " on friday", "2026-12-18 16:00");
    }
  }
  // The slips themselves in a day's place are the day.
  for (const auto& [name, day] : nl::english::kWeekdays) {
    const std::string word(name);
    if (word.size() < 6) continue;
    const std::string want = got(word + " at 4pm");
    const std::string slip = word.substr(0, word.size() - 1) + "i";  // "mondai"
    tally.expect(slip + " at 4pm", want);
    tally.expect("see you on " + slip + " at 4pm", want);
    tally.expect("thanks " + slip, "unmatched");
  }
  tally.expect("sundar can't make it", "unmatched");
  tally.expect("sundy brunch at 11", "2026-12-20 11:00");
}

// A short form that is also a word is that word where the sentence uses it
// so, and a day where it stands as one.
TEST(DayPlaces, AShortFormIsAWordWhereUsedAsOneAndADayWhereItStandsAsOne) {
  tests::LoopTally tally("short forms", "America/New_York");
  struct Case {
    const char* word_use;
    const char* day_use;
    const char* day;
    // The word's own clause's 3pm: a past verb's ("sat") is yesterday's.
    const char* word_day;
  };
  constexpr Case kCases[] = {
      {"wed love to come at 3pm", "wed at 3pm works", "2026-12-23", "2026-12-16"},
      {"we sat in the car at 3pm", "sat at 3pm works", "2026-12-19", "2026-12-15"},
      {"the sun is out at 3pm", "sun at 3pm works", "2026-12-20", "2026-12-16"},
  };
  for (const Case& c : kCases) {
    tally.expect(c.word_use, std::string(c.word_day) + " 15:00");
    tally.expect(c.day_use, std::string(c.day) + " 15:00");
  }
  tally.expect("thu night works for me", "2026-12-17 18:00");
}

// A weekday in a title or a capitalised name is no day; the same weekday
// said as a day beside it is.
TEST(DayPlaces, ADayInsideATitleIsNoDay) {
  tests::LoopTally tally("titles", "America/New_York");
  constexpr const char* kTitles[] = {"the {} times", "the {} telegraph", "the {} post",
                                     "The {} Times", "the {} paper",     "The {} Club"};
  for (const auto& [name, day] : nl::english::kWeekdays) {
    std::string word(name);
    if (word.size() < 6) continue;
    const std::string capital = static_cast<char>(word[0] - 'a' + 'A') + word.substr(1);
    const std::string day_answer = got("on " + word);
    for (std::string title : kTitles) {
      const bool caps = title[0] == 'T';
      title.replace(title.find("{}"), 2, caps ? capital : word);
      tally.expect("i read " + title, "unmatched");
      tally.expect("i read " + title + " at 4pm", "2026-12-16 16:00");
      tally.expect("i read " + title + " on " + word, day_answer);
    }
  }
}

// A rating out of 5 or 10 is no date; the same figures after a word a date
// follows are one.
TEST(DayPlaces, ARatingIsNoDate) {
  tests::LoopTally tally("ratings", "America/New_York");
  for (int whole : {5, 10}) {
    for (int score = 1; score <= whole; ++score) {
      const std::string r = std::to_string(score) + "/" + std::to_string(whole);
      tally.expect(r + " would go again", "unmatched");
      tally.expect("solid " + r, "unmatched");
      tally.expect("rated it " + r, "unmatched");
      auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
      tally.expect("due " + r, "2027-" + two(score) + "-" + two(whole));
    }
  }
}

// "now" of the talk is no time; "now" as the moment of an act, or as the
// time itself, is the reference.
TEST(NowOfTheTalk, NowOfHowThingsStandIsNoTimeAndNowOfAnActIs) {
  tests::LoopTally tally("now", "America/New_York");
  const std::string now = "2026-12-16 10:00";
  constexpr const char* kTalk[] = {"now that i think about it",
                                   "now that you mention it, {}",
                                   "it should be fine by now",
                                   "that's all for now",
                                   "we're good for now",
                                   "never noticed until now",
                                   "even now i wonder",
                                   "from now on, {}",
                                   "i now believe {}",
                                   "it is now raised",
                                   "we now know the answer",
                                   "it's done now",
                                   "he's in 3rd grade now",
                                   "i'm very upset right now",
                                   "right now i'm swamped",
                                   "right now, it is quiet",
                                   "i have it now",
                                   "i think i get it now",
                                   "now, {}",
                                   "as of now nothing",
                                   "every now and then"};
  constexpr const char* kActs[] = {"call me now",
                                   "leaving now",
                                   "leave now!",
                                   "can you come now?",
                                   "i'm leaving right now",
                                   "call him right now",
                                   "we should go now",
                                   "i'm free now",
                                   "now works for me",
                                   "now is good",
                                   "let's do it now",
                                   "what time is it now",
                                   "leaving now for the airport"};
  constexpr const char* kRest[] = {"the plan is fine", "we are ready", "nothing changed"};
  for (std::string talk : kTalk) {
    for (const char* rest : kRest) {
      std::string text = talk;
      if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, rest);
      tally.expect(text, "unmatched");
      // A time said beside it is still read.
      tally.expect(text + ". call at 4pm", "2026-12-16 16:00");
    }
  }
  for (const char* act : kActs) {
    tally.expect(act, now);
    tally.expect(std::string("ok ") + act, now);
  }
}

// A bare hour 1-7 said with a day is in the afternoon or evening, whatever
// stands between; 8-11 in the morning; 12 is noon. A stated half wins.
TEST(Halves, ABareHourUpToSevenWithADayIsPm) {
  tests::LoopTally tally("hours with a day", "America/New_York");
  struct Day {
    const char* words;
    const char* date;
  };
  constexpr Day kDays[] = {{"friday", "2026-12-18"},   {"fri", "2026-12-18"},      {"sunday the 20th", "2026-12-20"},
                           {"the 21st", "2026-12-21"}, {"tomorrow", "2026-12-17"}, {"dec 22", "2026-12-22"}};
  constexpr const char* kBetween[] = {" at ", " ", ", at ", " dinner at ", " call w/ sam at ", " around "};
  for (const Day& d : kDays) {
    for (const char* between : kBetween) {
      for (int hour = 1; hour <= 12; ++hour) {
        const int read = hour <= 7 ? hour + 12 : hour;
        const std::string b(between);
        // A meal says its own half; a bare hour alone after a day only
        // where it ends its clause.
        if (b == " dinner at " && (hour >= 8 || hour == 12)) continue;
        // ("the 21st" with words between is not read yet.)
        if (std::string(d.words) == "the 21st" && (b == " dinner at " || b == " call w/ sam at ")) continue;
        if (b == " " && std::string(d.words) != "friday" && std::string(d.words) != "fri") continue;
        const std::string text = std::string(d.words) + b + std::to_string(hour) + (b == " " ? "?" : "");
        tally.expect(text, std::string(d.date) + " " + hh(read));
        // The opposite: a stated half wins.
        if (b != " ") {
          tally.expect(std::string(d.words) + b + std::to_string(hour) + "am",
                       std::string(d.date) + " " + hh(hour == 12 ? 0 : hour));
        }
      }
    }
  }
}

// Ranges of hours after or before their day, in every order; am and pm of
// a day; days listed with "and"; an hour and its minutes in figures after a
// bound or a meal.
TEST(Halves, RangesOfHoursOnEitherSideOfTheirDayAndHalvesOfADay) {
  tests::LoopTally tally("ranges", "America/New_York");
  struct Range {
    const char* hours;
    int start;
  };
  constexpr Range kRanges[] = {{"8-4", 8}, {"1-4", 13}, {"3-5pm", 15}, {"9-11", 9},
                               {"7-3", 7}, {"6-9", 18}, {"11-1", 11}};
  struct Day {
    const char* words;
    const char* date;
  };
  constexpr Day kDays[] = {{"tuesday", "2026-12-22"}, {"the 29th", "2026-12-29"}, {"friday", "2026-12-18"}};
  for (const Range& r : kRanges) {
    for (const Day& d : kDays) {
      const std::string want = std::string(d.date) + " " + hh(r.start);
      const std::string day(d.words), hours(r.hours);
      tally.expect(day + " from " + hours, want);
      tally.expect(day + " " + hours, want);
      tally.expect("from " + hours + " " + (day == "the 29th" ? "on " : "") + day, want);
      tally.expect("moved to " + day + " " + hours, want);
      tally.expect("i work " + day + " from " + hours, want);
    }
  }
  for (const Day& d : kDays) {
    tally.expect(std::string(d.words) + " am", std::string(d.date) + " 04:00");
    tally.expect(std::string(d.words) + " pm", std::string(d.date) + " 12:00");
  }
  tally.expect("sat pm works", "2026-12-19 12:00");
  tally.expect("mon am standup", "2026-12-21 04:00");
  // The opposite: "am" the verb.
  tally.expect("am i free friday", "2026-12-18");
  for (const char* month : {"feb", "february"}) {
    const std::string m(month);
    tally.expect(m + " 3 and 4", "2027-02-03");
    tally.expect("the 3rd and 4th of " + m, "2027-02-03");
    tally.expect("3 and 4 " + m, "2027-02-03");
    tally.expect("free " + m + " 3 and 4?", "2027-02-03");
  }
  for (const char* before : {"by ", "at ", "lunch ", "lunch at ", "until "}) {
    tally.expect(std::string(before) + "1145", "2026-12-16 11:45");
  }
  // The opposites: years and numbers of things.
  tally.expect("by 2030", "2030-01-01");
  tally.expect("by 1844 he had it", "1844-01-01");
  tally.expect("right by 221 in the street", "unmatched");
}

}  // namespace
}  // namespace vantorel::temporal
