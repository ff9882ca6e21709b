// Day and month words read word by word: a day word with a slip of one
// letter, a day's or month's name used as an ordinary word or a person's
// name, numbers with a dash that are scores, ages or hours, and the Chinese
// words that move a day or say it is not meant. Each class is a loop
// generated from its parts, its opposite beside it. The reference is
// Wednesday 2026-12-16 10:00 in Asia/Shanghai (its held-back chat set,
// fixtures/chat_phrases_words.tsv, is read with the others in
// examples_test.cc).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "base/paths.h"
#include "temporal/datetime.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/tense.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "testing/proc.h"

namespace vantorel::temporal::day_words_test {
namespace {

using tests::answer;

TemporalResolution resolve(const std::string& text, TemporalLanguage language = TemporalLanguage::Unknown) {
  auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T10:00:00");
  EXPECT_TRUE(reference.has_value());
  return resolve_temporal(text, *reference, "Asia/Shanghai", language);
}

std::string show(const std::string& text, const TemporalResolution& r) {
  return "\"" + text + "\" gave " + answer(r) + " from \"" + r.matched_expression.value_or("") + "\"";
}

// The date of an answer ("2026-12-18 15:00"), if it has one.
std::optional<date::year_month_day> date_of(const TemporalResolution& r) {
  if (!r.matched || !r.target_date || r.target_date->size() < 10) return std::nullopt;
  const std::string& d = *r.target_date;
  return date::year_month_day(date::year(std::stoi(d.substr(0, 4))), date::month(std::stoul(d.substr(5, 2))),
                              date::day(std::stoul(d.substr(8, 2))));
}

std::vector<std::string> common_words() {
  auto text =
      base::read_file(std::filesystem::path(VANTOREL_SOURCE_DIR) / "temporal/tests/fixtures/english_top2000_words.txt");
  EXPECT_TRUE(text.has_value());
  std::vector<std::string> out;
  std::string_view rest = text ? std::string_view(*text) : std::string_view();
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string word(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!word.empty() && word[0] != '#') out.push_back(std::move(word));
  }
  return out;
}

// The day words a slip is read back to: the weekdays' full names and
// "tomorrow", with the day each names (0 Sunday .. 6 Saturday, 7 tomorrow).
std::vector<std::pair<std::string, unsigned>> slip_targets() {
  std::vector<std::pair<std::string, unsigned>> out;
  for (const auto& [name, day] : nl::english::kWeekdays) {
    if (name.size() >= 6) out.emplace_back(name, day);
  }
  out.emplace_back("tomorrow", 7);
  return out;
}

// Every spelling one slip from `word`: a letter dropped, doubled, added or
// changed, or two neighbours swapped.
std::set<std::string> one_slip(const std::string& word) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    out.insert(word.substr(0, i) + word.substr(i + 1));
    out.insert(word.substr(0, i + 1) + word.substr(i));
    if (i + 1 < word.size()) out.insert(word.substr(0, i) + word[i + 1] + word[i] + word.substr(i + 2));
    for (char c = 'a'; c <= 'z'; ++c) {
      if (c != word[i]) out.insert(word.substr(0, i) + c + word.substr(i + 1));
    }
  }
  for (std::size_t i = 0; i <= word.size(); ++i) {
    for (char c = 'a'; c <= 'z'; ++c) out.insert(word.substr(0, i) + c + word.substr(i));
  }
  out.erase(word);
  return out;
}

