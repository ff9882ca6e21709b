// What a text names is no time: a name a naming word gives, a work's title
// in its marks, a street named by a day word. Each class a loop made of its
// parts, with the same words said as a time beside it, and a time said
// after the name still read. Said Wednesday 2026-12-16 10:00, English at
// America/New_York, Chinese at Asia/Shanghai.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/tests/fixture.h"
#include "temporal/tests/tally.h"

namespace vantorel::temporal {
namespace {

using tests::LoopTally;

constexpr const char* kNewYork = "America/New_York";

// A day word as a name's first words, the same day said as a time, and
// what that time names.
struct DayWord {
  const char* name;
  const char* said;
  const char* answer;
};
constexpr DayWord kDayWords[] = {
    {"friday", "on friday", "2026-12-18"},          {"saturday night", "on saturday night", "2026-12-19 18:00"},
    {"the sunday club", "on sunday", "2026-12-20"}, {"may", "in may", "2027-05-01"},
    {"summer", "in summer", "2027-06-01"},          {"christmas", "on christmas", "2026-12-25"},
    {"The Monday Club", "on Monday", "2026-12-21"},
};

// What follows the name: nothing, a clock of its own clause, a day of
// another sentence.
struct After {
  const char* text;
  const char* answer;  // nullptr: the name's day said as a time is the answer
};
constexpr After kAfter[] = {
    {"", "unmatched"},
    {" is on at 8pm", "2026-12-16 20:00"},
    {". see you there tomorrow", "2026-12-17"},
};

TEST(Names, WhatANamingWordIntroducesIsNoTime) {
  LoopTally loop("names a naming word gives");
  // A work after any article, a group or a place after "a", and any noun
  // after a form of be.
  for (const char* thing : {"a film", "the movie", "a song", "a band", "a restaurant", "a pub", "the show"}) {
    for (const char* naming : {"called", "named", "known as"}) {
      for (const DayWord& day : kDayWords) {
        for (const After& after : kAfter) {
          loop.expect(std::string("we love ") + thing + " " + naming + " " + day.name + after.text, after.answer,
                      kNewYork);
        }
        // The same sentence without the naming word: the day is said.
        loop.expect(std::string("we're going to ") + thing + " " + day.said, day.answer, kNewYork);
      }
    }
  }
  for (const char* be : {"it's called", "the band is named", "the album was titled", "the book is entitled"}) {
    for (const DayWord& day : kDayWords) loop.expect(std::string(be) + " " + day.name, "unmatched", kNewYork);
  }
  // The name ends at its first words: the day after a person's name is
  // the sentence's.
  loop.expect("i met a guy named john friday at 3", "2026-12-11 15:00", kNewYork);
  // "Called" of a call: after the person or the group that calls, or
  // before what is no name.
  for (const char* call : {"she called friday", "the doctor called friday", "the restaurant called friday to confirm",
                           "mom called on friday", "i was called friday"}) {
    loop.expect(call, "2026-12-11", kNewYork);
  }
  // The naming word of a name tells no past: the clause's verb does, and
  // says that a group said with "the" is named, not calling.
  loop.expect("the club called tuesday meets at 7pm on thursday", "2026-12-17 19:00", kNewYork);
  loop.expect("a club called tuesday met at 7pm on thursday", "2026-12-10 19:00", kNewYork);
  loop.expect("a film called Freaky Friday tonight", "2026-12-16 18:00", kNewYork);
}

// Checked against what the rule was not made from: every tenth first name
// of two public lists after a naming word, a day after it. The name ends
// at the person's name; the day is read.
TEST(Names, APersonsNameEndsWhereTheDayIsSaid) {
  int checked = 0, read = 0;
  for (const char* file : {"first_names/female.txt", "first_names/male.txt"}) {
    const std::string text = tests::fixture(file);
    std::size_t n = 0;
    for (std::string_view name : tests::rows(text)) {
      if (n++ % 10 != 0) continue;
      std::string lower(name);
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      auto reference = fixed_offset_datetime(kNewYork, "2026-12-16T10:00:00");
      ASSERT_TRUE(reference.has_value());
      for (const std::string& phrase : {"we know a guy named " + lower + " friday at 3",
                                        "there's a girl called " + std::string(name) + " and she comes friday at 3"}) {
        ++checked;
        auto r = resolve_temporal(phrase, *reference, kNewYork, TemporalLanguage::Unknown);
        if (tests::answer(r) == "2026-12-18 15:00") {
          ++read;
        } else if (checked - read <= 20) {
          ADD_FAILURE() << "\"" << phrase << "\": got " << tests::answer(r);
        }
      }
    }
  }
  std::printf("first names after a naming word: %d of %d read the day\n", read, checked);
  EXPECT_GT(checked, 200);
}

TEST(Names, WhatStandsInsideAWorksTitleMarksIsNoTime) {
  LoopTally loop("titles in their marks", "Asia/Shanghai");
  // English: after a work, a verb of watching, reading or singing, or a
  // naming word, in any marks; a time outside them is read.
  for (const char* cue : {"we watched", "have you read", "i love the song", "a poem titled", "she sang"}) {
    for (const char* title : {"Friday Night Lights", "Freaky Friday", "Monday Monday", "The Sunday Philosophy Club",
                              "September", "tomorrow"}) {
      for (const auto& [open, close] : {std::pair{"\"", "\""}, std::pair{"“", "”"}, std::pair{"‘", "’"}}) {
        const std::string phrase = std::string(cue) + " " + open + title + close;
        loop.expect(phrase, "unmatched", kNewYork);
        loop.expect(phrase + ". call me tomorrow at 3pm", "2026-12-17 15:00", kNewYork);
      }
    }
  }
  // The opposites: marks around what is said, and around a time alone.
  loop.expect("\"see you friday\", she said", "2026-12-18", kNewYork);
  loop.expect("\"Oh, it's Tuesday night, who else is gonna be there?\"", "2026-12-22 18:00", kNewYork);
  loop.expect("meet on \"friday\"", "2026-12-18", kNewYork);
  loop.expect("“Tomorrow” she said", "2026-12-17", kNewYork);
  loop.expect("\"Saturday Night\" it is", "2026-12-19 18:00", kNewYork);
  // Title case alone says no work: a subject line, a slogan.
  loop.expect("re: \"Team Lunch Friday\"", "2026-12-18", kNewYork);
  loop.expect("click \"Sale Ends Friday\" below", "2026-12-18", kNewYork);
  // Chinese: title marks always; quote marks after a work, a naming word
  // or a verb of reading, watching, listening or singing.
  for (const char* title : {"星期天的故事", "五月", "明天会更好", "春天里", "周末"}) {
    for (const auto& [open, close] : {std::pair{"《", "》"}, std::pair{"〈", "〉"}}) {
      const std::string marked = std::string(open) + title + close;
      loop.expect("我看了" + marked, "unmatched");
      loop.expect("一本题为" + marked + "的书", "unmatched");
      loop.expect(marked + "明天下午三点播出", "2026-12-17 15:00");
    }
    for (const char* cue : {"这首歌叫", "看", "聽", "電影"}) {
      loop.expect(std::string(cue) + "「" + title + "」", "unmatched");
      loop.expect(std::string(cue) + "『" + title + "』，周六下午三点见", "2026-12-19 15:00");
    }
  }
  // The opposites: quote marks around what is said.
  loop.expect("他说「明天见」", "2026-12-17");
  loop.expect("「明天」見", "2026-12-17");
  loop.expect("『周六下午三点』开会", "2026-12-19 15:00");
}

TEST(Names, ChineseNamingWordsNameWhatFollows) {
  LoopTally loop("Chinese names a naming word gives");
  for (const char* thing : {"那家店", "有首歌", "这部电影", "一家餐厅", "这个乐队"}) {
    for (const char* naming : {"叫", "叫做", "名叫", "名为", "名為", "称为", "稱為"}) {
      for (const char* day : {"星期天", "周末", "五月", "春天", "国庆"}) {
        const std::string phrase = std::string(thing) + naming + day;
        loop.expect(phrase, "unmatched");
        loop.expect(phrase + "，周六下午三点见", "2026-12-19 15:00");
      }
    }
  }
  // The opposites: 叫 of asking or ordering after a person, and the day
  // said without a naming word.
  loop.expect("妈妈叫我周六回家", "2026-12-19");
  loop.expect("我叫他明天来", "2026-12-17");
  loop.expect("那家店星期天开门", "2026-12-20");
  loop.expect("那部片叫星期天，周六下午三点上映", "2026-12-19 15:00");
  // A naming word that ends the text names nothing.
  loop.expect("周六去那家店叫", "2026-12-19");
  loop.expect("周六见那首歌的名", "2026-12-19");
}

TEST(Names, ADayWordThatBeginsAStreetsNameIsNoTime) {
  LoopTally loop("streets named by a day word");
  for (const char* day : {"may", "june", "march", "spring", "summer", "winter", "May", "Spring"}) {
    for (const char* street : {"st", "rd", "ave", "blvd", "street", "road", "lane", "terrace", "crescent", "Street"}) {
      const std::string name = std::string(day) + " " + street;
      for (const After& after : {After{"", "unmatched"}, After{" at 5pm", "2026-12-16 17:00"},
                                 After{", see you tomorrow at 3pm", "2026-12-17 15:00"}}) {
        loop.expect("she lives at 12 " + name + after.text, after.answer, kNewYork);
        loop.expect("meet me on " + name + after.text, after.answer, kNewYork);
      }
    }
  }
  // A weekday's street, and a street of a word of another use, with the
  // address said.
  for (const char* address : {"meet at the sunday st entrance", "12 Friday St", "we live at 4 spring drive",
                              "Sunday Drive is closed", "the office on Summer Place"}) {
    loop.expect(address, "unmatched", kNewYork);
  }
  // The opposites: the same words with no street, a saint, a weekday
  // alone before a designator, a designator of another use.
  loop.expect("may 12", "2027-05-12", kNewYork);
  loop.expect("12 may", "2027-05-12", kNewYork);
  loop.expect("meet me in spring", "2027-03-01", kNewYork);
  loop.expect("st patrick's day", "2027-03-17", kNewYork);
  loop.expect("friday st", "2026-12-18", kNewYork);
  loop.expect("friday dr appt", "2026-12-18", kNewYork);
  loop.expect("a summer road trip", "2027-06-01", kNewYork);
  loop.expect("we may walk friday", "2026-12-18", kNewYork);
  loop.expect("a spring street party", "2027-03-01", kNewYork);
}

}  // namespace
}  // namespace vantorel::temporal
