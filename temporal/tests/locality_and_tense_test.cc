// A reading set aside takes only its own words: every kind of words that
// look like a time and are none (a count, an ordinal of another thing, a
// label, a name, a quantity, a fragment) placed before and after every day
// and clock form leaves the time read as it is alone, and never read
// itself. And tense turns a day back instead of deleting it: a clause whose
// own verb tells of the past names the last such weekday, date, month or
// clock before the reference; an adjective participle, a label, another
// clause's past verb and a verb that arranges leave a plan a plan. Every
// phrase is said Wednesday 2026-12-16 10:00 (English at New York, Chinese
// at Shanghai).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temporal/tests/answer.h"
#include "temporal/tests/judged.h"

namespace vantorel::temporal {
namespace {
// Named apart: the test files are built together.
namespace locality_and_tense_test {

using tests::answer;
using tests::resolve_as_said;

struct Form {
  std::string text, want;
};

// Day and clock forms and their answers said alone.
const std::vector<Form>& english_times() {
  static const std::vector<Form> forms = {
      {"friday at 8pm", "2026-12-18 20:00"},
      {"sunday at 11am", "2026-12-20 11:00"},
      {"tomorrow 3pm", "2026-12-17 15:00"},
      {"dec 20 at 9am", "2026-12-20 09:00"},
      {"thursday", "2026-12-17"},
      {"at 4pm", "2026-12-16 16:00"},
      {"the 22nd at 6pm", "2026-12-22 18:00"},
      {"next monday", "2026-12-21"},
      {"thu 10am", "2026-12-17 10:00"},
      {"12/24 at 7:30pm", "2026-12-24 19:30"},
  };
  return forms;
}

const std::vector<Form>& chinese_times() {
  static const std::vector<Form> forms = {
      {"周五晚上8点", "2026-12-18 20:00"},
      {"明天下午3点", "2026-12-17 15:00"},
      {"12月20号上午9点", "2026-12-20 09:00"},
      {"下周一", "2026-12-21"},
  };
  return forms;
}

struct SetAside {
  const char* kind;
  std::string words;
};

// Words that look like a time and are none, each of its kind.
const std::vector<SetAside>& english_set_asides() {
  static const std::vector<SetAside> words = {
      {"count", "4 of us"},
      {"count", "2 tickets left"},
      {"count", "3 people are coming"},
      {"ordinal", "the first round is on me"},
      {"ordinal", "the 2nd floor is closed"},
      {"label", "room 1204"},
      {"label", "gate 12"},
      {"label", "flight 2045 lands"},
      {"name", "tell april"},
      {"name", "ask may about it"},
      {"quantity", "bring 6 beers"},
      {"quantity", "about 5 km away"},
      {"fragment", "2 or 3 days of work"},
  };
  return words;
}

const std::vector<SetAside>& chinese_set_asides() {
  static const std::vector<SetAside> words = {
      {"count", "4个人"},
      {"label", "3号楼"},
      {"quantity", "带6瓶啤酒"},
  };
  return words;
}

// Each set-aside reading before and after each time form: the time is read as
// alone, and the set-aside words are no part of what was read.
TEST(Locality, AReadingSetAsideTakesOnlyItsOwnWords) {
  int checked = 0, wrong = 0;
  auto check = [&](const Form& time, const SetAside& aside, const std::string& text) {
    ++checked;
    const TemporalResolution r = resolve_as_said(text);
    const std::string got = answer(r);
    const std::string matched = r.matched_expression.value_or("");
    const bool read_aside = matched.find(aside.words) != std::string::npos;
    if (got != time.want || read_aside) ++wrong;
    EXPECT_EQ(got, time.want) << aside.kind << ": \"" << text << "\" read \"" << matched << "\"";
    EXPECT_FALSE(read_aside) << aside.kind << ": \"" << text << "\" read \"" << matched << "\"";
  };
  for (const Form& time : english_times()) {
    for (const SetAside& aside : english_set_asides()) {
      check(time, aside, "dinner " + time.text + ", " + aside.words);
      check(time, aside, aside.words + ", dinner " + time.text);
    }
  }
  for (const Form& time : chinese_times()) {
    for (const SetAside& aside : chinese_set_asides()) {
      check(time, aside, time.text + "吃饭，" + aside.words);
      check(time, aside, aside.words + "，" + time.text + "吃饭");
    }
  }
  std::printf("locality: %d phrases, %d wrong\n", checked, wrong);
}

// The phrases that were reported, and the opposite: set-aside words alone
// are no time.
TEST(Locality, ReportedPhrasesAndSetAsideWordsAlone) {
  const std::vector<Form> cases = {
      {"brunch sunday at 11, 4 of us", "2026-12-20 11:00"},
      {"drinks thursday at 6, the first round is on me", "2026-12-17 18:00"},
      {"movie friday at 8pm, 2 tickets left", "2026-12-18 20:00"},
      {"confirmed: thursday 10am", "2026-12-17 10:00"},
      // A day word nobody can tell sets aside the clock of its sentence,
      // not the other sentence's time.
      {"sunday at 3pm. munday at 5pm?", "2026-12-20 15:00"},
  };
  for (const Form& c : cases) EXPECT_EQ(answer(resolve_as_said(c.text)), c.want) << c.text;
  for (const SetAside& aside : english_set_asides()) {
    if (aside.words.find("may") != std::string::npos) continue;
    EXPECT_EQ(answer(resolve_as_said(aside.words)), "unmatched") << aside.words;
  }
  for (const SetAside& aside : chinese_set_asides()) {
    EXPECT_EQ(answer(resolve_as_said(aside.words)), "unmatched") << aside.words;
  }
}

// Day forms and the last such before the reference.
const std::vector<Form>& past_days() {
  static const std::vector<Form> forms = {
      {"monday", "2026-12-14"},       {"on friday", "2026-12-11"},    {"on 2 november", "2026-11-02"},
      {"on june 3rd", "2026-06-03"},  {"on dec 18", "2025-12-18"},    {"on the 20th", "2026-11-20"},
      {"at 8am", "2026-12-16 08:00"}, {"at 3pm", "2026-12-15 15:00"}, {"friday at 6pm", "2026-12-11 18:00"},
      {"on saturday", "2026-12-12"},
  };
  return forms;
}

// Past verbs, regular and irregular, alone and with auxiliaries, before each
// day form, and after it: the last such day.
TEST(Tense, APastClauseTurnsItsDayBack) {
  const std::vector<std::string> before = {"i met her",    "we saw him",     "they launched it", "the shop closed",
                                           "i called mom", "we had met her", "she had left",     "we did talk",
                                           "he was there", "they were home", "i bought it",      "we finally visited"};
  const std::vector<std::string> after = {"was fun", "went well", "we met"};
  int checked = 0;
  for (const Form& day : past_days()) {
    for (const std::string& verb : before) {
      const std::string text = verb + " " + day.text;
      EXPECT_EQ(answer(resolve_as_said(text)), day.want) << text;
      ++checked;
    }
    // A day that opens its sentence, the verb after it.
    if (day.text.starts_with("at ") || day.text.starts_with("on ")) continue;
    for (const std::string& verb : after) {
      const std::string text = day.text + " " + verb;
      EXPECT_EQ(answer(resolve_as_said(text)), day.want) << text;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// What leaves a plan a plan: a participle said as an adjective, a label,
// another clause's past verb, and a verb that arranges, in every tense.
TEST(Tense, AdjectivesLabelsOtherClausesAndArrangingVerbsLeaveAPlan) {
  const std::vector<Form> plans = {
      {"friday 6pm", "2026-12-18 18:00"},
      {"thursday at 10am", "2026-12-17 10:00"},
      {"monday", "2026-12-21"},
      {"dec 28", "2026-12-28"},
  };
  const std::vector<std::string> templates = {
      // Adjective participles.
      "the printed tickets are for $", "the revised plan: $", "our booked slot is $", "the updated schedule says $",
      // Labels.
      "booked: $", "noted! $", "confirmed: $", "Confirmed, $", "updated - $",
      // Another clause's past verb.
      "i forgot, we meet $", "he said we play $", "i heard the show is on $", "finished the draft. review $",
      "i checked and we meet $",
      // Arranging verbs in every tense.
      "booked the court for $", "i'll book the court for $", "we're booking the court for $",
      "we have booked the court for $", "moved the meeting to $", "i'm moving it to $", "rescheduled it for $",
      "scheduled the call for $", "pushed it to $", "set it for $", "planned the party for $", "invited them for $",
      "confirmed the table for $", "we confirm $", "i was going to call $"};
  for (const Form& plan : plans) {
    for (const std::string& pattern : templates) {
      std::string text = pattern;
      text.replace(text.find('$'), 1, plan.text);
      EXPECT_EQ(answer(resolve_as_said(text)), plan.want) << text;
    }
  }
}

// The opposites: a past clause that holds no time is no time, and narration
// from real text reads its past day.
TEST(Tense, PastClausesWithoutATimeAndRealNarration) {
  for (const char* text : {"i met her at the cafe", "we walked home together", "the shop closed for good",
                           "they launched it with a bang", "she had left the keys"}) {
    EXPECT_EQ(answer(resolve_as_said(text)), "unmatched") << text;
  }
  const std::vector<Form> narration = {
      {"I spoke to him on Monday and he agreed.", "2026-12-14"},
      {"We received your letter on November 22.", "2026-11-22"},
      {"She arrived in Boston on Friday.", "2026-12-11"},
  };
  for (const Form& c : narration) EXPECT_EQ(answer(resolve_as_said(c.text)), c.want) << c.text;
}

}  // namespace locality_and_tense_test
}  // namespace
}  // namespace vantorel::temporal
