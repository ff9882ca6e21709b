#include "temporal/datetime.h"

#include <algorithm>
#include <array>
#include <exception>

#include <date/tz.h>
#include <fmt/format.h>

namespace vantorel::temporal {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `min`..`max` decimal digits at `pos`.
std::expected<int, std::string> number(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
  std::size_t start = pos;
  int value = 0;
  while (pos < text.size() && pos - start < max && is_digit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos - start < min) {
    return std::unexpected(
        std::string(pos >= text.size() ? "premature end of input" : "input contains invalid characters"));
  }
  return value;
}

std::expected<void, std::string> literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size()) return std::unexpected(std::string("premature end of input"));
  if (text[pos] != c) return std::unexpected(std::string("input contains invalid characters"));
  ++pos;
  return {};
}

// Names the library lists from the zone directory that are not zones or
// links of the database: the machine's own setting and the copies of the
// database under other rules. The library leaves out some of these itself;
// refusing them here keeps that independent of its version.
bool outside_database(std::string_view name) {
  return name == "localtime" || name == "posixrules" || name.starts_with("posix/") || name.starts_with("right/");
}

// The time-zone database, read on first use. The library guards its own
// first read, but the check that skips that guard is inline code of the
// library; going through a guard of ours makes every later reader of the
// index visibly ordered after the thread that built it (a race checker,
// which cannot see inside the library, sees that ordering too).
const date::tzdb& database() {
  static const date::tzdb& db = date::get_tzdb();
  return db;
}

// The zone of an exact database name, found in the library's own sorted index
// of the database (never by building a path from the name), with its data
// loaded; nullptr when there is none or it cannot be read.
const date::time_zone* find_zone(const std::string& name) {
  if (name.empty() || outside_database(name)) return nullptr;
  try {
    const date::tzdb& db = database();
    auto it = std::lower_bound(db.zones.begin(), db.zones.end(), name,
                               [](const date::time_zone& z, const std::string& n) { return z.name() < n; });
    const date::time_zone* zone = nullptr;
    if (it != db.zones.end() && it->name() == name) {
      zone = &*it;
    }
#if !USE_OS_TZDB
    else {
      auto link = std::lower_bound(db.links.begin(), db.links.end(), name,
                                   [](const date::time_zone_link& l, const std::string& n) { return l.name() < n; });
      if (link != db.links.end() && link->name() == name) zone = date::locate_zone(link->target());
    }
#endif
    if (zone == nullptr) return nullptr;
    // Loading happens on first use; a file the library cannot read is an
    // unknown zone, not an error later in the request.
    (void)zone->get_info(date::sys_seconds{});
    return zone;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::expected<LocalDateTime, std::string> parse_local(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  // Four digits at most, as the pattern's year field reads: every such year
  // fits the calendar types (a longer one once wrapped into a wrong year).
  auto y = number(text, pos, 1, 4);
  if (!y) return std::unexpected(y.error());
  int fields[5];
  constexpr std::array<char, 5> kSeparators = {'-', '-', 'T', ':', ':'};
  for (std::size_t i = 0; i < 5; ++i) {
    if (auto sep = literal(text, pos, kSeparators[i]); !sep) return std::unexpected(sep.error());
    auto v = number(text, pos, 2, 2);
    if (!v) return std::unexpected(v.error());
    fields[i] = *v;
  }
  if (pos != text.size()) return std::unexpected(std::string("trailing input"));
  date::year_month_day ymd{date::year(*y), date::month(static_cast<unsigned>(fields[0])),
                           date::day(static_cast<unsigned>(fields[1]))};
  if (!ymd.ok() || fields[2] > 23 || fields[3] > 59 || fields[4] > 59) {
    return std::unexpected(std::string("input is out of range"));
  }
  return date::local_days(ymd) + hours(fields[2]) + minutes(fields[3]) + seconds(fields[4]);
}

std::expected<FixedOffsetDateTime, std::string> fixed_offset_datetime(const std::string& timezone,
                                                                      const std::string& reference_time) {
  const date::time_zone* zone = find_zone(timezone);
  if (zone == nullptr) return std::unexpected(fmt::format("invalid timezone {}: failed to parse timezone", timezone));
  auto local = parse_local(reference_time);
  if (!local) return std::unexpected(fmt::format("invalid datetime {}: {}", reference_time, local.error()));
  date::local_info info;
  try {
    info = zone->get_info(*local);
  } catch (const std::exception&) {
    return std::unexpected(fmt::format("invalid timezone {}: failed to parse timezone", timezone));
  }
  if (info.result != date::local_info::unique) {
    return std::unexpected(fmt::format("ambiguous local datetime {} for timezone {}", reference_time, timezone));
  }
  return FixedOffsetDateTime{date::sys_seconds{local->time_since_epoch() - info.first.offset}, info.first.offset};
}

LocalDateTime existing_wall_clock(const std::string& timezone, LocalDateTime local) {
  const date::time_zone* zone = find_zone(timezone);
  if (zone == nullptr) return local;
  try {
    const date::local_info info = zone->get_info(local);
    if (info.result != date::local_info::nonexistent) return local;
    // The instant the reading names on the clocks before the gap, read on
    // the clocks after it: later by the gap's length.
    return local + (info.second.offset - info.first.offset);
  } catch (const std::exception&) {
    return local;
  }
}

std::optional<std::chrono::seconds> zone_offset_at(const std::string& timezone, LocalDateTime local) {
  const date::time_zone* zone = find_zone(timezone);
  if (zone == nullptr) return std::nullopt;
  try {
    return zone->get_info(local).first.offset;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::chrono::seconds> zone_offset_at_instant(const std::string& timezone, date::sys_seconds at) {
  const date::time_zone* zone = find_zone(timezone);
  if (zone == nullptr) return std::nullopt;
  try {
    return zone->get_info(at).offset;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const std::vector<std::string_view>& database_zone_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    try {
      const date::tzdb& db = database();
      // A fixed instant, not the machine's clock: the names do not change
      // with the day they are read on.
      const date::sys_seconds at{date::sys_days{date::year{2100} / 1 / 1}};
      // A zone whose file cannot be read is left out, as find_zone leaves it.
      auto add = [&](const std::string& name, const date::time_zone* zone) {
        if (outside_database(name) || zone == nullptr) return;
        try {
          if (zone->get_info(at).abbrev != "-00") out.emplace_back(name);
        } catch (const std::exception&) {
        }
      };
      for (const date::time_zone& zone : db.zones) add(zone.name(), &zone);
#if !USE_OS_TZDB
      for (const date::time_zone_link& link : db.links) add(link.name(), find_zone(link.target()));
#endif
    } catch (const std::exception&) {
    }
    return out;
  }();
  return names;
}

}  // namespace vantorel::temporal
