#pragma once
// A judged phrase file: phrase <TAB> acceptable dates ('|' between several;
// 'none' when it holds no time) <TAB> time HH:MM or 'any' <TAB> '' or
// 'unmatched-ok' (a misspelt word may leave it unmatched). Each phrase is
// said Wednesday 2026-12-16 10:00, a Chinese one at Asia/Shanghai, any other
// at America/New_York.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"
#include "temporal/tests/fixture.h"

namespace vantorel::temporal::tests {

struct JudgedRow {
  std::string_view phrase, dates, time;
  bool unmatched_ok = false;
};

// The row's fields, or nothing (with a failure) for a row that has not four.
inline std::optional<JudgedRow> judged_row(std::string_view row) {
  const auto f = fields(row);
  EXPECT_EQ(f.size(), 4u) << row;
  if (f.size() != 4) return std::nullopt;
  return JudgedRow{f[0], f[1], f[2], f[3] == "unmatched-ok"};
}

// A Chinese phrase holds a character from U+3000 on (a lead byte of 0xE3 or
// more); English ones may hold curly quotes and dashes (U+2000..U+2FFF).
inline bool is_chinese(std::string_view phrase) {
  for (unsigned char c : phrase) {
    if (c >= 0xE3 && c < 0xF0) return true;
  }
  return false;
}

inline TemporalResolution resolve_as_said(std::string_view phrase) {
  const char* zone = is_chinese(phrase) ? "Asia/Shanghai" : "America/New_York";
  auto reference = fixed_offset_datetime(zone, "2026-12-16T10:00:00");
  EXPECT_TRUE(reference.has_value()) << zone;
  if (!reference) return {};
  return resolve_temporal(phrase, *reference, zone, TemporalLanguage::Unknown);
}

// Whether the date is one of the row's and the time its time; unmatched is
// right only where the row says 'none' or allows it.
inline bool is_right(const TemporalResolution& r, const JudgedRow& row) {
  if (!r.matched) return row.dates == "none" || row.unmatched_ok;
  if (row.dates == "none" || !r.target_date) return false;
  bool date_ok = false;
  for (std::string_view rest = row.dates; !rest.empty();) {
    const std::size_t bar = rest.find('|');
    if (rest.substr(0, bar) == *r.target_date) date_ok = true;
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  }
  if (!date_ok) return false;
  return row.time == "any" || (r.target_time && *r.target_time == row.time);
}

}  // namespace vantorel::temporal::tests
