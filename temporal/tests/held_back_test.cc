// Phrases nobody wrote a rule from (fixtures/held_back/, see its README):
// two sets of ordinary chat phrases, set6 and set7, written and judged
// before any run of the build they were first measured on, and a generated
// loop of day and clock forms, numbers, names and words (loops.tsv, made by
// gen.py from parts of its own). The rows not read right yet are listed in
// not_yet.tsv with the answer given now: a listed row read right, or a row
// not listed read otherwise than judged, fails the test, so a mended row and
// a broken one both show. A change that moves rows on purpose writes the
// list again,
//
//   VANTOREL_REWRITE_SNAPSHOT=1 build/temporal/temporal_tests --gtest_filter='HeldBack.*'
//
// after which the diff of not_yet.tsv is read and judged. A judgment in the
// sets or the loop is never changed to fit an answer.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "temporal/resolution.h"
#include "temporal/tests/answer.h"
#include "temporal/tests/fixture.h"
#include "temporal/tests/judged.h"
#include "testing/proc.h"

namespace vantorel::temporal {
namespace {

constexpr const char* kNotYet = "held_back/not_yet.tsv";

// {file, phrase} → the answer given when the list was written.
using NotYet = std::map<std::pair<std::string, std::string>, std::string>;

NotYet listed_not_yet() {
  NotYet out;
  const std::string text = tests::fixture(kNotYet);
  for (std::string_view row : tests::rows(text)) {
    const auto f = tests::fields(row);
    EXPECT_EQ(f.size(), 3u) << row;
    if (f.size() == 3) out[{std::string(f[0]), std::string(f[1])}] = std::string(f[2]);
  }
  return out;
}

struct Count {
  int time_rows = 0, time_right = 0;  // rows that mean a time
  int none_rows = 0, none_right = 0;  // rows that hold none
  int wrong = 0, unmatched = 0;
  int today_not_meant = 0;  // answered today where today is none of the dates
};

TEST(HeldBack, EveryRowIsReadAsJudgedSaveTheOnesListed) {
  const NotYet listed = listed_not_yet();
  NotYet now;
  std::set<std::pair<std::string, std::string>> seen;
  // Under a sanitizer every eighth row of the loop keeps the test within
  // its time-out; the sets are read whole.
  const std::size_t loop_stride = testing::kRunsAtNativeSpeed ? 1 : 8;
  const char* rewrite = std::getenv("VANTOREL_REWRITE_SNAPSHOT");
  const bool rewriting = rewrite != nullptr && *rewrite != '\0' && loop_stride == 1;
  for (const char* file : {"set6", "set7", "loops"}) {
    const std::string text = tests::fixture(std::string("held_back/") + file + ".tsv");
    const std::vector<std::string_view> rows = tests::rows(text);
    const std::size_t stride = std::string_view(file) == "loops" ? loop_stride : 1;
    EXPECT_GT(rows.size(), 100u) << file;
    Count count;
    for (std::size_t i = 0; i < rows.size(); i += stride) {
      const auto row = tests::judged_row(rows[i]);
      if (!row) continue;
      const TemporalResolution r = tests::resolve_as_said(row->phrase);
      const bool ok = tests::is_right(r, *row);
      const bool holds_none = row->dates == "none";
      (holds_none ? count.none_rows : count.time_rows) += 1;
      if (ok) {
        (holds_none ? count.none_right : count.time_right) += 1;
      } else {
        (r.matched ? count.wrong : count.unmatched) += 1;
        if (r.target_date && *r.target_date == "2026-12-16" && row->dates.find("2026-12-16") == std::string::npos) {
          ++count.today_not_meant;
        }
        now[{file, std::string(row->phrase)}] =
            tests::answer(r) + (r.matched ? " from \"" + r.matched_expression.value_or("") + "\"" : "");
      }
      const auto it = listed.find({file, std::string(row->phrase)});
      seen.insert({file, std::string(row->phrase)});
      const std::string says = std::string(file) + " \"" + std::string(row->phrase) + "\": want " +
                               std::string(row->dates) + " " + std::string(row->time) + ", got " + tests::answer(r) +
                               " from \"" + r.matched_expression.value_or("") + "\"";
      if (rewriting) {
        // The list is written below, from what was read.
      } else if (it != listed.end()) {
        EXPECT_FALSE(ok) << "now read right; take it off the list: " << says;
      } else {
        EXPECT_TRUE(ok) << says;
      }
    }
    const int rows_read = count.time_rows + count.none_rows;
    std::printf(
        "%s: %d of %d rows right (%d of %d that mean a time, %d of %d that hold none); %d wrong (%.1f per 100), %d "
        "unmatched; %d answered today where today is not meant\n",
        file, count.time_right + count.none_right, rows_read, count.time_right, count.time_rows, count.none_right,
        count.none_rows, count.wrong, rows_read ? 100.0 * count.wrong / rows_read : 0.0, count.unmatched,
        count.today_not_meant);
  }

  if (rewriting) {
    std::string out =
        "# The held-back rows not read right yet, with the answer given when this list was written.\n"
        "# Columns: file <TAB> phrase <TAB> answer. Written by the HeldBack test with VANTOREL_REWRITE_SNAPSHOT=1.\n";
    for (const auto& [key, answer] : now) out += key.first + "\t" + key.second + "\t" + answer + "\n";
    auto written = base::atomic_write(tests::fixture_path(kNotYet), out);
    ASSERT_TRUE(written.has_value()) << written.error();
    std::printf("wrote %s\n", tests::fixture_path(kNotYet).c_str());
    return;
  }
  if (loop_stride == 1) {
    for (const auto& [key, answer] : listed) {
      EXPECT_TRUE(seen.contains(key)) << "no such row: " << key.first << " \"" << key.second << "\"";
    }
  }
}

}  // namespace
}  // namespace vantorel::temporal
