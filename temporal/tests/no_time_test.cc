// What is written as something else is no time, each class a loop made of
// parts with its opposite beside it: the same sentence with a real time
// added, whose time is still read, and the forms of the class that do name
// a time. Said Wednesday 2026-12-16 10:00, English at America/New_York,
// Chinese at Asia/Shanghai.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "lexicon/dictionary.h"
#include "temporal/parser.h"
#include "temporal/resolution.h"
#include "temporal/tests/tally.h"

namespace vantorel::temporal {
namespace {

using tests::LoopTally;

constexpr const char* kNewYork = "America/New_York";

constexpr const char* kWeekdayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

using date::local_days;

LocalDateTime wall_of(const TimePoint& p) {
  if (const auto* wall = std::get_if<LocalDateTime>(&p.value)) return *wall;
  return std::get<FixedOffsetDateTime>(p.value).local();
}
std::string show_day(date::local_days d) { return format_date(LocalDateTime(d)); }
// A point as the answers show it: its day, and its clock when it has one.
std::string shown(const TimePoint& p) {
  const LocalDateTime wall = wall_of(p);
  std::string out = format_date(wall);
  if (p.grain == Grain::kHour || p.grain == Grain::kMinute || p.grain == Grain::kSecond) {
    const auto minutes = date::floor<std::chrono::minutes>(wall - date::floor<date::days>(wall)).count();
    char clock[8];
    std::snprintf(clock, sizeof clock, " %02d:%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    out += clock;
  }
  return out;
}

// A real time said beside each phrase, and what it names: read whatever
// stands before it.
constexpr const char* kBeside = ", call me tomorrow at 3pm";
constexpr const char* kBesideAnswer = "2026-12-17 15:00";

// A phrase of the class alone names no time; with a time beside it, that
// time.
void no_time(LoopTally& loop, const std::string& phrase) {
  loop.expect(phrase, "unmatched", kNewYork);
  loop.expect(phrase + kBeside, kBesideAnswer, kNewYork);
}

TEST(NoTime, NumbersWrittenAsSomethingElse) {
  LoopTally loop("numbers written as something else");
  // Codes: a number between letters.
  for (const char* code : {"P2P", "B2B", "B2C", "H2O", "G2A", "p2p", "F2P"}) {
    for (const char* frame : {"a {} network", "we sell {}", "the {} model is dead"}) {
      std::string phrase = frame;
      phrase.replace(phrase.find("{}"), 2, code);
      no_time(loop, phrase);
    }
  }
  // Prices in pence or cents, alone and in a list.
  for (const char* amount : {"50p", "60p", "3p", "10p", "25c"}) {
    for (const char* what : {" each", " a pint", " coin", " stamps", " off", " cheaper"}) {
      no_time(loop, std::string("it's ") + amount + what);
    }
  }
  no_time(loop, "Canada 2c 8c 3p");
  // Versions, dotted and labelled.
  for (const char* version : {"4.2.1", "3.4.11", "2.4.19", "10.0.0.1", "1.12.30"}) {
    for (const char* frame : {"new in {}", "the {} kernel", "upgrade to v{}", "release {} is out"}) {
      std::string phrase = frame;
      phrase.replace(phrase.find("{}"), 2, version);
      no_time(loop, phrase);
    }
  }
  no_time(loop, "upgrade to version 9.10");
  // "Always" and ratios.
  for (const char* always : {"24/7", "24x7", "24/365", "24/7/365"}) no_time(loop, std::string("we're open ") + always);
  for (const char* ratio : {"a ratio of 3/4", "odds of 5/1", "a 3/4 split", "a score of 9/10"}) no_time(loop, ratio);
  // Counts of things after a word an hour follows, sizes and lengths.
  for (const char* at : {"at", "around", "by"}) {
    for (const char* things : {"places", "stores", "locations", "branches"}) {
      no_time(loop, std::string("we sell ") + at + " 3 " + things);
    }
  }
  for (const char* size : {"47k", "2 MB", "300 kb", "10 GB"}) {
    loop.expect(std::string("28-May-2001 15:20 ") + size, "2001-05-28 15:20", kNewYork);
  }
  for (const char* length : {"for one week", "for 3 days", "for a few more hours", "for 2 weeks"}) {
    loop.expect(std::string(length) + ", starting tomorrow", "2026-12-17", kNewYork);
    loop.expect(std::string("starting tomorrow, ") + length, "2026-12-17", kNewYork);
  }
  // Words of another language holding a month's letters.
  for (const char* word : {"Après", "après", "Märzen", "Décembre"}) {
    no_time(loop, std::string(word) + " le déjeuner");
  }
  // The opposites: the same numbers written as times.
  loop.expect("on 3.4.11", "2011-03-04", kNewYork);
  loop.expect("due 3/4", "2027-03-04", kNewYork);
  loop.expect("dinner at 8p", "2026-12-16 20:00", kNewYork);
  loop.expect("meet at 2p", "2026-12-16 14:00", kNewYork);
  loop.expect("apr 3", "2027-04-03", kNewYork);
  loop.expect("next tuesday at 3 places", "2026-12-22 15:00", kNewYork);
  loop.expect("thursday at 2 works", "2026-12-17 14:00", kNewYork);
  loop.expect("Commission Report 10.7.76", "1976-10-07", kNewYork);
  // Ratings said as what a thing is; the same figures as a date.
  for (const char* rating :
       {"the food was 8/10", "the service: 2/5", "Rating: 4/10", "i gave it 7/10", "the plot is 9/10"}) {
    no_time(loop, rating);
  }
  loop.expect("the party is 8/10", "2027-08-10", kNewYork);
  // Prices with a sign and products' versions, a time beside them read.
  loop.expect("upgraded to Red Hat 7.2 yesterday", "2026-12-15", kNewYork);
  loop.expect("we moved to Python 3.12 last friday", "2026-12-11", kNewYork);
  loop.expect("i got gas for $1.39 today at lunch", "2026-12-16 12:00", kNewYork);
  no_time(loop, "it costs $1000/month");
  loop.expect("due 8/10", "2027-08-10", kNewYork);
}

TEST(NoTime, ARecurrenceOfAPeriodNamesNoDay) {
  LoopTally loop("recurrences");
  for (const char* every : {"every", "each", "per"}) {
    for (const char* period : {"month", "week", "year", "summer", "winter", "june", "quarter"}) {
      for (const char* frame : {"we meet {}", "held {}", "{} we play"}) {
        std::string phrase = frame;
        phrase.replace(phrase.find("{}"), 2, std::string(every) + " " + period);
        no_time(loop, phrase);
      }
      // Its clock has no day to go on.
      loop.expect(std::string("we meet ") + every + " " + period + " at 10", "unmatched", kNewYork);
    }
  }
  for (const char* rate : {"twice a month", "$10 a month", "3 days a week", "every other week", "every 2 weeks"}) {
    no_time(loop, rate);
  }
  for (const char* part : {"night", "morning", "evening"}) {
    no_time(loop, std::string("i read every ") + part);
    // A clock it recurs at: the next one.
    loop.expect(std::string("every ") + part + " at 8",
                std::string(part) == "morning" ? "2026-12-17 08:00" : "2026-12-16 20:00", kNewYork);
  }
  // The opposites: one period named, a recurring weekday or holiday (its
  // next one, as the judged sets read it), a date that recurs.
  loop.expect("this month", "2026-12-01", kNewYork);
  loop.expect("next summer", "2027-06-01", kNewYork);
  loop.expect("swim lessons every saturday at 9", "2026-12-19 09:00", kNewYork);
  loop.expect("every christmas", "2026-12-25", kNewYork);
  loop.expect("every december 12 we meet", "2027-12-12", kNewYork);
  loop.expect("the last friday of every month", "unmatched", kNewYork);
  loop.expect("every day but sunday", "unmatched", kNewYork);
}

TEST(NoTime, TodayAndNowOfHowThingsStand) {
  LoopTally loop("today and now of how things stand");
  const std::vector<std::string> subjects = {"the building", "the city", "most people", "the company", "the pueblo"};
  const std::vector<std::string> states = {"looks like a ruin", "is much smaller", "has three branches",
                                           "uses solar power", "is commemorated in a plaza"};
  for (const std::string& s : subjects) {
    for (const std::string& state : states) {
      no_time(loop, "Today, " + s + " " + state);
      no_time(loop, "But today " + s + " " + state);
      // The opposites: what was done today, or is to be, or the speaker's.
      loop.expect("Today, " + s + " was sold", "2026-12-16", kNewYork);
      loop.expect("Today, " + s + " will open at 3pm", "2026-12-16 15:00", kNewYork);
    }
  }
  for (const char* market : {"job market", "world", "economy", "fast-changing economy", "society"}) {
    no_time(loop, std::string("in today's ") + market + " it is hard");
  }
  for (const char* event : {"meeting", "class", "game", "news"}) {
    loop.expect(std::string("in today's ") + event + " we decided it", "2026-12-16", kNewYork);
  }
  for (const char* compared : {"prices were lower than they are today",
                               "i miss the way it was before, not the way it is today", "look at what it is today"}) {
    no_time(loop, compared);
  }
  no_time(loop, "in the world today there are many");
  no_time(loop, "Many Germans today rightly feel cheated");
  loop.expect("today i finally fixed it", "2026-12-16", kNewYork);
  loop.expect("Today is her birthday", "2026-12-16", kNewYork);
  loop.expect("today after 3 the invoice is due", "2026-12-16 15:00", kNewYork);
  // "now", "right now", "at the moment".
  for (const char* state : {"it is over", "it's all over", "the site is down", "the market is slow", "this is done",
                            "im so full", "i'm done", "they are a victim of their success"}) {
    for (const char* now : {" now", " right now", " at the moment"}) no_time(loop, std::string(state) + now);
  }
  for (const char* opening : {"right now", "at the moment", "right now,"}) {
    for (const char* clause : {"only ext2 qualifies", "we are busy", "the site is down", "prices are high"}) {
      no_time(loop, std::string(opening) + " " + clause);
    }
  }
  for (const char* turn : {"Now if you want to vote no, that's fine", "Now when they drew near the land it rained"}) {
    no_time(loop, turn);
  }
  // The opposites: an act now, someone free or here now, now the subject.
  for (const char* act : {"call me now", "i'm leaving now", "i'm free now", "Raghav is here now", "now works",
                          "now is good", "right now call him", "what time is it now", "are you free at the moment?",
                          "i'm gonna call her right now", "i'm on my way to tell her now", "i have to go now"}) {
    loop.expect(act, "2026-12-16 10:00", kNewYork);
  }
}

// The verb's and the noun's sense decide (WordNet's lexicographer files):
// a state, a habit, a span from now, a hypothetical; the people, things and
// knowledge of these days. Opposites: an act done now, a day's event.
TEST(NoTime, NowAndTodayByTheSenseOfTheirVerbAndNoun) {
  LoopTally loop("now and today by sense");
  for (const char* state :
       {"all I need now is a break", "I've loads of time on my hands now", "we are interested in right now",
        "if I were tagging them at all right now", "if you were in a school yard you'd be pushing her down now",
        "at the moment I use fetchmail", "right now only ext2 and ext3 qualify", "digital out works great now",
        "what I'm needing right now"}) {
    no_time(loop, state);
  }
  no_time(loop, "between now and the trial we wait");
  // (A span's end that is a time is that time.)
  loop.expect("between now and the year 2030 we wait", "2030-01-01", kNewYork);
  for (const char* act : {"let's start right now", "i'm leaving now", "i'll send it now", "the meeting starts now",
                          "why don't we start right now"}) {
    loop.expect(act, "2026-12-16 10:00", kNewYork);
  }
  for (const char* age : {"Web", "technology", "youth", "economy"}) {
    no_time(loop, std::string("today's ") + age + " is different");
  }
  for (const char* people : {"employers", "kids", "graduates"}) {
    no_time(loop, std::string("today's ") + people + " are different");
  }
  for (const char* day : {"meeting", "game", "weather", "lunch", "news"}) {
    loop.expect(std::string("today's ") + day + " is different", "2026-12-16", kNewYork);
  }
  for (const char* made : {"cars built", "phones sold", "homes available"}) {
    no_time(loop, std::string(made) + " today are safer");
  }
  no_time(loop, "until today it is unclear");
  loop.expect("i waited until today", "2026-12-16", kNewYork);
}

// A part of the day, a meal, a weekend or "day" said of no day: the topic
// of a thought, two parts joined (always), a weekend of any one, what an
// evening of any one holds, a count of days. Opposites: the same words
// with a day, a plan or an ask.
TEST(NoTime, PartsOfTheDayMealsAndWeekendsSaidOfNone) {
  LoopTally loop("parts of the day said of none");
  for (const char* thought : {"i think about", "we worry about", "they wonder about", "i keep thinking of"}) {
    for (const char* part : {"lunch", "dinner", "breakfast", "the evening"}) {
      no_time(loop, std::string(thought) + " " + part);
    }
  }
  for (const char* lead : {"he works", "open", "no rest"}) {
    for (const char* joined : {"day and night", "night and day", "day or night", "day nor night", "morning and evening",
                               "morning, noon and night"}) {
      no_time(loop, std::string(lead) + " " + joined);
    }
    // A day said first makes them its own.
    for (const char* joined : {"day and night", "day or night", "day nor night"}) {
      loop.expect(std::string(lead) + " tomorrow " + joined, "2026-12-17", kNewYork);
    }
    loop.expect(std::string(lead) + " tomorrow night and day", "2026-12-17 18:00", kNewYork);
  }
  for (const char* any : {"spend a weekend in Paris and you will love it", "they escape for a weekend getaway",
                          "what it looks like on a weekend"}) {
    no_time(loop, any);
  }
  for (const char* coming : {"have a great weekend", "any weekend plans?", "what are you doing this weekend"}) {
    loop.expect(coming, "2026-12-19", kNewYork);
  }
  for (const char* what : {"the high point", "the highlight", "the best part"}) {
    for (const char* part : {"evening", "night", "day"}) {
      no_time(loop, std::string(what) + " of the " + part + " is a comedy routine");
    }
    // What will be is tonight's.
    loop.expect(std::string(what) + " of the evening will be a comedy routine", "2026-12-16 18:00", kNewYork);
  }
  // A stretch of one is that day's.
  loop.expect("the rest of the evening is free", "2026-12-16 18:00", kNewYork);
  loop.expect("the end of the day is busy", "2026-12-16", kNewYork);
  for (const char* count : {"they built it in a single day", "every single day", "not a single day off"}) {
    no_time(loop, count);
  }
  loop.expect("the singles day sale", "2027-11-11", kNewYork);
  no_time(loop, "at the end of the day it is your choice");
  loop.expect("by the end of the day send it", "2026-12-16", kNewYork);
  for (const char* plan : {"see you at lunch", "let's do lunch"}) {
    loop.expect(plan, "2026-12-16 12:00", kNewYork);
  }
  loop.expect("lunch tomorrow?", "2026-12-17", kNewYork);
  loop.expect("dinner friday night", "2026-12-18 18:00", kNewYork);
}

// The day's things and the moment's acts the senses tell: a material or a
// thing that is also what is printed or played, one plan written out, one
// price, are the day's; having an event or a meal is done now, having a
// thing is a state.
TEST(NoTime, TheDaysThingsAndTheMomentsActs) {
  LoopTally loop("the day's things and the moment's acts");
  for (const char* day : {"paper", "agenda", "schedule", "price", "match"}) {
    loop.expect(std::string("today's ") + day + " is different", "2026-12-16", kNewYork);
  }
  for (const char* age : {"today's prices are high", "in today's money it is cheap", "today's phones are smart",
                          "today's policies are bad"}) {
    no_time(loop, age);
  }
  for (const char* act : {"i have a meeting now", "we have lunch now", "i have an exam now", "i'm having lessons now",
                          "we are having a meeting now", "for more information and to download now, click here",
                          "cut and paste this link into your browser now"}) {
    loop.expect(act, "2026-12-16 10:00", kNewYork);
  }
  for (const char* state :
       {"we have bread now", "i have no ruby now", "i have a car now", "I have a time machine now"}) {
    no_time(loop, state);
  }
}

TEST(NoTime, VagueSpansAndSpansOfAStory) {
  LoopTally loop("vague and story spans");
  for (const char* stretch : {"in the last", "over the past", "within the next", "for the next", "during the last"}) {
    for (const char* vague : {"few", "several"}) {
      for (const char* unit : {"days", "weeks", "months", "years"}) {
        no_time(loop, std::string("prices rose ") + stretch + " " + vague + " " + unit);
      }
    }
  }
  for (const char* phrase : {"within a few days", "in the coming weeks", "in recent years", "over the past weeks"}) {
    no_time(loop, std::string("it will be fixed ") + phrase);
  }
  for (const char* count : {"six months", "a few days", "two years", "3 weeks", "twenty minutes"}) {
    no_time(loop, std::string(count) + " later she came back");
    no_time(loop, std::string("he left and ") + count + " later returned");
    no_time(loop, std::string("the next ") + count + " after that");
  }
  for (const char* after : {"after 5 years", "after 3 days", "after a few weeks", "after two months"}) {
    no_time(loop, std::string(after) + " she resigned");
  }
  for (const char* result : {"lose 10 lbs in 30 days", "earn $5000 in 30 days", "double your sales in just 90 days",
                             "lose 10-12 lbs in 30 days", "grow 3 inches in 6 weeks"}) {
    no_time(loop, result);
  }
  // The opposites: spans counted from now.
  loop.expect("the last 2 days", "2026-12-14", kNewYork);
  loop.expect("in the last 3 years", "2023-12-16", kNewYork);
  loop.expect("30 minutes later", "2026-12-16 10:30", kNewYork);
  loop.expect("a few days ago", "2026-12-13", kNewYork);
  loop.expect("call me in 30 days", "2027-01-15", kNewYork);
  loop.expect("i'll give it back after 5 mins", "2026-12-16 10:05", kNewYork);
  loop.expect("after 3", "2026-12-16 15:00", kNewYork);
  loop.expect("two upcoming weeks", "2026-12-17", kNewYork);
  loop.expect("1 day after 1 day after tomorrow", "2026-12-19", kNewYork);
}

// A phrase from a frame with "{}" replaced.
std::string framed(const char* frame, const std::string& part) {
  std::string phrase = frame;
  phrase.replace(phrase.find("{}"), 2, part);
  return phrase;
}

TEST(NoTime, NumbersThatCountAreNoClockAndNoYear) {
  LoopTally loop("numbers that count");
  // Sums a magnitude multiplies or a currency names.
  for (const char* sum :
       {"Three Hundred and Thirty Eight Million", "5 million", "two thousand", "forty-five billion", "twenty"}) {
    for (const char* money : {" Dollars", " euros", " bucks"}) {
      for (const char* frame : {"we sold it at {}", "they paid {} for it"}) {
        no_time(loop, framed(frame, std::string(sum) + money));
      }
    }
  }
  for (const char* sum : {"3 million", "two hundred", "4 thousand"}) no_time(loop, std::string("we reached ") + sum);
  // Roughly so many where no hour is meant.
  for (const char* roughly : {"about", "approximately", "around", "roughly", "nearly"}) {
    for (const char* n : {"13", "15", "20", "24", "37"}) {
      for (const char* frame : {"the mean is {}", "there were {} or so", "i must have been {} when it came out"}) {
        no_time(loop, framed(frame, std::string(roughly) + " " + n));
      }
    }
  }
  for (const char* restated : {"killed 5 million (actually about 1)", "sold 3 thousand, roughly 2 a day",
                               "some 4 billion of them, about 3 in each"}) {
    no_time(loop, restated);
  }
  // Four figures that count a noun.
  for (const char* n : {"1024", "2600", "3000", "4500", "1542"}) {
    for (const char* frame : {"an array of {} pointers", "the {} people in the town", "out of {} applicants",
                              "a total of {} penalty minutes", "over {} users signed up", "{} people came"}) {
      no_time(loop, framed(frame, n));
    }
  }
  // The opposites: hours said roughly, a day beside a number, units of time
  // counted, and years where a year stands.
  for (const char* roughly : {"about", "around", "at about"}) {
    for (const auto& [n, want] : {std::pair{"1", "2026-12-16 13:00"}, std::pair{"3", "2026-12-16 15:00"},
                                  std::pair{"7", "2026-12-16 19:00"}, std::pair{"11", "2026-12-16 11:00"}}) {
      loop.expect(std::string("call me ") + roughly + " " + n, want, kNewYork);
    }
  }
  loop.expect("around 15 on friday", "2026-12-18 15:00", kNewYork);
  loop.expect("meet at 15:00", "2026-12-16 15:00", kNewYork);
  loop.expect("call me in about 15 minutes", "2026-12-16 10:15", kNewYork);
  loop.expect("it started almost 40 years ago", "1986-12-16", kNewYork);
  for (const char* year : {"1998", "2019", "2024"}) {
    const std::string y = year;
    for (const char* frame : {"we moved there in {}", "since {} nothing changed", "in {} people voted",
                              "the Great Recession of {} has ended", "it was built by {}"}) {
      loop.expect(framed(frame, y), y + "-01-01", kNewYork);
    }
    loop.expect("prices of " + y + " cars", y + "-01-01", kNewYork);
    loop.expect("On Dec. 26, " + y + " the troops crossed", y + "-12-26", kNewYork);
    loop.expect("March 1, " + y + " was a Sunday", y + "-03-01", kNewYork);
  }
}

// A contest's score or margin after a verb of contest (WordNet's
// verb.competition) or after "score" is no span of hours; hours with a dash
// elsewhere, and "by" a clock after another verb, stay times. Said
// Wednesday 2026-12-16 10:00 at New York.
TEST(NoTime, AContestsScoreOrMarginIsNoTime) {
  LoopTally loop("scores and margins");
  for (const char* verb : {"won", "beat", "lost", "wins", "beats"}) {
    for (const char* score : {"3-1", "24-17", "2-0", "by 12", "them 2-1", "by 3"}) {
      // ("lost" is a contest only among its first senses: a score after it
      // is one, "by" a number not.)
      if (std::string_view(verb) == "lost" && !std::string_view(score).starts_with("2") &&
          !std::string_view(score).starts_with("3") && !std::string_view(score).starts_with("24")) {
        continue;
      }
      const std::string text = std::string("the lakers ") + verb + " " + score;
      no_time(loop, text);
    }
  }
  no_time(loop, "the score was 3-1");
  no_time(loop, "a final scoreline of 2-2");
  // The opposite: hours with a dash, and a bound on a clock.
  loop.expect("we're open 11-3 on saturday", "2026-12-19 11:00", kNewYork);
  loop.expect("the office is open 9-5 on monday", "2026-12-21 09:00", kNewYork);
  loop.expect("i'll be back by 12", "2026-12-16 12:00", kNewYork);
  loop.expect("we won't be back by 12", "2026-12-16 12:00", kNewYork);
}

TEST(NoTime, NumbersInAReferenceOrAnIdentifier) {
  LoopTally loop("references and identifiers");
  for (const char* book : {"Genesis", "Exodus", "Revelation", "Proverbs", "Jeremiah"}) {
    for (const char* verse : {"3:16", "14:11", "1:28", "19:19", "3:16-18"}) {
      const std::string reference = std::string(book) + " " + verse;
      for (const char* frame : {"In {} it says so", "({})", "as {} tells"}) no_time(loop, framed(frame, reference));
    }
  }
  no_time(loop, "they read 1 Corinthians 13:4 at weddings");
  // The opposite: a capital opening a message or a sentence is only its
  // first letter ("Dentist 3:30").
  for (const char* word : {"Dentist", "Pickup", "Sam", "Genesis", "Standup"}) {
    for (const char* frame : {"{} 3:30", "ok. {} 3:30 tmrw"}) {
      const std::string text = framed(frame, word);
      loop.expect(text, text.find("tmrw") != std::string::npos ? "2026-12-17 15:30" : "2026-12-16 15:30", kNewYork);
    }
  }
  for (const char* id : {"FreeBSD-SA-02:36.nfs", "RHSA-2002:123", "MS-02-039", "CVE-2002-0392", "DI-713P"}) {
    for (const char* frame : {"see {} for details", "{} is fixed"}) no_time(loop, framed(frame, id));
  }
  for (const char* formula : {"(3868-1-2)/(4878-1)", "2*(10-3)", "(12-4)/(6-2)", "O(n^(2+1/2+eps))"}) {
    no_time(loop, std::string("the ratio ") + formula + " is small");
  }
  // Figures too long for any number are no date either.
  no_time(loop, "only 1/99999999999999999999 of it");
  for (const char* part : {"1/2", "1/3", "3/4", "1/5"}) {
    for (const char* frame : {"only {} the opportunity", "nearly {} of them", "one {} of those people",
                              "2 {} cups of flour", "a {} inch pipe"}) {
      no_time(loop, framed(frame, part));
    }
  }
  // What is installed or upgraded to is a version; what is moved to, a time.
  for (const char* version : {"9.10", "10.4", "3.11"}) {
    for (const char* verb : {"upgrade to", "we updated to", "downgrading to", "install", "i reinstalled"}) {
      no_time(loop, std::string(verb) + " " + version);
    }
  }
  for (auto [clock, want] : {std::pair{"9.10", "21:10"}, std::pair{"3.11", "15:11"}, std::pair{"8.45", "20:45"}}) {
    for (const char* verb : {"move it to", "push the call to", "meet at"}) {
      loop.expect(std::string(verb) + " " + clock, std::string("2026-12-16 ") + want, "Europe/London");
    }
  }
  for (const char* product : {"Solaris", "NetBSD", "IRIX"}) {
    for (const char* versions : {"7/8", "98/2000", "2/3", "8/9/10"}) {
      no_time(loop, std::string("it runs on ") + product + " " + versions);
    }
  }
  for (const char* count : {"10, 11 and 12", "2", "7"}) {
    for (const char* verb : {"hit the market", "be late", "not come", "arrive"}) {
      no_time(loop, std::string(count) + " may " + verb);
    }
  }
  // The opposites: the same figures as a date or a clock.
  for (const auto& [part, want] : {std::pair{"1/2", "2027-01-02"}, std::pair{"1/3", "2027-01-03"},
                                   std::pair{"3/4", "2027-03-04"}, std::pair{"7/8", "2027-07-08"}}) {
    for (const char* frame : {"on {}", "due {}", "by {}", "we ship {}"})
      loop.expect(framed(frame, part), want, kNewYork);
  }
  for (const auto& [clock, want] :
       {std::pair{"at 14:11", "2026-12-16 14:11"}, std::pair{"call John 3:30", "2026-12-16 15:30"},
        std::pair{"pick up Sam 3:30", "2026-12-16 15:30"}, std::pair{"Lunch 12:30", "2026-12-16 12:30"},
        std::pair{"meet John at 3:16", "2026-12-16 15:16"}, std::pair{"JOHN 3:16 FRIDAY", "2026-12-18 15:16"}}) {
    loop.expect(clock, want, kNewYork);
  }
  for (const char* date : {"on 12 may", "may 12", "we meet 12 may", "12 may at the latest"}) {
    loop.expect(date, "2027-05-12", kNewYork);
  }
}

TEST(NoTime, SpansCountedFromAStorysEvent) {
  LoopTally loop("spans counted from a story");
  for (const char* event :
       {"the contract will terminate automatically", "the warranty ends", "the offer expired", "she moved to Paris"}) {
    for (const char* span : {"one year", "two weeks", "30 days", "a month"}) {
      no_time(loop, std::string(event) + ", " + span + " later");
    }
  }
  for (const char* n : {"5", "20", "two"}) {
    for (const char* unit : {"years", "months"}) {
      no_time(loop, std::string("the book became a success, selling 200,000 copies in the next ") + n + " " + unit);
      no_time(loop, std::string("prices fell in the following ") + n + " " + unit);
    }
  }
  for (const char* whole : {"a whole month", "a full week", "an entire year", "a full day"}) {
    for (const char* frame : {"after {} it worked", "it took {}"}) no_time(loop, framed(frame, whole));
  }
  for (const char* n : {"20", "50", "100"}) {
    for (const char* who : {"we will all", "everyone will", "nobody will", "people will", "we'll all"}) {
      no_time(loop, std::string("in ") + n + " years " + who + " drive electric cars");
    }
  }
  // The opposites: spans counted from now.
  for (const char* later : {"a year later than planned", "two weeks later than we hoped"}) {
    loop.expect(std::string(later) + " we ship on friday", "2026-12-18", kNewYork);
  }
  loop.expect("in the next 2 weeks", "2026-12-17", kNewYork);
  loop.expect("we will finish in the next 2 weeks", "2026-12-17", kNewYork);
  loop.expect("in 5 years i'll retire", "2031-12-16", kNewYork);
  loop.expect("in 10 years we will move to Spain", "2036-12-16", kNewYork);
  loop.expect("30 minutes later", "2026-12-16 10:30", kNewYork);
  loop.expect("call me 30 minutes later", "2026-12-16 10:30", kNewYork);
  loop.expect("in a month", "2027-01-16", kNewYork);
}

TEST(NoTime, TitlesNamesAndIdioms) {
  LoopTally loop("titles, names and idioms");
  for (const char* verb : {"watching", "we watched", "reading", "playing"}) {
    for (const char* title : {"freaky friday", "one crazy summer", "Freaky Friday", "endless summer"}) {
      no_time(loop, std::string(verb) + " " + title);
    }
  }
  for (const char* name : {"USA Today reported it", "the Winter Hill Gang met", "we read The Catalog of Tomorrow",
                           "the Sunday Times said so", "we saw One Crazy Summer", "she sang Save Tonight",
                           "watching friday night lights again", "have you read the thursday murder club",
                           "robinson crusoe's man friday", "breakfast watching saturday morning cartoons"}) {
    no_time(loop, name);
  }
  for (const char* idiom : {"a few names spring to mind", "ideas spring up", "until i fall asleep", "plans fall apart",
                            "i remember it like it was yesterday", "as if it were yesterday",
                            "at the end of the day, it's your call", "that's yesterday's news"}) {
    no_time(loop, idiom);
  }
  // The opposites: the days themselves, capitalised as days are, and the
  // seasons as seasons.
  loop.expect("watching tv friday", "2026-12-18", kNewYork);
  loop.expect("we're watching the game friday", "2026-12-18", kNewYork);
  loop.expect("people watching tonight can see it", "2026-12-16 18:00", kNewYork);
  loop.expect("man friday", "2026-12-18", kNewYork);
  loop.expect("Meet Sam Friday at 3", "2026-12-18 15:00", kNewYork);
  loop.expect("Staff Meeting Friday", "2026-12-18", kNewYork);
  loop.expect("Next Monday I'm out of office", "2026-12-21", kNewYork);
  loop.expect("in the spring", "2027-03-01", kNewYork);
  loop.expect("till fall", "2027-09-01", kNewYork);
  loop.expect("it was yesterday", "2026-12-15", kNewYork);
  loop.expect("RE: Board deck v3 due Thursday EOD", "2026-12-17", kNewYork);
}

TEST(NoTime, AMessagesTailLeavesItsTime) {
  LoopTally loop("a message's tail");
  const std::vector<std::pair<std::string, std::string>> times = {{"i can be there by 6", "2026-12-16 18:00"},
                                                                  {"call me at 4", "2026-12-16 16:00"},
                                                                  {"free after 3", "2026-12-16 15:00"},
                                                                  {"be there in 5", "2026-12-16 10:05"},
                                                                  {"see you sat", "2026-12-19"},
                                                                  {"tonite 8", "2026-12-16 20:00"}};
  for (const auto& [said, when] : times) {
    loop.expect(said, when, kNewYork);
    for (const char* tail : {" lol", " haha", " ok", " tho", " pls", " lmao", " thx"}) {
      loop.expect(said + tail, when, kNewYork);
    }
  }
}

// A weekday after a written date, with any word that puts a time before it
// and with or without a clock, is the first such weekday after that date
// (the date's own weekday a week on: "closed Friday 7 May, back Friday"),
// whatever form the date is written in, in its sentence and in one that
// goes on telling it. Beside it, the opposites: a weekday before the date,
// one with its week said ("next saturday"), one in a sentence about
// something else, and one after a date that dates a thing, each the coming
// one. The answer reports the expression the resolver picks of several:
// the longest.
// A date written with its weekday says its year where only one of the last
// and the coming year puts it on that weekday: a notice in a clause that
// looks past ("shop closed friday 30 april") names the coming one, and a
// weekday after it counts from it; a weekday that fits only the last one
// keeps the past reading. Every day of the coming year, said on three days
// of the year.
TEST(NoTime, ADateWrittenWithTheWeekdayOfItsComingYearIsThatOne) {
  constexpr const char* kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                         "july",    "august",   "september", "october", "november", "december"};
  tests::Tally tally;
  for (const char* said_at : {"2027-04-16T12:00:00", "2027-09-01T09:00:00", "2028-01-20T18:00:00"}) {
    auto reference = fixed_offset_datetime("Europe/London", said_at);
    ASSERT_TRUE(reference.has_value());
    const local_days today = date::floor<date::days>(reference->local());
    for (int ahead = 2; ahead < 360; ahead += 3) {
      const local_days coming = today + date::days(ahead);
      const date::year_month_day ymd(coming);
      const local_days last = local_days(date::year_month_day(ymd.year() - date::years(1), ymd.month(), ymd.day()));
      if (!date::year_month_day(last).ok()) continue;  // 29 February
      const std::string date_words =
          std::to_string(static_cast<unsigned>(ymd.day())) + " " + kMonthNames[static_cast<unsigned>(ymd.month()) - 1];
      const unsigned wd = date::weekday(coming).c_encoding();
      const unsigned last_wd = date::weekday(last).c_encoding();
      const unsigned next_wd = (wd + 1) % 7;
      const std::string day = kWeekdayNames[wd], next_day = kWeekdayNames[next_wd];
      auto resolve = [&](const std::string& text) {
        return resolve_temporal(text, *reference, "Europe/London", TemporalLanguage::En);
      };
      tally.check("shop closed " + day + " " + date_words + ", open again " + next_day + " at 10",
                  resolve("shop closed " + day + " " + date_words + ", open again " + next_day + " at 10"),
                  show_day(coming + date::days(1)) + " 10:00");
      tally.check("the office closed " + day + " " + date_words, resolve("the office closed " + day + " " + date_words),
                  show_day(coming));
      // The opposite: the weekday of the last one, told of the past.
      tally.check("we met on " + std::string(kWeekdayNames[last_wd]) + " " + date_words,
                  resolve("we met on " + std::string(kWeekdayNames[last_wd]) + " " + date_words), show_day(last));
    }
  }
  std::printf("a date written with the weekday of its coming year: %d of %d phrases right\n",
              tally.checked - tally.wrong, tally.checked);
}

TEST(NoTime, AWeekdayAfterAWrittenDateCountsFromIt) {
  // Said Friday 16 April 2027 at London (day first): 7 May 2027 is a
  // Friday, and so is 16 April.
  const local_days said(date::year(2027) / 4 / 16), written(date::year(2027) / 5 / 7);
  auto reference = fixed_offset_datetime("Europe/London", "2027-04-16T10:00:00");
  ASSERT_TRUE(reference.has_value());
  // The day the entity holding the weekday at `needle` names: the day of
  // its point or of the end of its stretch that holds a day ("until
  // saturday"), with its clock where it has one.
  tests::Tally tally;
  auto read_at = [&](const std::string& text, const std::string& needle, bool first = false) {
    const auto at = first ? text.find(needle) : text.rfind(needle);
    std::string got = "none";
    for (const TimeEntity& e :
         natural_language_parser().parse(text, ParserLocale::kEnglish, *reference, "Europe/London")) {
      if (e.begin > at || e.end <= at) continue;
      std::optional<TimePoint> p;
      if (const auto* point = std::get_if<TimePoint>(&e.value)) p = *point;
      if (const auto* span = std::get_if<TimeInterval>(&e.value)) {
        p = span->end && (!span->start || date::floor<date::days>(wall_of(*span->start)) == said) ? span->end
                                                                                                  : span->start;
      }
      if (p) got = shown(*p);
    }
    return got;
  };
  auto entity = [&](const std::string& text, const std::string& needle, const std::string& want, bool first = false) {
    const std::string got = read_at(text, needle, first);
    ++tally.checked;
    if (got != want && ++tally.wrong <= 40) {
      ADD_FAILURE() << "\"" << text << "\" at \"" << needle << "\": want " << want << ", got " << got;
    }
  };
  const char* kDates[] = {"Friday 7 May", "7 May", "May 7th", "fri 7 may", "the 7th of May", "Fri, May 7", "07/05"};
  const char* kBefore[] = {"", "on ", "from ", "until ", "by "};
  for (unsigned wd = 0; wd < 7; ++wd) {
    const std::string day = std::string(kWeekdayNames[wd]);
    const local_days counted = written + date::days((wd + 7 - 5) % 7 == 0 ? 7 : (wd + 7 - 5) % 7);
    const local_days coming = said + date::days((wd + 7 - 5) % 7 == 0 ? 7 : (wd + 7 - 5) % 7);
    for (const char* before : kBefore) {
      for (bool clock : {false, true}) {
        const std::string weekday = std::string(before) + day + (clock ? " at 10" : "");
        auto want = [&](local_days d) { return show_day(d) + (clock ? " 10:00" : ""); };
        for (const char* d : kDates) {
          const std::string date = d;
          // In its sentence, after "and" or a comma, and in the next one
          // that goes on telling it.
          entity("the shop is shut " + date + ", open again " + weekday, weekday, want(counted));
          entity("we're away " + date + " and back " + weekday, weekday, want(counted));
          // The time counted is what the text tells of the date: its answer,
          // however long the date is written.
          for (const std::string& text : {"the shop is shut " + date + ", open again " + weekday,
                                          "we're away " + date + " and back " + weekday}) {
            tally.check(text, resolve_temporal(text, *reference, "Europe/London", TemporalLanguage::En), want(counted));
          }
          // Not when nothing is counted from the date.
          {
            const std::string text = "the invoice from " + date + " is due " + weekday;
            const auto r = resolve_temporal(text, *reference, "Europe/London", TemporalLanguage::En);
            ++tally.checked;
            if (tests::answer(r) == want(counted) && ++tally.wrong <= 40) {
              ADD_FAILURE() << "\"" << text << "\": counted from the invoice's date";
            }
          }
          entity("the office is shut " + date + ". Normal hours " + weekday + ".", weekday, want(counted));
          entity("we fly out " + date + ". We come back " + weekday, weekday, want(counted));
          // The opposites.
          entity("see you " + weekday + ", and we're away " + date, weekday, want(coming), true);
          entity("the shop is shut " + date + ". My dentist appointment is " + weekday + ".", weekday, want(coming));
          entity("the invoice from " + date + " is due " + weekday, weekday, want(coming));
        }
        const std::string next = "next " + day + (clock ? " at 10" : "");
        entity("the shop is shut 7 May, open again " + next, next, read_at("open again " + next, next));
      }
    }
  }
  // The rows: the answer is the time counted from the date where
  // one is, else the longest expression of the text.
  auto answer_of = [&](const std::string& text, const std::string& want) {
    tally.check(text, resolve_temporal(text, *reference, "Europe/London", TemporalLanguage::En), want);
  };
  answer_of("the shop is shut Friday 7 May, open again Saturday at 10", "2027-05-08 10:00");
  answer_of("we're away friday 7 may, normal hours from saturday at 10", "2027-05-08 10:00");
  // A range from the date to a weekday ends on the first one after it.
  // (Its end is the start of the day after.)
  auto range_end = [&](const std::string& text, const std::string& want) {
    std::string got = "none";
    for (const TimeEntity& e :
         natural_language_parser().parse(text, ParserLocale::kEnglish, *reference, "Europe/London")) {
      if (const auto* span = std::get_if<TimeInterval>(&e.value); span && span->start && span->end) {
        got = shown(*span->start) + " to " + shown(*span->end);
      }
    }
    ++tally.checked;
    if (got != want && ++tally.wrong <= 40) ADD_FAILURE() << "\"" << text << "\": want " << want << ", got " << got;
  };
  range_end("we're away friday 7 may until saturday", "2027-05-07 to 2027-05-09");
  range_end("we're away 7 may - sunday", "2027-05-07 to 2027-05-10");
  range_end("we're away friday 7 may until friday", "2027-05-07 to 2027-05-15");
  answer_of("the pool shuts wednesday 28 april and reopens saturday at 11", "2027-05-01 11:00");
  answer_of("the pool shuts on 28 april, and reopens saturday at 11", "2027-05-01 11:00");
  answer_of("the shop is shut Friday 7 May, back Friday at 10", "2027-05-14 10:00");
  // A written date in the past counts nothing.
  answer_of("we were closed on 7 april, open again saturday at 10", "2027-04-17 10:00");
  std::printf("counted from a written date: %d of %d phrases right\n", tally.checked - tally.wrong, tally.checked);
}

TEST(NoTime, ChineseABitIsNoHour) {
  LoopTally loop("一点 as a bit");
  for (const char* who : {"我", "你", "他", "我们"}) {
    for (const char* bit : {"晚一点过去", "慢一点", "早一点到", "快一点", "有一点累", "一点都不贵", "一点也没变",
                            "多一点", "差一点忘了", "吃一点", "一点点"}) {
      loop.expect(std::string(who) + bit, "unmatched");
      loop.expect(std::string(who) + bit + "，明天下午三点开会", "2026-12-17 15:00");
    }
    // The opposites: the hour.
    for (const char* hour : {"一点见", "下午一点开会", "一点半出发", "一点钟到", "到一点", "十一点到"}) {
      const bool eleven = std::string(hour).find("十一") != std::string::npos;
      const bool half = std::string(hour).find("半") != std::string::npos;
      loop.expect(std::string(who) + hour, eleven ? "2026-12-16 11:00"
                                           : half ? "2026-12-16 13:30"
                                                  : "2026-12-16 13:00");
    }
  }
}

TEST(NoTime, ChineseNowOfHowThingsAre) {
  LoopTally loop("现在 of how things are");
  for (const char* state : {"我现在觉得挺好", "现在的年轻人啊", "到现在还没吃饭", "你现在在哪", "他现在累了",
                            "他现在很忙", "现在还没好", "我现在知道了"}) {
    loop.expect(state, "unmatched");
    loop.expect(std::string(state) + "，明天下午三点开会", "2026-12-17 15:00");
  }
  // The opposites: 现在 before an act.
  for (const char* act : {"现在出发", "现在就走", "我现在过来", "现在几点", "现在开会"}) {
    loop.expect(act, "2026-12-16 10:00");
  }
}

TEST(NoTime, ChineseNamesAndPlacesThatStartWithADayWord) {
  LoopTally loop("Chinese names and places");
  // Given names from the dictionary, not from the rule: the last character
  // of its three-character names that start with 周.
  const lexicon::Dictionary& dict = lexicon::Dictionary::embedded();
  std::vector<std::string> given;
  for (std::size_t i = dict.lower_bound("周"); i < dict.size() && dict.word(i).starts_with("周"); ++i) {
    if (dict.word(i).size() == 9 && dict.tag(i) == "nr") given.emplace_back(dict.word(i).substr(6));
  }
  ASSERT_GT(given.size(), 100u);
  int names = 0, read = 0;
  for (std::size_t g = 0; g < given.size(); g += 5) {
    for (const char* day : {"一", "三", "日"}) {
      for (const char* after : {"说下午3点来", "下午3点到", "先生下午3点来"}) {
        const std::string text = std::string("周") + day + given[g] + after;
        auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T10:00:00");
        ASSERT_TRUE(reference.has_value());
        auto r = resolve_temporal(text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown);
        ++names;
        read += tests::answer(r) == "2026-12-16 15:00" ? 1 : 0;
      }
    }
  }
  std::printf("Chinese names from the dictionary: %d of %d read as a name\n", read, names);
  // A given name that is a word of the sentence itself (周一见, 周二去) reads
  // as the day; the dictionary's names are rarely such words.
  EXPECT_GE(read * 100, names * 85);
  for (const char* name :
       {"周一鸣下午3点来", "周日新说明天不来", "周三丰说下午3点到", "周六强打电话来了", "周一航问下午三点行不行"}) {
    const std::string text = name;
    loop.expect(text, text.find("明天") != std::string::npos ? "2026-12-17"
                      : text.find("3点") != std::string::npos || text.find("三点") != std::string::npos
                          ? "2026-12-16 15:00"
                          : "unmatched");
  }
  loop.expect("周六福的金子", "unmatched");
  for (const char* holiday : {"国庆", "五一", "元旦", "中秋"}) {
    for (const char* place : {"饭店门口见", "广场见", "路见", "大厦见", "公园见"}) {
      loop.expect(std::string(holiday) + place, "unmatched");
    }
  }
  // The opposites: the day with the next word of its sentence.
  for (const char* day : {"周一见", "周一开会", "周一鸣笛", "周六我来", "周二去吃饭", "周五快交", "周一小王会来"}) {
    loop.expect(day, std::string(day).find("周一") == 0   ? "2026-12-21"
                     : std::string(day).find("周六") == 0 ? "2026-12-19"
                     : std::string(day).find("周二") == 0 ? "2026-12-22"
                                                          : "2026-12-18");
  }
  loop.expect("国庆节放假", "2027-10-01");
  loop.expect("五一放假", "2027-05-01");
  loop.expect("每周一上午九点例会", "2026-12-21 09:00");
}

}  // namespace
}  // namespace vantorel::temporal
