// Numbers that count or rank something are no date: ordinals of everyday
// things, each beside the same ordinal with what makes it a date. The
// things are everyday nouns the rules hold no list of. The reference is
// Wednesday 2026-12-16 10:00 at America/New_York.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"

namespace vantorel::temporal {
namespace {

using tests::answer;

TemporalResolution resolve_at_new_york(const std::string& text) {
  auto reference = fixed_offset_datetime("America/New_York", "2026-12-16T10:00:00");
  EXPECT_TRUE(reference.has_value());
  return resolve_temporal(text, *reference, "America/New_York", TemporalLanguage::Unknown);
}

std::string fill(std::string_view pattern, std::string_view a, std::string_view b = "") {
  std::string out(pattern);
  if (auto at = out.find("{1}"); at != std::string::npos) out.replace(at, 3, a);
  if (auto at = out.find("{2}"); at != std::string::npos) out.replace(at, 3, b);
  return out;
}

TEST(Numbers, AnOrdinalOfAThingIsNoDayAndTheSameOrdinalWithADateWordIs) {
  struct Ordinal {
    const char* text;
    const char* day;  // the day it names when it is one
  };
  constexpr Ordinal kOrdinals[] = {
      {"first", "2027-01-01"}, {"1st", "2027-01-01"},  {"second", "2027-01-02"}, {"2nd", "2027-01-02"},
      {"third", "2027-01-03"}, {"3rd", "2027-01-03"},  {"fifth", "2027-01-05"},  {"8th", "2027-01-08"},
      {"eighth", "2027-01-08"}, {"12th", "2027-01-12"}, {"21st", "2026-12-21"},  {"23rd", "2026-12-23"},
      {"thirtieth", "2026-12-30"},
  };
  constexpr const char* kThings[] = {"floor",  "place", "time",  "century", "grade",   "amendment", "cup",
                                     "round",  "try",   "draft", "edition", "chapter", "inning",    "pick",
                                     "season", "album", "child", "row",     "lap",     "goal",      "attempt"};
  // {1} the ordinal, {2} the thing.
  constexpr const char* kNoDay[] = {
      "it was the {1} {2}",
      "the {1} {2} was the best",
      "she got the {1} {2} right",
  };
  constexpr const char* kClockOnly[] = {
      "meet me on the {1} {2} at 3pm",
      "we're on the {1} {2}, come at 3pm",
  };
  int checked = 0, wrong = 0;
  auto expect = [&](const std::string& phrase, const std::string& want) {
    const TemporalResolution r = resolve_at_new_york(phrase);
    ++checked;
    if (answer(r) != want && ++wrong <= 40) {
      ADD_FAILURE() << "\"" << phrase << "\": want " << want << ", got " << answer(r) << " from \""
                    << r.matched_expression.value_or("") << "\"";
    }
  };
  for (const Ordinal& o : kOrdinals) {
    for (const char* thing : kThings) {
      for (const char* p : kNoDay) expect(fill(p, o.text, thing), "unmatched");
      for (const char* p : kClockOnly) expect(fill(p, o.text, thing), "2026-12-16 15:00");
    }
    // The opposites: a date word, a weekday or a clock beside it, or alone.
    const std::string day = o.day;
    for (const char* p : {"on the {1}", "due the {1}", "by the {1}", "until the {1}", "the {1}", "the {1}?"}) {
      expect(fill(p, o.text), day);
    }
    for (const char* p : {"the {1} at 3pm", "on the {1} at 3pm", "see you the {1} at 3pm"}) {
      expect(fill(p, o.text), day + " 15:00");
    }
  }
  std::printf("ordinals: %d phrases, %d wrong\n", checked, wrong);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vantorel::temporal
