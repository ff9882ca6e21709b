#include "temporal/nl/moment/zone.h"

#include <string>

#include "temporal/datetime.h"

namespace vantorel::temporal::nl::moment {

namespace {

date::sys_seconds reference_instant(const Reference& ref) {
  return date::sys_seconds{ref.now.time_since_epoch() - ref.offset};
}

// The offset of `zone` at `instant`.
std::optional<std::chrono::seconds> offset_at(const Zone& zone, date::sys_seconds instant) {
  if (zone.offset) return std::chrono::seconds(*zone.offset);
  return zone_offset_at_instant(std::string(zone.area), instant);
}

}  // namespace

std::optional<date::sys_seconds> instant_in(const Zone& zone, LocalDateTime local) {
  if (zone.offset) return date::sys_seconds{local.time_since_epoch() - std::chrono::seconds(*zone.offset)};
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
  const auto instant = instant_in(zone, local);
  if (!instant) return std::nullopt;
  return on_reference_clocks(ref, *instant);
}

date::local_days today_in(const Reference& ref, const Zone& zone) {
  const date::sys_seconds now = reference_instant(ref);
  const std::chrono::seconds offset = offset_at(zone, now).value_or(ref.offset);
  return date::floor<date::days>(LocalDateTime{now.time_since_epoch() + offset});
}

}  // namespace vantorel::temporal::nl::moment
