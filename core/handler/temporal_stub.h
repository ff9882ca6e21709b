#pragma once
// STAND-IN for the time-expression resolver, until that subsystem is part of
// the build. It keeps the interface "temporal.resolve" calls:
//  - fixed_offset_datetime checks the zone name against the system's zone
//    database and parses the reference time strictly, but does not compute
//    the zone's offset (it is always 0 here);
//  - resolve_temporal recognises nothing: it answers an unmatched
//    resolution that carries the reference date, time and weekday.
// The real resolver replaces this file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "base/json.h"

namespace vantorel::core::handler::temporal {

enum class TemporalLanguage : std::uint8_t { En, ZhHans, ZhHant, Unknown };

// A wall-clock date-time with the zone's fixed UTC offset.
struct FixedOffsetDateTime {
  std::chrono::sys_seconds local;  // the wall-clock reading, as if UTC
  std::chrono::seconds offset{0};
};

// Errors: "invalid timezone {}: {}", "invalid datetime {}: {}".
std::expected<FixedOffsetDateTime, std::string> fixed_offset_datetime(const std::string& timezone,
                                                                      const std::string& reference_time);

// The JSON form of the resolution (every key present).
base::Json resolve_temporal(const std::string& text, const FixedOffsetDateTime& reference,
                            const std::string& timezone, TemporalLanguage language);

}  // namespace vantorel::core::handler::temporal
