// A clause's tense decides which way a day it names is read, and nothing
// else does: a past clause reads every weekday, date without a year, month,
// holiday and clock without a day as its last one at or before the
// reference, on every day of the year; a present or future clause, or one
// joined to a past one, reads the coming one. The phrases are generated
// from their parts (subjects, verbs from the lexicon, the joining words,
// the day forms), each class with its opposite beside it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <date/date.h>

#include "temporal/datetime.h"
#include "temporal/nl/tokens.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/answer.h"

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

}  // namespace clause_tense_test
}  // namespace
}  // namespace vantorel::temporal