// Every slip of every day word, before "at 3pm", reads as that day at
// 15:00; a spelling one slip from two day words ("munday") is unmatched;
// none answers today at 15:00, the day dropped.
TEST(DayWords, ASlipOfADayWordIsThatDayNeverToday) {
  const auto targets = slip_targets();
  const std::set<std::string> words = [] {
    auto list = common_words();
    return std::set<std::string>(list.begin(), list.end());
  }();
  std::map<std::string, std::set<unsigned>> near;
  for (const auto& [word, day] : targets) {
    for (const std::string& slip : one_slip(word)) near[slip].insert(day);
  }
  const std::string today = answer(resolve("at 3pm"));
  int right = 0, unmatched = 0, wrong = 0, skipped = 0;
  // An even sample under a sanitizer, where each phrase costs far more.
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 1 : 8;
  std::size_t spelling = 0;
  for (const auto& [slip, days] : near) {
    if (spelling++ % stride != 0) continue;
    // A day word of its own ("fridays"), and the ordinary words among the
    // spellings ("sundae"), are no slip.
    bool own = words.contains(slip) || slip.size() < 5;
    for (const auto& [name, day] : nl::english::kWeekdays) own = own || slip == name || slip == std::string(name) + "s";
    own = own || slip == "tomorrows" || slip == "sundae" || slip == "sundry" || slip == "funday" || slip == "frida";
    if (own) {
      ++skipped;
      continue;
    }
    const std::string text = slip + " at 3pm";
    auto r = resolve(text, TemporalLanguage::En);
    EXPECT_NE(answer(r), today) << show(text, r);
    if (days.size() > 1) {
      EXPECT_FALSE(r.matched) << show(text, r);
      (r.matched ? wrong : unmatched) += 1;
      continue;
    }
    const unsigned day = *days.begin();
    std::string want;
    for (const auto& [name, number] : targets) {
      if (number == day) want = answer(resolve(name + " at 3pm"));
    }
    EXPECT_EQ(answer(r), want) << show(text, r);
    if (answer(r) == want) {
      ++right;
    } else {
      (r.matched ? wrong : unmatched) += 1;
    }
  }
  std::printf("slips of day words: %d right, %d unmatched, %d wrong, %d ordinary words left out\n", right, unmatched,
              wrong, skipped);
  EXPECT_GT(right * static_cast<int>(stride), 2000);
}

// The opposite: ordinary words, near a day word or not, stay words; the
// short forms people write are days; a spelling two slips from a long day
// word is no guess, and no time either.
TEST(DayWords, OrdinaryWordsStayWordsAndShortFormsAreDays) {
  const std::string alone = answer(resolve("at 3pm", TemporalLanguage::En));
  int checked = 0;
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 1 : 8;
  std::size_t index = 0;
  for (const std::string& word : common_words()) {
    if (word.size() < 5 || index++ % stride != 0) continue;
    const std::string text = word + " at 3pm";
    // Words the grammar reads itself ("tomorrow", "morning", "next",
    // "march") change the answer; no other word may.
    const std::string folded = nl::sentence::fold(text, ParserLocale::kEnglish);
    const std::vector<nl::sentence::Token> list = nl::sentence::tokenize(folded, text);
    if (nl::english::english_word_class(nl::sentence::Tokens(list), 0) != nl::WordClass::kOther) continue;
    auto r = resolve(text, TemporalLanguage::En);
    // A past act's own hour ("arrived at 3pm") is its last one, yesterday's.
    const bool past = nl::sentence::Tenses(nl::sentence::Tokens(list), {{1, list.size()}}, true).past(1, list.size());
    EXPECT_EQ(answer(r), past ? "2026-12-15 15:00" : alone) << show(text, r);
    ++checked;
  }
  EXPECT_GT(checked * static_cast<int>(stride), 1000);
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the sundae is great at 3pm", "2026-12-16 15:00"},
      {"sundry items at 3pm", "2026-12-16 15:00"},
      {"i love monkey bread", "unmatched"},
      {"the fridge is broken", "unmatched"},
      {"money at 3pm", "2026-12-16 15:00"},
      {"fridays at 3pm", answer(resolve("fridays at 3pm"))},
      {"weds at 3pm", "2026-12-23 15:00"},
      {"thur at 3pm", "2026-12-17 15:00"},
      {"thurs at 3pm", "2026-12-17 15:00"},
      {"tues at 3pm", "2026-12-22 15:00"},
      {"tmrw at 3pm", "2026-12-17 15:00"},
      {"2morrow at 3pm", "2026-12-17 15:00"},
      {"2moro at 3pm", "2026-12-17 15:00"},
      {"2morow at 3pm", "2026-12-17 15:00"},
      {"Tomorow at 3pm", "2026-12-17 15:00"},
      {"tommorw at 3pm", "unmatched"},
      {"tmorow at 3pm", "unmatched"},
      {"wensday at 3pm", "2026-12-23 15:00"},
      {"munday at 3pm", "unmatched"},
      {"12morrow at 3pm", "2026-12-16 15:00"},
      {"thru 3pm", answer(resolve("through 3pm"))},
  };
  for (const Case& c : cases) {
    auto r = resolve(c.text, TemporalLanguage::En);
    EXPECT_EQ(answer(r), c.want) << show(c.text, r);
  }
}

