// Wall-clock targets on the nights a zone's clocks change, through the
// resolver with its natural-language parser. The changes are read from the
// time-zone database itself, for a northern zone, a southern one and one
// whose clocks change at midnight: a time the clocks skip is the same time
// after the gap, a time they show twice stays as said (its first), every
// other time is untouched; the reference time keeps its error for both.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "base/text.h"
#include "temporal/datetime.h"
#include "temporal/resolution.h"
#include "temporal/resolve.h"

namespace vantorel::temporal {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// One change of a zone's clocks: the wall-clock stretch it skips (a gap,
// when the clocks go forward) or shows twice (when they go back).
struct Change {
  std::string zone;
  LocalDateTime from;  // the first reading skipped or repeated
  LocalDateTime to;    // the first reading after that stretch
  bool gap = false;
};

// The changes of `zone`'s clocks in `year`, from the database.
std::vector<Change> changes_in(const std::string& zone_name, int year) {
  const date::time_zone* zone = date::locate_zone(zone_name);
  std::vector<Change> out;
  date::sys_seconds t = date::sys_days(date::year(year) / 1 / 1);
  const date::sys_seconds end = date::sys_days(date::year(year + 1) / 1 / 1);
  while (t < end) {
    const date::sys_info before = zone->get_info(t);
    if (before.end >= end) break;
    const date::sys_info after = zone->get_info(before.end);
    if (after.offset != before.offset) {
      const LocalDateTime old_reading{before.end.time_since_epoch() + before.offset};
      const LocalDateTime new_reading{before.end.time_since_epoch() + after.offset};
      const bool gap = after.offset > before.offset;
      out.push_back(Change{zone_name, gap ? old_reading : new_reading, gap ? new_reading : old_reading, gap});
    }
    t = before.end;
  }
  return out;
}

std::string iso(LocalDateTime t) { return date::format("%FT%T", t); }

// "2:30am", "12:05am", "11:45pm".
std::string twelve_hour(LocalDateTime t) {
  const auto time = date::hh_mm_ss<seconds>(t - date::floor<date::days>(t));
  const int hour = static_cast<int>(time.hours().count());
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}:{:02}{}", h12, time.minutes().count(), hour < 12 ? "am" : "pm");
}

TEST(ClockChanges, AWallClockTargetTheClocksSkipIsTheSameTimeAfterTheGapARepeatedOneIsItsFirst) {
  const std::vector<std::string> zones = {"America/New_York", "Australia/Sydney", "America/Santiago"};
  int gaps = 0;
  int overlaps = 0;
  int moved = 0;
  for (const std::string& zone : zones) {
    const std::vector<Change> changes = changes_in(zone, 2027);
    ASSERT_EQ(changes.size(), 2u) << zone;
    for (const Change& change : changes) {
      (change.gap ? gaps : overlaps) += 1;
      const auto length = change.to - change.from;
      // From an hour before the stretch to an hour after it, every quarter
      // hour, each said at noon the day before its own date.
      for (LocalDateTime at = change.from - std::chrono::hours(1); at <= change.to + std::chrono::hours(1);
           at += minutes(15)) {
        const bool inside = at >= change.from && at < change.to;
        const LocalDateTime expected = inside && change.gap ? at + length : at;
        const date::local_days day = date::floor<date::days>(at);
        const std::string weekday = base::ascii_lower(format_weekday(LocalDateTime(day)));
        const auto reference =
            fixed_offset_datetime(zone, iso(LocalDateTime(day - date::days(1)) + std::chrono::hours(12)));
        ASSERT_TRUE(reference.has_value()) << reference.error();
        for (const std::string& text : {"tomorrow at " + twelve_hour(at), weekday + " at " + twelve_hour(at)}) {
          SCOPED_TRACE(zone + ", " + text + ", said " + iso(reference->local()));
          const TemporalResolution r = resolve_temporal(text, *reference, zone, TemporalLanguage::En);
          ASSERT_TRUE(r.matched);
          EXPECT_EQ(r.target_date, format_date(expected));
          EXPECT_EQ(r.target_time, format_time(expected));
          EXPECT_EQ(r.target_weekday, format_weekday(expected));
          if (expected != at) ++moved;
        }
        // The reference time inside the stretch stays the request's error.
        if (inside) {
          const auto refused = fixed_offset_datetime(zone, iso(at));
          ASSERT_FALSE(refused.has_value()) << iso(at);
          EXPECT_EQ(refused.error(), "ambiguous local datetime " + iso(at) + " for timezone " + zone);
        } else {
          EXPECT_TRUE(fixed_offset_datetime(zone, iso(at)).has_value()) << iso(at);
        }
      }
    }
  }
  EXPECT_EQ(gaps, 3);
  EXPECT_EQ(overlaps, 3);
  // Four quarter hours in each one-hour gap, in two phrasings.
  EXPECT_EQ(moved, 3 * 4 * 2);
}

TEST(ClockChanges, TheIssuesExampleAndAZoneTheDatabaseDoesNotKnow) {
  const auto saturday = fixed_offset_datetime("America/New_York", "2027-03-13T10:00:00");
  ASSERT_TRUE(saturday.has_value());
  const TemporalResolution r =
      resolve_temporal("sunday at 2:30am", *saturday, "America/New_York", TemporalLanguage::En);
  EXPECT_EQ(r.target_date, "2027-03-14");
  EXPECT_EQ(r.target_time, "03:30");
  EXPECT_EQ(r.scope, TemporalScope::Relative);

  const LocalDateTime skipped = *parse_local("2027-03-14T02:30:00");
  EXPECT_EQ(existing_wall_clock("America/New_York", skipped), *parse_local("2027-03-14T03:30:00"));
  EXPECT_EQ(existing_wall_clock("Mars/Olympus", skipped), skipped);
  EXPECT_EQ(existing_wall_clock("Asia/Shanghai", skipped), skipped);
}

}  // namespace
}  // namespace vantorel::temporal
