#pragma once
// Date-times of the time resolver: wall-clock readings, the reference
// instant with its zone's fixed UTC offset, and how a request's reference is
// read and placed in a named zone.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

namespace vantorel::temporal {

// A wall-clock date-time, not tied to any offset.
using LocalDateTime = date::local_seconds;

// An instant together with a fixed UTC offset; its wall-clock reading is the
// instant shifted by the offset.
struct FixedOffsetDateTime {
  date::sys_seconds instant;
  std::chrono::seconds offset{0};

  LocalDateTime local() const { return LocalDateTime{instant.time_since_epoch() + offset}; }
  friend bool operator==(const FixedOffsetDateTime&, const FixedOffsetDateTime&) = default;
};

// The one reader of "%Y-%m-%dT%H:%M:%S" (a year of one to four digits, the
// other fields of two, nothing before or after). Errors are the descriptions
// callers put after the text: "input is out of range", "input contains
// invalid characters", "premature end of input", "trailing input".
std::expected<LocalDateTime, std::string> parse_local(std::string_view text);

// The reference date-time: `reference_time` read as a wall-clock time in the
// zone named `timezone` (an exact name or alias of the time-zone database),
// kept with the zone's offset at that instant. Errors, whole messages:
//   invalid timezone {name}: failed to parse timezone
//   invalid datetime {text}: {description of parse_local}
//   ambiguous local datetime {text} for timezone {name}   (skipped or repeated)
// Safe to call from any number of threads.
std::expected<FixedOffsetDateTime, std::string> fixed_offset_datetime(const std::string& timezone,
                                                                      const std::string& reference_time);

// The reading a wall-clock target `local` takes on the clocks of the zone
// named `timezone`: itself where the clocks show it, the first of the two
// times where they show it twice (a repeated hour), and the same time after
// the gap where they skip it (02:30 on a night the clocks go from 02:00 to
// 03:00 reads 03:30). A zone the database does not know leaves it as it is.
// Safe to call from any number of threads.
LocalDateTime existing_wall_clock(const std::string& timezone, LocalDateTime local);
// The UTC offset of the zone named `timezone` at the wall-clock time `local`
// there: of a repeated hour the first, of a skipped one the offset before
// it; nothing for a name the database does not hold. Safe from any thread.
std::optional<std::chrono::seconds> zone_offset_at(const std::string& timezone, LocalDateTime local);
// The UTC offset the clocks of the zone named `timezone` show at the
// instant `at`; nothing for a name the database does not hold. Safe from
// any thread.
std::optional<std::chrono::seconds> zone_offset_at_instant(const std::string& timezone, date::sys_seconds at);

// The names of every zone and link of the database ("Europe/Paris",
// "Asia/Calcutta", "Japan"), read once, save those of a zone that keeps no
// local time (its clocks say "-00"); they live as long as the process.
// Safe from any thread.
const std::vector<std::string_view>& database_zone_names();

}  // namespace vantorel::temporal
