// Names are no days: every first name of two public lists
// (fixtures/first_names/, names nobody took the parser's rules from) in the
// places a name stands in chat, beside a clock, never reads as a weekday or
// as tomorrow; the clock the phrase says is all its time. Beside each, the
// same phrase with a day said as well, which must keep that day. Names the
// grammar itself reads as a day, month or holiday ("April", "Tuesday",
// "Easter") are left out: they are dates as much as names. The reference is
// Wednesday 2026-12-16 10:00 at America/New_York.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/datetime.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/fixture.h"
#include "testing/proc.h"

namespace vantorel::temporal {
namespace {

using tests::answer;

// Whether the grammar reads `word` alone as one of its own words.
bool grammar_word(const std::string& word) {
  const std::string folded = nl::sentence::fold(word, ParserLocale::kEnglish);
  const std::vector<nl::sentence::Token> list = nl::sentence::tokenize(folded, word);
  const nl::sentence::Tokens tokens(list);
  if (tokens.size() != 1) return true;
  for (const auto& [name, day] : nl::english::kMisspeltWeekdays) {
    if (tokens[0].text == name) return true;
  }
  return nl::english::english_word_class(tokens, 0) != nl::WordClass::kOther;
}

// Names some phrase still reads wrong, by why.
const std::set<std::string_view> kNamesNotYetRead = {
    // A month's name without "coffee with" marking it a name.
    "may",
    // Read as an era beside the clock.
    "ad",
};

std::string with_name(std::string_view pattern, const std::string& name) {
  std::string out(pattern);
  out.replace(out.find("{}"), 2, name);
  return out;
}

TEST(FirstNames, ANameBesideAClockIsNoDayAndADaySaidBesideItKeepsItsDay) {
  auto reference = fixed_offset_datetime("America/New_York", "2026-12-16T10:00:00");
  ASSERT_TRUE(reference.has_value());
  auto resolve = [&](const std::string& text) {
    return resolve_temporal(text, *reference, "America/New_York", TemporalLanguage::Unknown);
  };
  struct Pattern {
    const char* text;
    const char* want;
  };
  // Each {} is the name in lower case, as chat writes it (the parser folds
  // case, so the list's own spelling reads the same).
  constexpr Pattern kPatterns[] = {
      {"call with {} at 3pm", "2026-12-16 15:00"},
      {"meeting w/ {} at 4pm", "2026-12-16 16:00"},
      {"call {} at 2pm", "2026-12-16 14:00"},
      {"coffee with {} 4pm?", "2026-12-16 16:00"},
      {"coffee w {} 11am", "2026-12-16 11:00"},
      // The opposites: a day said as well keeps it, before or after the name.
      {"lunch with {} friday at 1pm", "2026-12-18 13:00"},
      {"monday call with {} at 3pm", "2026-12-21 15:00"},
  };
  // Under a sanitizer an even sample of the names.
  const std::size_t stride = testing::kRunsAtNativeSpeed ? 1 : 16;
  std::size_t index = 0;
  int checked = 0, left_out = 0, wrong = 0;
  std::set<std::string, std::less<>> seen;
  for (const char* file : {"first_names/female.txt", "first_names/male.txt"}) {
    const std::string text = tests::fixture(file);
    for (std::string_view row : tests::rows(text)) {
      if (index++ % stride != 0) continue;
      std::string lower(row);
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (grammar_word(lower)) {
        ++left_out;
        continue;
      }
      const bool not_yet = kNamesNotYetRead.contains(lower);
      int name_wrong = 0;
      for (const Pattern& p : kPatterns) {
        const std::string phrase = with_name(p.text, lower);
        const TemporalResolution r = resolve(phrase);
        ++checked;
        if (answer(r) == p.want) continue;
        ++name_wrong;
        if (!not_yet && ++wrong <= 40) {
          ADD_FAILURE() << "\"" << phrase << "\": want " << p.want << ", got " << answer(r) << " from \""
                        << r.matched_expression.value_or("") << "\"";
        }
      }
      if (not_yet) {
        seen.insert(lower);
        EXPECT_GT(name_wrong, 0) << lower << " is now read right in every phrase: take it off the list";
      }
    }
  }
  std::printf("first names: %d phrases, %d wrong; %d names the grammar reads left out, %zu not read yet\n", checked,
              wrong, left_out, seen.size());
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(checked * static_cast<int>(stride), 40000);
  if (stride == 1) {
    EXPECT_EQ(seen.size(), kNamesNotYetRead.size());
  }
}

}  // namespace
}  // namespace vantorel::temporal