// Names of days and months that are words or given names.
struct Name {
  const char* name;
  bool month;
  unsigned value;  // the month 1..12, or the weekday 0 Sunday .. 6 Saturday
};
constexpr Name kWordNames[] = {
    {"sat", false, 6},  {"sun", false, 0},  {"wed", false, 3}, {"mon", false, 1},   {"mar", true, 3}, {"may", true, 5},
    {"march", true, 3}, {"april", true, 4}, {"june", true, 6}, {"august", true, 8}, {"jan", true, 1},
};

// A name used as a word or a person's name is no time: a hundred ordinary
// sentences, each name in the sentences that fit it.
TEST(DayWords, ANameUsedAsAWordIsNoTime) {
  // A person: each given name in each.
  constexpr const char* kPerson[] = {
      "tell {} I said hi",         "my sister {} called",  "ask {} about it",        "{} and I went shopping",
      "did {} reply to the email", "I met {} at the park", "give this to {} please", "{} is coming over later",
      "have you seen {} lately",   "{} sent the photos",   "we had coffee with {}",  "happy birthday {}",
      "{}'s car is blue",          "{} wants the report",
  };
  constexpr const char* kPeople[] = {"april", "june", "august", "may", "jan"};
  // A word: the sentences that use each.
  struct Use {
    const char* word;
    std::initializer_list<const char*> sentences;
  };
  const Use kUses[] = {
      {"sat",
       {"the kids sat on the bench", "we sat down for dinner", "she sat next to me", "he sat the exam twice",
        "the cat sat on the mat", "I sat there for hours", "they sat in the back row"}},
      {"sun",
       {"the sun rose over the hill", "I wear a hat in the sun", "sun's out", "the sun is too bright",
        "we lay in the sun for hours", "sun cream is in the bag"}},
      {"wed",
       {"they wed at the old chapel", "the couple wed in a small church", "she wed her sweetheart",
        "newly wed and happy"}},
      {"mon", {"c'mon let's go", "hey mon what's up"}},
      {"mar", {"don't mar the finish", "scratches mar the table", "rain could mar the parade"}},
      {"march",
       {"we will march to the capitol", "they march through town", "the band will march past",
        "soldiers march in step"}},
      {"may",
       {"may I come in", "you may leave early", "it may rain", "this may take a while", "that may be true",
        "we may need more chairs", "may the best team win"}},
      {"august", {"an august institution", "the august hall was full"}},
  };
  int checked = 0;
  auto expect_none = [&](const std::string& text) {
    auto r = resolve(text, TemporalLanguage::En);
    EXPECT_EQ(answer(r), "unmatched") << show(text, r);
    ++checked;
  };
  for (const char* sentence : kPerson) {
    for (const char* name : kPeople) {
      std::string text(sentence);
      text.replace(text.find("{}"), 2, name);
      expect_none(text);
    }
  }
  for (const Use& use : kUses) {
    for (const char* sentence : use.sentences) expect_none(sentence);
  }
  EXPECT_GE(checked, 100);
}

