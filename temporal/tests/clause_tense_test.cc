// A clause's tense decides which way a day it names is read, and nothing
// else does: a past clause reads every weekday, date without a year, month,
// holiday and clock without a day as its last one at or before the
// reference, on every day of the year; a present or future clause, or one
// joined to a past one, reads the coming one. The phrases are generated
// from their parts (subjects, verbs from the lexicon, the joining words,
// the day forms), each class with its opposite beside it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <date/date.h>

#include "lexicon/english.h"
#include "temporal/datetime.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/fixture.h"

namespace vantorel::temporal {
namespace {
// Named apart: the test files are built together.
namespace clause_tense_test {

using date::days;
using date::local_days;
using tests::answer;

constexpr const char* kZone = "America/New_York";

FixedOffsetDateTime noon_of(local_days d) {
  auto reference = fixed_offset_datetime(kZone, format_date(LocalDateTime(d)) + "T12:00:00");
  EXPECT_TRUE(reference.has_value()) << format_date(LocalDateTime(d));
  return *reference;
}

std::string said_on(const std::string& text, local_days d) {
  return answer(resolve_temporal(text, noon_of(d), kZone, TemporalLanguage::Unknown));
}

const std::vector<std::pair<std::string, unsigned>>& weekdays() {
  static const std::vector<std::pair<std::string, unsigned>> names = {
      {"sunday", 0}, {"monday", 1}, {"tuesday", 2}, {"wednesday", 3}, {"thursday", 4}, {"friday", 5}, {"saturday", 6}};
  return names;
}

// A past weekday reads on every day of two years, one of them with 29
// February: its last one at or before the day said, with its clock.
TEST(ClauseTense, APastWeekdayReadsOnEveryDayOfTwoYears) {
  struct Part {
    std::string before, after, clock;
  };
  const std::vector<Part> parts = {
      {"i met her ", "", ""},
      {"we met on ", " at 3", " 15:00"},
      {"the package arrived on ", "", ""},
  };
  const local_days first = local_days(date::year(2027) / 1 / 1);
  int unread = 0, wrong = 0, checked = 0;
  for (int n = 0; n < 730; ++n) {
    const local_days today = first + days(n);
    for (const auto& [name, number] : weekdays()) {
      const local_days want = nl::weekday_on_or_after(today - days(6), number);
      for (const Part& p : parts) {
        const std::string text = p.before + name + p.after;
        const std::string got = said_on(text, today);
        const std::string expected = format_date(LocalDateTime(want)) + p.clock;
        ++checked;
        if (got == "unmatched") ++unread;
        if (got != expected) {
          ++wrong;
          ADD_FAILURE() << text << " said " << format_date(LocalDateTime(today)) << ": " << got << ", want "
                        << expected;
        }
      }
    }
  }
  std::printf("past weekday on 730 days: %d phrases, %d unread, %d wrong\n", checked, unread, wrong);
}

// Said Wednesday 2026-12-16 noon at New York.
std::string said(const std::string& text) { return said_on(text, local_days(date::year(2026) / 12 / 16)); }

struct Day {
  std::string text, coming, last;
};

// Day forms and their coming and last occurrences said Wednesday
// 2026-12-16 noon.
const std::vector<Day>& day_forms() {
  static const std::vector<Day> forms = {
      {"on friday", "2026-12-18", "2026-12-11"},
      {"monday", "2026-12-21", "2026-12-14"},
      {"on the 10th", "2027-01-10", "2026-12-10"},
      {"on december 3", "2027-12-03", "2026-12-03"},
      {"in march", "2027-03-01", "2026-03-01"},
      {"on christmas", "2026-12-25", "2025-12-25"},
      {"on thursday at 3", "2026-12-17 15:00", "2026-12-10 15:00"},
  };
  return forms;
}

// The verbs of the top 2,000 English words that WordNet gives a past and a
// third person of, each form as it is: a loop the rule's own tables were
// not made from.
std::vector<std::pair<std::string, std::string>> verbs_of_common_words() {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string text = tests::fixture("english_top2000_words.txt");
  for (std::string_view word : tests::rows(text)) {
    const auto w = lexicon::english_word(word);
    if (!w.is(lexicon::EnglishTag::kVerb) || w.is(lexicon::EnglishTag::kNoun | lexicon::EnglishTag::kAdjective)) {
      continue;
    }
    // Its past and its third person, by asking the table for the forms of
    // this verb (regular spellings; irregular ones are asked below).
    std::string base(word);
    for (const std::string& past : {base + "ed", base + "d"}) {
      const auto p = lexicon::english_word(past);
      if (!p.is(lexicon::EnglishTag::kPast) || p.lemma != base) continue;
      for (const std::string& third : {base + "s", base + "es"}) {
        const auto t = lexicon::english_word(third);
        if (t.is(lexicon::EnglishTag::kThirdPerson) && t.lemma == base) out.emplace_back(past, third);
      }
    }
  }
  return out;
}

// Checks what a phrase said on Wednesday 2026-12-16 noon answers, counting
// the phrases and the wrong ones.
struct Expect {
  int checked = 0, wrong = 0;
  void operator()(const std::string& text, const std::string& want) {
    ++checked;
    const std::string got = said(text);
    if (got != want) {
      ++wrong;
      ADD_FAILURE() << text << ": " << got << ", want " << want;
    }
  }
};

// With irregular pasts from WordNet's exception list, and their presents.
std::vector<std::pair<std::string, std::string>> common_verbs() {
  auto verbs = verbs_of_common_words();
  for (auto [past, third] : std::vector<std::pair<std::string, std::string>>{{"went", "goes"},
                                                                             {"met", "meets"},
                                                                             {"sent", "sends"},
                                                                             {"left", "leaves"},
                                                                             {"came", "comes"},
                                                                             {"took", "takes"},
                                                                             {"sank", "sinks"},
                                                                             {"hit", "hits"},
                                                                             {"brought", "brings"}}) {
    verbs.emplace_back(past, third);
  }
  return verbs;
}

// A clause whose own verb is past reads the last day; the same clause in
// the present reads the coming one. Verbs from the common words, regular
// and irregular, after a pronoun and after a noun with its determiner.
TEST(ClauseTense, APastVerbReadsTheLastDayAndAPresentOneTheComing) {
  const auto verbs = common_verbs();
  ASSERT_GE(verbs.size(), 25u);
  Expect expect;
  for (const auto& [past, third] : verbs) {
    for (const Day& d : day_forms()) {
      expect("she " + past + " it " + d.text, d.last);
      expect("the team " + past + " it " + d.text, d.last);
      // The opposite: the same verb in the present.
      expect("she " + third + " it " + d.text, d.coming);
      expect("the team " + third + " it " + d.text, d.coming);
      // "it" after its verb is the object, whatever follows it: a particle
      // is no verb of its own.
      expect("she " + past + " it back " + d.text, d.last);
      expect("she " + third + " it back " + d.text, d.coming);
    }
  }
  // A verb after a modal with "it" and a particle ("i'll drop it round on
  // thursday"); the same verb told of the past beside it. (Not "put" or
  // "set": they arrange the time they name in any tense.)
  for (const char* modal : {"i'll", "she'll", "we will", "they're going to"}) {
    for (auto [base, past] : std::vector<std::pair<std::string, std::string>>{
             {"drop", "dropped"}, {"take", "took"}, {"bring", "brought"}, {"send", "sent"}, {"hand", "handed"}}) {
      for (const char* particle : {"round", "back", "over", "in"}) {
        for (const Day& d : day_forms()) {
          expect(std::string(modal) + " " + base + " it " + particle + " " + d.text, d.coming);
          expect("she " + past + " it " + particle + " " + d.text, d.last);
        }
      }
    }
  }
  std::printf("past and present verbs: %d phrases, %d wrong\n", expect.checked, expect.wrong);
}

// The past of one clause never reaches another: a clause joined by "and",
// "but" or "because" with a third-person present keeps the coming day, and
// a sentence with a past verb before or after leaves a sentence with no
// verb of its own ("dinner on christmas.") as it is.
TEST(ClauseTense, APastClauseReachesNoOtherClauseNorSentence) {
  const std::vector<std::string> pasts = {"i ordered it", "we booked nothing", "she called me", "the shop closed early",
                                          "we had a blast"};
  const std::vector<std::string> presents = {"it arrives", "the store opens", "the bus leaves", "she starts"};
  int checked = 0;
  for (const std::string& past : pasts) {
    for (const char* join : {" and ", " but ", " because "}) {
      for (const std::string& present : presents) {
        for (const Day& d : day_forms()) {
          const std::string text = past + join + present + " " + d.text;
          EXPECT_EQ(said(text), d.coming) << text;
          ++checked;
        }
      }
    }
    // Sentences before and after: a holiday, a date or a name takes no
    // sentence end with it.
    for (const std::string& alone : {std::string("dinner on christmas"), std::string("party on the 21st"),
                                     std::string("lunch with john on friday")}) {
      const std::string want = alone.find("christmas") != std::string::npos ? "2026-12-25"
                               : alone.find("21st") != std::string::npos    ? "2026-12-21"
                                                                            : "2026-12-18";
      // (A year said in the next sentence is no year of this one's day; "early
      // last year" would be the longer time.)
      std::vector<std::string> texts = {alone + ". " + past + ".", past + ". " + alone + "."};
      if (!past.ends_with("early")) texts.push_back(alone + ". " + past + " last year.");
      for (const std::string& text : texts) {
        EXPECT_EQ(said(text), want) << text;
        ++checked;
      }
    }
  }
  std::printf("clauses and sentences beside a past: %d phrases\n", checked);
}

// A participle after its noun is no finite verb: the clause's main verb
// decides ("will be considered": the coming day); the same participle as
// the clause's own verb is past.
TEST(ClauseTense, AParticipleAfterItsNounLeavesTheMainVerbToDecide) {
  const std::vector<std::string> nouns = {"submissions", "parcels", "claims", "forms", "entries"};
  const std::vector<std::string> participles = {"received", "returned", "filed", "sent", "submitted"};
  const std::vector<std::string> mains = {"will be considered", "are refunded in full", "will be paid first",
                                          "get priority"};
  int checked = 0;
  for (const std::string& noun : nouns) {
    for (const std::string& participle : participles) {
      for (const Day& d : day_forms()) {
        if (d.text.starts_with("in ") || d.text.find(" at ") != std::string::npos) continue;
        const std::string by = "by " + d.text.substr(d.text.starts_with("on ") ? 3 : 0);
        for (const std::string& main : mains) {
          // "the 10th get": a count of things, which the grammar leaves.
          if (main == "get priority" && d.text == "on the 10th") continue;
          const std::string text = noun + " " + participle + " " + by + " " + main;
          EXPECT_EQ(said(text), d.coming) << text;
          ++checked;
        }
        // The opposite: the participle is the clause's verb.
        const std::string text = "the " + noun + " were " + participle + " " + d.text;
        EXPECT_EQ(said(text), d.last) << text;
        ++checked;
      }
    }
  }
  std::printf("participles after their nouns: %d phrases\n", checked);
}

// The clause's verb decides wherever it stands: after the time, after a
// subject that could be read as a verb ("police", "officers"), or as a past
// form with its object, which no participle describing a noun has (a study
// released on friday said ...: "said" is the verb, "is" its report's). A
// perfect after a modal tells of the past, one still to come does not;
// "have got" is how things stand; what was got on a day was got then.
TEST(ClauseTense, TheVerbDecidesAfterItsTimeWithItsObjectAndAfterAModal) {
  const auto verbs = common_verbs();
  ASSERT_GE(verbs.size(), 25u);
  Expect expect;
  for (const auto& [past, third] : verbs) {
    for (const Day& d : day_forms()) {
      // (A holiday or "the 10th" before a verb is read otherwise today.)
      const bool before_verb =
          d.text.find("christmas") == std::string::npos && d.text.find("10th") == std::string::npos;
      for (const char* subject : {"officers", "police", "the board", "two firms"}) {
        if (!before_verb) break;
        expect(std::string(subject) + " " + d.text + " " + past + " the deal", d.last);
        // The opposite: the same verb in the present.
        if (std::string_view(subject) == "the board")
          expect("the board " + d.text + " " + third + " the deal", d.coming);
      }
      if (before_verb) expect("a study " + past + " " + d.text + " said the haze is spreading", d.last);
      expect("a study " + past + " " + d.text + " will be discussed", d.coming);
      for (const char* modal : {"must", "should", "could", "might", "would"}) {
        expect("she " + std::string(modal) + " have " + past + " it " + d.text, d.last);
      }
      expect("she will have " + past + " it " + d.text, d.coming);
    }
  }
  // A verb that is its own past ("burst", "hurt") after a subject that is no
  // he, she or it: its present would be "bursts".
  for (auto [own, third] : std::vector<std::pair<std::string, std::string>>{
           {"burst", "bursts"}, {"hurt", "hurts"}, {"spread", "spreads"}, {"hit", "hits"}, {"cut", "cuts"}}) {
    for (const Day& d : day_forms()) {
      for (const char* subject : {"the pipe", "my knee", "the news", "our tyre"}) {
        expect(std::string(subject) + " " + own + " " + d.text, d.last);
        expect(std::string(subject) + " " + third + " " + d.text, d.coming);
      }
      expect("i " + own + " my back " + d.text, d.last);
    }
  }
  for (const Day& d : day_forms()) {
    for (const char* thing : {"it", "boston", "the kids"}) {
      expect("we've got " + std::string(thing) + " covered " + d.text, d.coming);
    }
    expect("we've got a meeting " + d.text, d.coming);
    if (d.text.starts_with("on ") || d.text.starts_with("in ")) {
      for (const char* thing : {"the results", "a parcel", "the call"}) {
        expect("we got " + std::string(thing) + " " + d.text, d.last);
      }
    }
  }
  std::printf("verbs after their time, with their object, after a modal: %d phrases, %d wrong\n", expect.checked,
              expect.wrong);
}

// A weekday's short form before a month and its day is that date's, no
// verb ("Your trip: Sat Jan 30, dep 8:10 AM": "sat" is no past); the verb
// "sat" still tells of the past.
TEST(ClauseTense, AWeekdaysShortFormBeforeAMonthAndDayIsNoVerb) {
  static constexpr const char* kShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int checked = 0;
  for (int n = 10; n < 375; n += 9) {
    const local_days d = local_days(date::year(2026) / 12 / 16) + days(n);
    const date::year_month_day ymd(d);
    const std::string written = std::string(kShort[date::weekday(d).c_encoding()]) + " " +
                                kMonth[static_cast<unsigned>(ymd.month()) - 1] + " " +
                                std::to_string(static_cast<unsigned>(ymd.day()));
    for (const std::string& text : {"Your trip: " + written + ", dep 8:10 AM", written + ", 8:10 AM"}) {
      EXPECT_EQ(said(text), format_date(LocalDateTime(d)) + " 08:10") << text;
      ++checked;
    }
  }
  EXPECT_EQ(said("we sat on the bench on friday"), "2026-12-11");
  std::printf("weekday short forms before a month and day: %d phrases\n", checked);
}

// Chinese: 了, 已经, 刚 and 是…的 tell of their clause's past, 要, 会, 将,
// 打算, 准备 of its future; 了 inside a word (了解, 为了) is no marker. Said Wednesday 2026-12-16 noon at Shanghai.
TEST(ClauseTense, ChineseMarkersTellTheirClausesTense) {
  auto said_zh = [](const std::string& text) {
    auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T12:00:00");
    return answer(resolve_temporal(text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown));
  };
  struct ZhDay {
    std::string text, coming, last;
  };
  const std::vector<ZhDay> zh_days = {{"周二", "2026-12-22", "2026-12-15"},
                                      {"12月11号", "2027-12-11", "2026-12-11"},
                                      {"中秋节", "2027-09-15", "2026-09-25"}};
  const std::vector<std::pair<std::string, std::string>> past = {
      {"我", "已经寄了"}, {"我", "就寄了"}, {"我是", "到的"}, {"她", "刚到"}, {"他", "已经走了"}};
  const std::vector<std::pair<std::string, std::string>> coming = {
      {"我", "要寄"}, {"他", "会来"}, {"我们", "打算去"}, {"我们", "准备出发"}, {"会议", "将举行"}};
  const std::vector<std::pair<std::string, std::string>> plain = {{"我想", "了解一下"}, {"为了", "开会"}};
  int checked = 0;
  for (const ZhDay& d : zh_days) {
    for (const auto& [before, after] : past) {
      const std::string text = before + d.text + after;
      EXPECT_EQ(said_zh(text), d.last) << text;
      ++checked;
    }
    for (const auto& lists : {coming, plain}) {
      for (const auto& [before, after] : lists) {
        const std::string text = before + d.text + after;
        EXPECT_EQ(said_zh(text), d.coming) << text;
        ++checked;
      }
    }
  }
  // A past marker of another clause does not reach it.
  EXPECT_EQ(said_zh("我已经寄了，周二到"), "2026-12-22");
  std::printf("chinese markers: %d phrases\n", checked + 1);
}

// Chinese past marks the segmentation hides or that stand apart from the
// verb: 过 or 了 joined to its verb in one dictionary word (看过, 吃过饭),
// 是…的 with the object after 的, 没 before a verb, and 那天 after a day when
// the clause tells what happened then. Each is said of days whose coming
// one is nearer than their last (but the holiday), so a perfective left to
// choose the nearer would read the coming one; beside them the same days
// said as a plan, and a perfective alone, which reads the nearer.
// Said Wednesday 2026-12-16 noon at Shanghai.
TEST(ClauseTense, ChinesePastMarksJoinedOrApartFromTheVerb) {
  auto said_zh = [](const std::string& text) {
    auto reference = fixed_offset_datetime("Asia/Shanghai", "2026-12-16T12:00:00");
    return answer(resolve_temporal(text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown));
  };
  struct ZhDay {
    std::string text, coming, last, nearer;
  };
  const std::vector<ZhDay> zh_days = {{"周五", "2026-12-18", "2026-12-11", "2026-12-18"},
                                      {"12月18号", "2026-12-18", "2025-12-18", "2026-12-18"},
                                      {"中秋节", "2027-09-15", "2026-09-25", "2026-09-25"}};
  // Subject, day, then what follows it.
  const std::vector<std::pair<std::string, std::string>> past = {
      {"我", "看过了"},     {"我们", "去过那家店"}, {"他", "见过她"},         {"我们", "吃过饭"},
      {"我是", "到的上海"}, {"他是", "买的票"},     {"我", "没去"},           {"", "那天我们刚好在杭州"},
      {"", "那天他没来"},   {"", "那天下雨了"},     {"", "那天我们吃了火锅"}, {"", "开会说的那个方案"}};
  const std::vector<std::pair<std::string, std::string>> coming = {
      {"我们", "去看"}, {"", "要看的"},     {"", "那天见"},     {"", "那天我们见面吧"}, {"", "那天我们去滑雪"},
      {"这是", "的会"}, {"我是", "要到的"}, {"", "那天再说吧"}, {"", "还没到"},         {"", "那天会下雨"},
      {"我", "没安排"}, {"", "不要错过"},   {"", "别超过三天"}, {"刚才他说", "来"}};
  const std::vector<std::pair<std::string, std::string>> nearer = {
      {"", "下雨了"}, {"我们", "到了"}, {"", "那天我们就放假了"}};
  int checked = 0;
  for (const ZhDay& d : zh_days) {
    for (const auto& [lists, want] :
         {std::pair{&past, d.last}, std::pair{&coming, d.coming}, std::pair{&nearer, d.nearer}}) {
      for (const auto& [before, after] : *lists) {
        const std::string text = before + d.text + after;
        EXPECT_EQ(said_zh(text), want) << text;
        ++checked;
      }
    }
  }
  // A past weekday so said reads on every day of two years, one of them
  // with 29 February: its last one at or before the day said (each day one
  // of the forms in turn, to keep the loop short).
  const std::pair<std::string, unsigned> kZhWeekdays[] = {{"周日", 0}, {"周一", 1}, {"周二", 2}, {"周三", 3},
                                                          {"周四", 4}, {"周五", 5}, {"周六", 6}};
  const std::pair<std::string, std::string> kEveryDay[] = {{"我", "看过了"}, {"", "那天他没来"}, {"他是", "买的票"}};
  const local_days first = local_days(date::year(2027) / 1 / 1);
  int wrong = 0;
  for (int n = 0; n < 730; ++n) {
    const local_days today = first + days(n);
    const auto reference = fixed_offset_datetime("Asia/Shanghai", format_date(LocalDateTime(today)) + "T12:00:00");
    ASSERT_TRUE(reference.has_value());
    const auto& [before, after] = kEveryDay[static_cast<std::size_t>(n) % std::size(kEveryDay)];
    for (const auto& [name, number] : kZhWeekdays) {
      const std::string want = format_date(LocalDateTime(nl::weekday_on_or_after(today - days(6), number)));
      const std::string text = before + name + after;
      const std::string got = answer(resolve_temporal(text, *reference, "Asia/Shanghai", TemporalLanguage::Unknown));
      ++checked;
      if (got != want && ++wrong <= 20) {
        ADD_FAILURE() << text << " said " << format_date(LocalDateTime(today)) << ": " << got << ", want " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  std::printf("chinese past marks: %d phrases\n", checked);
}

}  // namespace clause_tense_test
}  // namespace
}  // namespace vantorel::temporal
