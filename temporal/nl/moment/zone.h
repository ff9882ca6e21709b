#pragma once
// The moment a zone is read at. A clock said in a zone the text names
// ("11am ET", "2pm PT tomorrow", "3pm Paris time", 北京时间下午3点) names one
// instant: the clocks of that zone show the time said there, each zone at
// the offset its clocks show at that instant (not at the moment of asking,
// so across a change of daylight saving too), and the answer is the reading
// of that instant on the clocks of the zone the text is said in.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <date/date.h>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::moment {

// A zone a text names: a fixed offset ("CET", "+0530", "UTC+2", "Pacific
// Standard Time"), an area of the time-zone database whose offset is its
// clocks' at the instant named ("PT", "Eastern", "London time"), or a
// country ("India time", "UK time", 日本时间).
//
// A country's time is one zone where all its zones of the zone table show
// the same clock at the instant named: India's one zone, Germany's two that
// agree, Ukraine's in the summer. Where its zones differ then (the United
// States, Australia, Canada, Russia, Brazil), the text has not said which
// and the clock names no instant; said in the country itself, it is the
// clock of the zone the text is said in ("3pm US time" said in Denver).
struct Zone {
  std::optional<std::int32_t> offset;  // seconds east of UTC
  std::string_view area;               // a name of the database
  std::string_view country;            // an ISO 3166 code
  bool named() const { return offset.has_value() || !area.empty() || !country.empty(); }
};

inline Zone zone_of(const TimeOfDay& time) { return Zone{time.zone_offset, time.zone_area, time.zone_country}; }

// The instant `local` names on the clocks of `zone`: of an hour the clocks
// show twice, the first; of one they skip, the instant the clocks before
// the gap would have shown it at. Nothing for an area the database does not
// hold, nor for a country whose zones' clocks differ at that instant.
std::optional<date::sys_seconds> instant_in(const Zone& zone, LocalDateTime local);

// The reading of `instant` on the clocks of the zone the text is said in, at
// the offset they show then; at the reference's own offset where that zone
// is not known.
LocalDateTime on_reference_clocks(const Reference& ref, date::sys_seconds instant);

// `local` said in `zone`, read on the reference's clocks; nothing for an
// area the database does not hold.
std::optional<LocalDateTime> said_in(const Reference& ref, const Zone& zone, LocalDateTime local);

// The day the clocks of `zone` show at the reference's instant (of a
// country whose clocks differ then, the reference's).
date::local_days today_in(const Reference& ref, const Zone& zone);

}  // namespace vantorel::temporal::nl::moment