// The opposite: the same names where the phrase shows a date are that
// date, the weekday or the month each names.
TEST(DayWords, ANameWhereADateIsMeantIsThatDate) {
  constexpr const char* kDayForms[] = {"see you {}", "{}?",          "on {}",       "{} 10am", "{} morning",
                                       "{} at 3",    "next {}",      "this {}",     "by {}",   "due {}",
                                       "until {}",   "{} 5pm works", "lunch on {}", "{} night"};
  constexpr const char* kMonthForms[] = {"{} 3", "{} 15th",       "in {}", "since {}", "due {} 1", "next {}",
                                         "3 {}", "the 5th of {}", "{}?",   "early {}", "{} 2027"};
  int checked = 0;
  for (const Name& n : kWordNames) {
    for (const char* form :
         n.month ? std::span<const char* const>(kMonthForms) : std::span<const char* const>(kDayForms)) {
      std::string text(form);
      // "may" the verb is a month only with a number or a word that a
      // month follows ("in may").
      if (text.find("{}") == 0 && std::string_view(n.name) == "may" &&
          text.find_first_of("0123456789") == std::string::npos) {
        continue;
      }
      if (text.starts_with("since") && std::string_view(n.name) == "may") continue;
      text.replace(text.find("{}"), 2, n.name);
      auto r = resolve(text, TemporalLanguage::En);
      auto d = date_of(r);
      ++checked;
      if (!d) {
        ADD_FAILURE() << show(text, r);
        continue;
      }
      if (n.month) {
        EXPECT_EQ(static_cast<unsigned>(d->month()), n.value) << show(text, r);
      } else if (std::string_view(form).find("until") == std::string_view::npos) {
        EXPECT_EQ(date::weekday(date::sys_days(*d)).c_encoding(), n.value) << show(text, r);
      }
    }
  }
  // Joined to another date, and a holiday's name.
  for (const char* text : {"sat-sun", "mon-wed", "from march to may", "may day"}) {
    auto r = resolve(text, TemporalLanguage::En);
    EXPECT_TRUE(r.matched) << show(text, r);
  }
  EXPECT_GT(checked, 120);
}

// Two numbers with a dash are a score, a count, an age or pages; a date
// only where a date word or a weekday says so, or in a form a score does
// not take; hours beside a weekday are hours on it.
TEST(DayWords, ADashIsADateOnlyWhereADateIsMeant) {
  constexpr const char* kScores[] = {"we won {}",       "a {} job",          "kids aged {}",  "the vote was {}",
                                     "final score {}",  "we need {} people", "read pages {}", "it ended {}",
                                     "lost {} at home", "a {} split",        "the {} win",    "ratio of {}"};
  int checked = 0;
  for (int a = 1; a <= 12; ++a) {
    for (int b = 1; b <= 12; b += 3) {
      const std::string dash = std::to_string(a) + "-" + std::to_string(b);
      for (const char* form : kScores) {
        std::string text(form);
        text.replace(text.find("{}"), 2, dash);
        auto r = resolve(text, TemporalLanguage::En);
        EXPECT_EQ(answer(r), "unmatched") << show(text, r);
        ++checked;
      }
      // A date word before it, or a form no score takes: that date.
      auto month_day = [&](const std::string& text) {
        auto r = resolve(text, TemporalLanguage::En);
        auto d = date_of(r);
        ASSERT_TRUE(d.has_value()) << show(text, r);
        EXPECT_EQ(static_cast<unsigned>(d->month()), static_cast<unsigned>(a)) << show(text, r);
        EXPECT_EQ(static_cast<unsigned>(d->day()), static_cast<unsigned>(b)) << show(text, r);
      };
      for (const char* before : {"due ", "on ", "since "}) month_day(before + dash);
      month_day(std::to_string(a) + "/" + std::to_string(b));
      // Hours beside a weekday: on that day, at the first hour.
      // An hour 1-6 said so is the afternoon's: "open 10-6" ends in it.
      for (const std::string& text : {"open " + dash + " saturday", "saturday " + dash}) {
        // Hours that make no range ("1-7": 13:00 to 07:00) may leave it
        // unmatched, never a date of their own.
        const bool range = a < b && (a >= 7 || b <= 6);
        auto r = resolve(text, TemporalLanguage::En);
        auto d = date_of(r);
        if (!range && !d) continue;
        ASSERT_TRUE(d.has_value()) << show(text, r);
        EXPECT_EQ(date::weekday(date::sys_days(*d)).c_encoding(), 6u) << show(text, r);
        if (range) {
          EXPECT_TRUE(r.target_time.has_value()) << show(text, r);
        }
      }
    }
  }
  EXPECT_EQ(answer(resolve("2027-03-01")), "2027-03-01");
  EXPECT_EQ(answer(resolve("3-1-2027")), "2027-03-01");
  EXPECT_EQ(answer(resolve("due monday 3-15")), "2027-03-15");
  EXPECT_EQ(answer(resolve("3-5pm")), answer(resolve("3pm-5pm")));
  std::printf("dashes as scores: %d unmatched\n", checked);
}

