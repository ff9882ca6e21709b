// A weekday's short form that is a word of its sentence stays that word,
// opening the sentence or not: "we'd" written "wed", "sat" the verb, the
// sun, "mon" in French; beside each, the same short form where it is the
// day. The reference is Wednesday 2026-12-16 10:00 at America/New_York.

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/tally.h"

namespace vantorel::temporal {
namespace {

using tests::answer;

TEST(ShortForms, AShortFormUsedAsAWordIsNoDayAndTheSameFormAsADayIs) {
  auto reference = fixed_offset_datetime("America/New_York", "2026-12-16T10:00:00");
  ASSERT_TRUE(reference.has_value());
  tests::Tally tally;
  auto expect = [&](const std::string& phrase, const std::string& want) {
    tally.check(phrase, resolve_temporal(phrase, *reference, "America/New_York", TemporalLanguage::Unknown), want);
  };
  struct Form {
    const char* word;
    const char* day;                   // the date it names as a day
    std::vector<const char*> as_word;  // what follows it as a word of the sentence
    // The day of a clock in the word's own clause: a past verb's ("sat in
    // the car at 5pm") is yesterday's 17:00.
    const char* word_day = "2026-12-16";
  };
  const Form kForms[] = {
      {"wed", "2026-12-23", {"love to come", "be happy to join", "rather meet", "like to stop by", "need a room"}},
      {"sat",
       "2026-12-19",
       {"in the car", "down with them", "on the porch", "next to her", "there waiting"},
       "2026-12-15"},
      {"sun", "2026-12-20", {"is out", "is brutal", "is shining", "rises", "comes out"}},
      {"mon", "2026-12-21", {"ami", "amour", "dieu"}},
  };
  // {w} the short form, {r} what follows it; each with a clock, which is
  // all the time the phrase says.
  constexpr const char* kAsWord[] = {"{w} {r} at 5pm", "{w} {r}, see you at 5pm", "ok {w} {r} at 5pm",
                                     "{W} {r} at 5pm"};
  constexpr const char* kAsDay[] = {"{w} at 5pm", "{w} 5pm", "see you {w} at 5pm", "{W} at 5pm works"};
  auto fill = [](std::string pattern, std::string_view word, std::string_view rest) {
    std::string upper(word);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    using Key = std::pair<std::string_view, std::string_view>;
    for (const auto& [key, value] : std::initializer_list<Key>{{"{w}", word}, {"{W}", upper}, {"{r}", rest}}) {
      if (auto at = pattern.find(key); at != std::string::npos) pattern.replace(at, key.size(), value);
    }
    return pattern;
  };
  for (const Form& form : kForms) {
    for (const char* rest : form.as_word) {
      for (const char* p : kAsWord) {
        // ", see you at 5pm" is another clause: today's.
        const bool own_clause = std::string_view(p).find(',') == std::string_view::npos;
        expect(fill(p, form.word, rest), std::string(own_clause ? form.word_day : "2026-12-16") + " 17:00");
      }
    }
    for (const char* p : kAsDay) expect(fill(p, form.word, ""), std::string(form.day) + " 17:00");
  }
  std::printf("short forms: %d phrases, %d wrong\n", tally.checked, tally.wrong);
  EXPECT_EQ(tally.wrong, 0);
}

}  // namespace
}  // namespace vantorel::temporal
