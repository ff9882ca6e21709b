// Phrases nobody wrote a rule from (fixtures/held_back/, see its README):
// four sets of ordinary chat phrases (set6, set7, saturday_night,
// monday_west), written and judged before any run of the build they were
// first measured on, each said where and when its file says, and two
// generated loops of day and clock forms, numbers, names, words and the
// forms the world writes (loops.tsv by gen.py, loops116.tsv by gen116.py,
// from parts of their own; the second counted class by class). The rows not
// read right yet are listed in not_yet.tsv with the answer given now: a
// listed row read right, or a row not listed read otherwise than judged,
// fails the test, so a mended row and a broken one both show. A change
// that moves rows on purpose writes the list again,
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
  int en_rows = 0, en_right = 0, zh_rows = 0, zh_right = 0;
  int wrong = 0, unmatched = 0;
  int today_not_meant = 0;  // answered the day it is said where that day is none of the dates
};

// A generated loop's count by its "# class:" lines, in the order they come.
struct ClassCount {
  std::string name;
  int rows = 0, right = 0;
};

// Each file's phrases, said where its "# said:" line says; a file whose
// classes are counted one by one prints each class's count.
constexpr struct {
  const char* name;
  bool generated, by_class;
} kFiles[] = {
    {"set6", false, false},        {"set7", false, false}, {"saturday_night", false, false},
    {"monday_west", false, false}, {"loops", true, false}, {"loops116", true, true},
};

TEST(HeldBack, EveryRowIsReadAsJudgedSaveTheOnesListed) {
  const NotYet listed = listed_not_yet();
  NotYet now;
  std::set<std::pair<std::string, std::string>> seen;
  // Under a sanitizer every eighth row of a loop keeps the test within its
  // time-out; the sets are read whole.
  const std::size_t loop_stride = testing::kRunsAtNativeSpeed ? 1 : 8;
  const char* rewrite = std::getenv("VANTOREL_REWRITE_SNAPSHOT");
  const bool rewriting = rewrite != nullptr && *rewrite != '\0' && loop_stride == 1;
  for (const auto& [file, generated, by_class] : kFiles) {
    const std::string text = tests::fixture(std::string("held_back/") + file + ".tsv");
    const std::size_t stride = generated ? loop_stride : 1;
    EXPECT_GT(tests::rows(text).size(), 100u) << file;
    Count count;
    std::vector<ClassCount> classes;
    std::size_t index = 0;
    for (const tests::SaidRow& said_row : tests::said_rows(text)) {
      if (!said_row.klass.empty() && (classes.empty() || classes.back().name != said_row.klass)) {
        classes.push_back({std::string(said_row.klass)});
      }
      if (index++ % stride != 0) continue;
      const tests::JudgedRow* row = &said_row.row;
      const std::string said_day = said_row.said.at.substr(0, 10);
      const TemporalResolution r = tests::resolve_as_said(row->phrase, said_row.said);
      const bool ok = tests::is_right(r, *row);
      const bool holds_none = row->dates == "none";
      const bool chinese = tests::is_chinese(row->phrase);
      (holds_none ? count.none_rows : count.time_rows) += 1;
      (chinese ? count.zh_rows : count.en_rows) += 1;
      if (!classes.empty()) ++classes.back().rows;
      if (ok) {
        (holds_none ? count.none_right : count.time_right) += 1;
        (chinese ? count.zh_right : count.en_right) += 1;
        if (!classes.empty()) ++classes.back().right;
      } else {
        (r.matched ? count.wrong : count.unmatched) += 1;
        if (r.target_date && *r.target_date == said_day && row->dates.find(said_day) == std::string::npos) {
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
    if (by_class) {
      for (const ClassCount& c : classes) {
        std::printf("%s class %s: %d of %d right\n", file, c.name.c_str(), c.right, c.rows);
      }
    }
    std::printf(
        "%s: %d of %d rows right (English %d of %d, Chinese %d of %d; %d of %d that mean a time, %d of %d that hold "
        "none); %d wrong (%.1f per 100), %d unmatched; %d answered the day said where it is not meant\n",
        file, count.time_right + count.none_right, rows_read, count.en_right, count.en_rows, count.zh_right,
        count.zh_rows, count.time_right, count.time_rows, count.none_right, count.none_rows, count.wrong,
        rows_read ? 100.0 * count.wrong / rows_read : 0.0, count.unmatched, count.today_not_meant);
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