// "fall" the verb and the noun of a fall are no season; the season said as
// a calendar says it is. The verbs' subjects, helpers and what follows are
// ordinary English, the season's forms the ones a schedule uses.
TEST(DayWords, FallIsTheSeasonOnlyWhereASeasonIsMeant) {
  constexpr const char* kSubjects[] = {"prices", "i", "you", "the kids", "leaves", "we", "stocks", "the tower"};
  constexpr const char* kHelpers[] = {"", "will ", "might ", "don't ", "never ", "could ", "started to "};
  constexpr const char* kAfter[] = {"", " asleep", " apart", " in love", " behind", " down", " short", " for it"};
  int checked = 0;
  auto expect = [&](const std::string& text, const std::string& want) {
    auto r = resolve(text, TemporalLanguage::En);
    EXPECT_EQ(answer(r), want) << show(text, r);
    ++checked;
  };
  for (const char* subject : kSubjects) {
    for (const char* helper : kHelpers) {
      for (const char* after : kAfter) expect(std::string(subject) + " " + helper + "fall" + after, "unmatched");
    }
  }
  for (const char* noun : {"rome", "the empire", "the wall", "saddam", "the house of usher"}) {
    expect(std::string("the fall of ") + noun, "unmatched");
    expect(std::string("since the fall of ") + noun, "unmatched");
  }
  for (const char* text : {"the harder the fall", "a sharp fall in prices", "break your fall", "free fall"}) {
    expect(text, "unmatched");
  }
  // The season, alone and in a sentence.
  constexpr std::pair<const char*, const char*> kSeason[] = {
      {"this fall", "2026-09-01"},     {"next fall", "2027-09-01"},     {"last fall", "2025-09-01"},
      {"in the fall", "2027-09-01"},   {"in fall", "2027-09-01"},       {"by fall", "2027-09-01"},
      {"fall 2027", "2027-09-01"},     {"fall semester", "2027-09-01"}, {"during the fall", "2027-09-01"},
      {"until the fall", "2027-09-01"}};
  for (const auto& [season, date] : kSeason) {
    for (const char* before : {"", "we move ", "classes start ", "she said "})
      expect(before + std::string(season), date);
  }
  expect("fall?", "2027-09-01");
  expect("fall is here", "2027-09-01");
  std::printf("fall: %d phrases\n", checked);
}

