// A weekday turned down ("friday doesn't work for me", "can't do tuesday")
// is no time meant; a day the same text offers instead still is, and a day
// said to suit stays that day.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "temporal/resolution.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/judged.h"

namespace vantorel::temporal {
namespace {

using tests::answer;

// Said Wednesday 2026-12-16 10:00 at New York: the next of each day.
const std::vector<std::pair<std::string, std::string>> kDays = {
    {"monday", "2026-12-21"}, {"tuesday", "2026-12-22"},  {"thursday", "2026-12-17"},
    {"friday", "2026-12-18"}, {"saturday", "2026-12-19"}, {"sunday", "2026-12-20"},
};

// {before the day, after the day}
const std::vector<std::pair<std::string, std::string>> kRefusals = {
    {"", " doesn't work for me"}, {"", " does not work"}, {"", " won't work"},      {"", " is bad"},
    {"", "'s out for me"},        {"", " is no good"},    {"", " is not possible"}, {"can't do ", ""},
    {"cant do ", " sorry"},       {"cannot make ", ""},
};

// A day said to suit, and words that only look like a refusal.
const std::vector<std::pair<std::string, std::string>> kSuits = {
    {"", " works for me"}, {"", " is good"}, {"", " is not bad at all"}, {"can do ", ""}, {"", " is out of office day"},
};

TEST(RefusedDays, ADayTurnedDownIsNoTimeAndTheDayOfferedInsteadIs) {
  for (const auto& [day, date] : kDays) {
    for (const auto& [before, after] : kRefusals) {
      const std::string alone = before + day + after;
      const TemporalResolution r = tests::resolve_as_said(alone);
      EXPECT_FALSE(r.matched) << alone << ": " << answer(r);
      // Another day offered in the same text is read.
      if (day == kDays[0].first) continue;
      const std::string offered = alone + ", how about " + kDays[0].first + "?";
      const TemporalResolution o = tests::resolve_as_said(offered);
      EXPECT_TRUE(o.matched && o.target_date == kDays[0].second) << offered << ": " << answer(o);
    }
  }
}

TEST(RefusedDays, ADaySaidToSuitStaysThatDay) {
  for (const auto& [day, date] : kDays) {
    for (const auto& [before, after] : kSuits) {
      const std::string phrase = before + day + after;
      const TemporalResolution r = tests::resolve_as_said(phrase);
      EXPECT_TRUE(r.matched && r.target_date == date) << phrase << ": " << answer(r);
    }
  }
}

}  // namespace
}  // namespace vantorel::temporal
