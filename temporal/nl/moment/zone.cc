#include "temporal/nl/moment/zone.h"

#include <string>

#include "temporal/datetime.h"
#include "temporal/nl/place/region.h"

namespace vantorel::temporal::nl::moment {

namespace {

date::sys_seconds reference_instant(const Reference& ref) {
  return date::sys_seconds{ref.now.time_since_epoch() - ref.offset};
}

// A country's time said where the text is said is the clock of the zone it
// is said in; elsewhere the country's.
Zone as_said_at(const Reference& ref, const Zone& zone) {
  if (zone.country.empty() || ref.zone.empty() || ref.region.country != zone.country) return zone;
  return Zone{std::nullopt, ref.zone, {}};
}

// The offset the clocks of every zone of `country` show at `instant`;
// nothing where two differ.
std::optional<std::chrono::seconds> country_offset_at(std::string_view country, date::sys_seconds instant) {
  std::optional<std::chrono::seconds> agreed;
  for (std::string_view zone : place::zones_of_country(country)) {
    const auto offset = zone_offset_at_instant(std::string(zone), instant);
    if (!offset || (agreed && *agreed != *offset)) return std::nullopt;
    agreed = offset;
  }
  return agreed;
}

// The offset of `zone` at `instant`.
std::optional<std::chrono::seconds> offset_at(const Zone& zone, date::sys_seconds instant) {
  if (zone.offset) return std::chrono::seconds(*zone.offset);
  if (!zone.country.empty()) return country_offset_at(zone.country, instant);
  return zone_offset_at_instant(std::string(zone.area), instant);
}

}  // namespace

std::optional<date::sys_seconds> instant_in(const Zone& zone, LocalDateTime local) {
  if (zone.offset) return date::sys_seconds{local.time_since_epoch() - std::chrono::seconds(*zone.offset)};
  if (!zone.country.empty()) {
    // The instant each zone's clocks show `local` at: one for all, or none.
    std::optional<date::sys_seconds> agreed;
    for (std::string_view area : place::zones_of_country(zone.country)) {
      const auto instant = instant_in(Zone{std::nullopt, area, {}}, local);
      if (!instant || (agreed && *agreed != *instant)) return std::nullopt;
      agreed = instant;
    }
    return agreed;
  }
  const auto offset = zone_offset_at(std::string(zone.area), local);
  if (!offset) return std::nullopt;
  return date::sys_seconds{local.time_since_epoch() - *offset};
}

LocalDateTime on_reference_clocks(const Reference& ref, date::sys_seconds instant) {
  std::chrono::seconds offset = ref.offset;
  if (!ref.zone.empty()) {
    if (auto o = zone_offset_at_instant(std::string(ref.zone), instant)) offset = *o;
  }
  return LocalDateTime{instant.time_since_epoch() + offset};
}

std::optional<LocalDateTime> said_in(const Reference& ref, const Zone& zone, LocalDateTime local) {
  const auto instant = instant_in(as_said_at(ref, zone), local);
  if (!instant) return std::nullopt;
  return on_reference_clocks(ref, *instant);
}

date::local_days today_in(const Reference& ref, const Zone& zone) {
  const date::sys_seconds now = reference_instant(ref);
  const std::chrono::seconds offset = offset_at(as_said_at(ref, zone), now).value_or(ref.offset);
  return date::floor<date::days>(LocalDateTime{now.time_since_epoch() + offset});
}

}  // namespace vantorel::temporal::nl::moment