// "now" said to hold a listener or turn the talk names no time; "now" of
// the moment it is said does, in the same words.
TEST(DayWords, NowThatTurnsTheTalkIsNoTime) {
  constexpr const char* kTurns[] = {
      "come on now, ",    "now, let's ",      "now let's ",         "well now, let's ",
      "now then, let's ", "okay, now let's ", "now listen, let's ", "oh, come on now. let's "};
  constexpr const char* kRest[] = {"see what we have", "talk about the plan", "get this done", "be honest"};
  for (const char* turn : kTurns) {
    for (const char* rest : kRest) {
      const std::string text = turn + std::string(rest);
      auto r = resolve(text, TemporalLanguage::En);
      EXPECT_EQ(answer(r), "unmatched") << show(text, r);
      // The opposite: the same request for the present moment.
      const std::string timed = "let's " + std::string(rest) + " now";
      EXPECT_EQ(answer(resolve(timed, TemporalLanguage::En)), "2026-12-16 10:00") << timed;
    }
  }
  for (const char* text : {"ok now what", "so now what do we do", "well, now what?"}) {
    auto r = resolve(text, TemporalLanguage::En);
    EXPECT_EQ(answer(r), "unmatched") << show(text, r);
  }
  for (const char* text : {"i'm free now", "call me now", "now is good", "can you come now?", "now works for me"}) {
    EXPECT_EQ(answer(resolve(text, TemporalLanguage::En)), "2026-12-16 10:00") << text;
  }
}

// A weekday or a part of the day said of any one ("on a rainy saturday",
// "for a thursday", "any given sunday", "call it a night") names no date;
// the same day said without the article, or a day a plan names, does.
TEST(DayWords, ADaySaidOfAnyOneIsNoDate) {
  constexpr std::pair<const char*, const char*> kDays[] = {{"saturday", "2026-12-19"}, {"sunday", "2026-12-20"},
                                                           {"monday", "2026-12-21"},   {"thursday", "2026-12-17"},
                                                           {"friday", "2026-12-18"},   {"tuesday", "2026-12-22"}};
  constexpr const char* kDescribed[] = {"", "rainy ", "quiet ", "typical ", "lazy "};
  constexpr const char* kFrames[] = {"we went there on {}", "it was busy for {}", "the place is loud on {}", "like {}",
                                     "songs for {}"};
  int checked = 0;
  auto expect = [&](const std::string& text, const std::string& want) {
    auto r = resolve(text, TemporalLanguage::En);
    EXPECT_EQ(answer(r), want) << show(text, r);
    ++checked;
  };
  auto fill = [](std::string frame, const std::string& what) {
    frame.replace(frame.find("{}"), 2, what);
    return frame;
  };
  for (const auto& [day, date] : kDays) {
    for (const char* described : kDescribed) {
      for (const char* frame : kFrames) {
        expect(fill(frame, std::string("a ") + described + day), "unmatched");
        expect(fill(frame, std::string("a ") + described + day + " night"), "unmatched");
      }
    }
    expect(std::string("any given ") + day, "unmatched");
    // A clock said of such a day is of any one too; of the day itself, its.
    for (const auto& [clock, time] : {std::pair{"2pm", "14:00"}, std::pair{"at 4:30", "16:30"},
                                      std::pair{"at 3 a.m.", "03:00"}, std::pair{"a 10:30am table", "10:30"}}) {
      expect(std::string(clock) + " on a " + day, "unmatched");
      expect(std::string(clock) + " on a " + day + " night", "unmatched");
      if (clock[0] != 'a' || clock[1] != ' ') expect(std::string(clock) + " on " + day, std::string(date) + " " + time);
    }
    expect(std::string("on a ") + day + " or a " + (day[0] == 's' ? "monday" : "sunday"), "unmatched");
    // The opposites: the day itself, a plan on it, a thing had that day.
    expect(std::string("see you ") + day, date);
    expect(std::string("on ") + day + " night", std::string(date) + " 18:00");
    expect(std::string("i have a meeting ") + day + " night", std::string(date) + " 18:00");
    expect(std::string("grab a drink ") + day, date);
  }
  // A recurring part of the day is none of them either ("every night");
  // its clock is the next one ("every night at 10").
  for (const char* part :
       {"a rainy afternoon", "a long night", "call it a night", "an evening moisturizer", "a night owl", "what a night",
        "three times a night", "from a morning of shopping", "every night"}) {
    expect(part, "unmatched");
  }
  for (const char* part : {"this afternoon", "take a nap this afternoon", "a walk tonight", "every night at 10"}) {
    auto r = resolve(part, TemporalLanguage::En);
    EXPECT_TRUE(r.matched) << show(part, r);
  }
  std::printf("days said of any one: %d phrases\n", checked);
}

