/*
 * Checks how a local date-time text and a zone name become a reference time with a fixed offset,
 * and which error text comes back when they cannot. The strict text reader is tested alone first,
 * then as the second step of the zone lookup, whose errors wrap the reader's own. Both hand back
 * either a value or an error string, so a test checks which one it holds before reading it. The
 * last test runs the lookup from several threads at once.
 */
#include "temporal/datetime.h"

#include <gtest/gtest.h>

#include <thread>

#include "temporal/resolution.h"

namespace vantorel::temporal {
namespace {

using std::chrono::hours;

// The error tells how the text failed: the right shape with an impossible value is out of range
// (30 February, hour 24, second 60), a text that stops early is premature, and anything after the
// seconds is trailing, even a zone suffix. A one-digit year reads, but a one-digit month does not.
TEST(ReferenceTime, ReadsTheStrictPattern) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"2024-05-15T09:30:00", nullptr},
      {"0-01-01T00:00:00", nullptr},
      {"9999-12-31T23:59:59", nullptr},
      {"2024-02-29T10:00:00", nullptr},
      {"2024-02-30T10:00:00", "input is out of range"},
      {"2023-02-29T10:00:00", "input is out of range"},
      {"2024-13-01T10:00:00", "input is out of range"},
      {"2024-05-15T24:00:00", "input is out of range"},
      {"2024-05-15T23:60:00", "input is out of range"},
      {"2024-05-15T23:59:60", "input is out of range"},
      {"2024-05-15T09:30", "premature end of input"},
      {"2024-05-15", "premature end of input"},
      {"", "premature end of input"},
      {"2024-05-15T09:30:0", "premature end of input"},
      {"2024-05-15T09:30:00.5", "trailing input"},
      {"2024-05-15T09:30:00Z", "trailing input"},
      {"2024-05-15T09:30:00+02:00", "trailing input"},
      {"2024-05-15_09:30:00", "input contains invalid characters"},
      {"2024-05-15 09:30:00", "input contains invalid characters"},
      {"2024-5-15T09:30:00", "input contains invalid characters"},
      {"12024-05-15T09:30:00", "input contains invalid characters"},
      {"+2024-05-15T09:30:00", "input contains invalid characters"},
      {" 2024-05-15T09:30:00", "input contains invalid characters"},
  };
  for (const auto& c : cases) {
    auto r = parse_local(c.text);
    if (c.error == nullptr) {
      // The message after << is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
    } else {
      // ASSERT leaves the test here, so the next line does not ask for the error of a successful
      // read.
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // The year read from one digit is written back with four.
  EXPECT_EQ(format_date(*parse_local("0-01-01T00:00:00")), "0000-01-01");
}

TEST(ReferenceTime, TakesTheZonesOffsetAtThatInstant) {
  auto summer = fixed_offset_datetime("Europe/Berlin", "2024-05-15T09:30:00");
  ASSERT_TRUE(summer) << summer.error();
  EXPECT_EQ(summer->offset, hours(2));
  // 09:30 at two hours ahead of UTC is the instant 07:30 UTC; local() must add the offset back to
  // give 09:30.
  EXPECT_EQ(summer->instant, date::sys_days(date::year(2024) / 5 / 15) + hours(7) + std::chrono::minutes(30));
  EXPECT_EQ(format_time(summer->local()), "09:30");
  auto winter = fixed_offset_datetime("Europe/Berlin", "2024-01-15T09:30:00");
  ASSERT_TRUE(winter);
  EXPECT_EQ(winter->offset, hours(1));
  auto shanghai = fixed_offset_datetime("Asia/Shanghai", "2024-05-15T09:30:00");
  ASSERT_TRUE(shanghai);
  EXPECT_EQ(shanghai->offset, hours(8));
  // Aliases of the database resolve to their zone.
  auto alias = fixed_offset_datetime("US/Eastern", "2024-07-01T12:00:00");
  ASSERT_TRUE(alias) << alias.error();
  // July is daylight time in this zone, hence -4 and not the winter -5.
  EXPECT_EQ(alias->offset, hours(-4));
  auto kathmandu = fixed_offset_datetime("Asia/Kathmandu", "2024-07-01T12:00:00");
  ASSERT_TRUE(kathmandu);
  // An offset need not be a whole number of hours.
  EXPECT_EQ(kathmandu->offset, hours(5) + std::chrono::minutes(45));
  EXPECT_TRUE(fixed_offset_datetime("UTC", "2024-07-01T12:00:00"));
  EXPECT_TRUE(fixed_offset_datetime("Etc/GMT+5", "2024-07-01T12:00:00"));
}

// Zone names must match exactly, case included, and paths or other entries of a zoneinfo directory
// are refused like unknown names. A time skipped in March and one shown twice in November get the
// same "ambiguous" message.
TEST(ReferenceTime, Errors) {
  struct Case {
    const char* zone;
    const char* time;
    const char* message;
  } cases[] = {
      {"Mars/Olympus", "2024-05-15T09:30:00", "invalid timezone Mars/Olympus: failed to parse timezone"},
      {"europe/berlin", "2024-05-15T09:30:00", "invalid timezone europe/berlin: failed to parse timezone"},
      {"localtime", "2024-05-15T09:30:00", "invalid timezone localtime: failed to parse timezone"},
      {"../zoneinfo/UTC", "2024-05-15T09:30:00", "invalid timezone ../zoneinfo/UTC: failed to parse timezone"},
      {"/usr/share/zoneinfo/UTC", "2024-05-15T09:30:00",
       "invalid timezone /usr/share/zoneinfo/UTC: failed to parse timezone"},
      {"posix/Europe/Berlin", "2024-05-15T09:30:00",
       "invalid timezone posix/Europe/Berlin: failed to parse timezone"},
      {"right/UTC", "2024-05-15T09:30:00", "invalid timezone right/UTC: failed to parse timezone"},
      {"posixrules", "2024-05-15T09:30:00", "invalid timezone posixrules: failed to parse timezone"},
      {"zone.tab", "2024-05-15T09:30:00", "invalid timezone zone.tab: failed to parse timezone"},
      {"tzdata.zi", "2024-05-15T09:30:00", "invalid timezone tzdata.zi: failed to parse timezone"},
      {"Europe", "2024-05-15T09:30:00", "invalid timezone Europe: failed to parse timezone"},
      {"", "2024-05-15T09:30:00", "invalid timezone : failed to parse timezone"},
      {"Europe/Berlin\n", "2024-05-15T09:30:00", "invalid timezone Europe/Berlin\n: failed to parse timezone"},
      // The zone is looked at before the time.
      {"Mars/Olympus", "garbage", "invalid timezone Mars/Olympus: failed to parse timezone"},
      {"Europe/Berlin", "2024-05-15T09:30", "invalid datetime 2024-05-15T09:30: premature end of input"},
      {"America/New_York", "2024-03-10T02:30:00",
       "ambiguous local datetime 2024-03-10T02:30:00 for timezone America/New_York"},
      {"America/New_York", "2024-11-03T01:30:00",
       "ambiguous local datetime 2024-11-03T01:30:00 for timezone America/New_York"},
  };
  for (const auto& c : cases) {
    auto r = fixed_offset_datetime(c.zone, c.time);
    ASSERT_FALSE(r.has_value()) << c.zone;
    EXPECT_EQ(r.error(), c.message);
  }
  // Either side of the changes is unique.
  EXPECT_EQ(fixed_offset_datetime("America/New_York", "2024-03-10T03:00:00")->offset, hours(-4));
  // The repeated stretch is 01:00 up to but not including 02:00, so 02:00 occurs once, already on
  // standard time.
  EXPECT_EQ(fixed_offset_datetime("America/New_York", "2024-11-03T02:00:00")->offset, hours(-5));
}

// Threads 0 and 4 both begin with Europe/Paris while others begin elsewhere, so lookups of the
// same zone and of different zones can overlap.
TEST(ReferenceTime, ConcurrentLookups) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  const char* zones[] = {"Europe/Paris", "Asia/Tokyo", "America/Chicago", "Australia/Sydney"};
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while the threads run; ok is shared by
    // reference and is therefore atomic.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        if (fixed_offset_datetime(zones[(i + k) % 4], "2024-05-15T09:30:00")) ++ok;
      }
    });
  }
  // Joining comes before the count is read and before the locals the threads refer to go away.
  for (auto& t : threads) t.join();
  // 8 threads times 50 lookups, so a single failed lookup shows.
  EXPECT_EQ(ok.load(), 400);
}

}  // namespace
}  // namespace vantorel::temporal