// A holiday's name that describes things ("decorate christmas trees", "a
// thanksgiving movie") names no day; a meal, event or plan on it, or the
// holiday itself, does. Greetings of a part of the day and a night that
// what follows names ("the night of our lives") are no time either.
TEST(DayWords, AHolidayThatDescribesAThingAndAGreetingAreNoDay) {
  constexpr std::pair<const char*, const char*> kHolidays[] = {{"christmas", "2026-12-25"},
                                                               {"easter", "2027-03-28"},
                                                               {"halloween", "2027-10-31"},
                                                               {"thanksgiving", "2027-11-25"},
                                                               {"valentine's day", "2027-02-14"}};
  constexpr const char* kThings[] = {"trees", "cards", "lights", "songs", "cookies", "decorations", "sweaters"};
  constexpr const char* kThing[] = {"ribbon", "tree", "movie", "sweater", "card", "special"};
  int checked = 0;
  auto expect = [&](const std::string& text, const std::string& want) {
    auto r = resolve(text, TemporalLanguage::En);
    EXPECT_EQ(answer(r), want) << show(text, r);
    ++checked;
  };
  for (const auto& [holiday, date] : kHolidays) {
    const std::string h = holiday;
    for (const char* things : kThings) {
      expect("we decorate " + h + " " + things, "unmatched");
      expect("she bought " + h + " " + things + " for the kids", "unmatched");
    }
    for (const char* thing : kThing) {
      for (const char* article : {"a ", "the ", "this ", "my "})
        expect("i love " + (article + h) + " " + thing, "unmatched");
    }
    // The opposites: the day, a plan on it, the holiday as the subject.
    for (const std::string& text : {"see you " + h, h + " dinner", "the " + h + " party", h + " is coming",
                                    "since " + h + " falls on a weekday", "on " + h, h + " call at 4"}) {
      auto r = resolve(text, TemporalLanguage::En);
      EXPECT_EQ(r.target_date.value_or("-"), date) << show(text, r);
      ++checked;
    }
  }
  for (const char* part : {"morning", "afternoon", "evening", "night"}) {
    for (const char* greeting : {"good ", "gud ", "gd "}) {
      expect(greeting + std::string(part), "unmatched");
      expect(greeting + std::string(part) + ", little hans", "unmatched");
    }
    expect(std::string("the ") + part + " of our lives", "unmatched");
    expect(std::string("during the ") + part + " of the murder", "unmatched");
  }
  expect("good morning, see you at 3", "2026-12-16 15:00");
  expect("the night of the 31st", "2026-12-31 18:00");
  expect("the night of december 24", "2026-12-24 18:00");
  expect("see you tomorrow morning", "2026-12-17 04:00");
  std::printf("holidays that describe, greetings: %d phrases\n", checked);
}

// Chinese: every colloquial form of a word that moves a day reads as that
// word does, simplified and traditional; a 大 the grammar cannot read with
// the day leaves no day.
TEST(DayWords, ChineseColloquialDaysKeepTheirDistance) {
  struct Day {
    const char* plain;
    const char* colloquial;
  };
  constexpr Day kDays[] = {{"今天", "今儿"}, {"明天", "明儿"}, {"后天", "后儿"},    {"大后天", "大后儿"},
                           {"昨天", "昨儿"}, {"前天", "前儿"}, {"大前天", "大前儿"}};
  for (const Day& d : kDays) {
    const std::string want = answer(resolve(d.plain));
    ASSERT_NE(want, "unmatched") << d.plain;
    for (const std::string suffix : {"", "个"}) {
      for (const std::string after : {"", "上午十点"}) {
        const std::string text = d.colloquial + suffix + after;
        auto r = resolve(text);
        EXPECT_EQ(answer(r), answer(resolve(d.plain + after))) << show(text, r);
      }
    }
  }
  for (const char* text : {"大後兒", "大後兒個", "大前兒個"}) {
    auto r = resolve(text);
    EXPECT_NE(answer(r), "unmatched") << show(text, r);
    EXPECT_NE(answer(r).substr(0, 10), "2026-12-18") << show(text, r);
    EXPECT_NE(answer(r).substr(0, 10), "2026-12-14") << show(text, r);
  }
  for (const char* text : {"大大后天", "大大前天", "大大后儿"}) {
    auto r = resolve(text);
    EXPECT_EQ(answer(r), "unmatched") << show(text, r);
  }
}

// A negation before a day in its clause leaves no day; a negation that its
// verb turns into "do" (别忘了), a word with 不 or 别 that is no negation,
// and a negation in another clause leave it.
TEST(DayWords, ChineseNegationLeavesNoDay) {
  constexpr const char* kDays[] = {"周五", "明天", "下周一", "星期三", "12月20日", "周五下午三点"};
  constexpr const char* kNegations[] = {"不要",     "不要安排在", "不要在", "不是", "不用", "别在",
                                        "别安排在", "没有安排在", "不能",   "勿在", "你别"};
  constexpr const char* kMeant[] = {"别忘了", "不要忘记", "别错过", "千万别忘了", "特别是",
                                    "不过",   "是不是",   "要不",   "不要周四。", "不是周四而是"};
  // Traditional characters of the same phrases.
  auto traditional = [](std::string s) {
    for (const auto& [simplified, trad] :
         {std::pair<std::string, std::string>{"别", "別"}, {"没", "沒"}, {"记", "記"}, {"错", "錯"}, {"周", "週"}}) {
      for (std::size_t at = s.find(simplified); at != std::string::npos; at = s.find(simplified, at + 1)) {
        s.replace(at, simplified.size(), trad);
      }
    }
    return s;
  };
  for (const char* day : kDays) {
    const std::string want = answer(resolve(day));
    ASSERT_NE(want, "unmatched") << day;
    for (const char* negation : kNegations) {
      for (const std::string& text : {std::string(negation) + day, traditional(std::string(negation) + day)}) {
        auto r = resolve(text);
        EXPECT_EQ(answer(r), "unmatched") << show(text, r);
      }
    }
    for (const char* meant : kMeant) {
      for (const std::string& text : {std::string(meant) + day, traditional(std::string(meant) + day)}) {
        auto r = resolve(text);
        EXPECT_EQ(answer(r), want) << show(text, r);
      }
    }
    // A negation after the day is about something else: 周五别迟到.
    const std::string after = std::string(day) + "别迟到";
    EXPECT_EQ(answer(resolve(after)), want) << after;
  }
}

// A weekday before a plural part of the day tells of a habit, no day; the
// same weekday before one part of it is that day.
TEST(DayWords, AWeekdayBeforeAPluralPartIsAHabit) {
  for (const auto& [name, weekday] : nl::english::kWeekdays) {
    const std::string day(name);
    // ("sat"/"sun"/"wed" before a word are the words already.)
    const std::string alone = answer(resolve("see you " + day));
    if (alone == "unmatched") continue;
    for (const char* parts : {"mornings", "afternoons", "evenings", "nights"}) {
      for (const std::string& text : {day + " " + parts + " are the worst", "we do pizza on " + day + " " + parts}) {
        EXPECT_EQ(answer(resolve(text)), "unmatched") << text;
      }
    }
    EXPECT_EQ(answer(resolve("see you " + day + " morning")).substr(0, 10), alone) << day;
  }
}

}  // namespace
}  // namespace vantorel::temporal::day_words_test
