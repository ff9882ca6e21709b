#pragma once
// The date parser the resolver asks for time expressions: given normalised
// text, a locale and the reference date-time, it answers the time entities
// it recognises, in text order, each with its byte span and its value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "temporal/datetime.h"

namespace vantorel::temporal {

// The unit a point is precise to.
enum class Grain : std::uint8_t { kNone, kSecond, kMinute, kHour, kDay, kWeek, kMonth, kQuarter, kYear };

enum class ParserLocale : std::uint8_t { kEnglish, kChineseSimplified, kChineseTraditional };

// A parsed date-time: a wall-clock reading, or an instant with its own offset.
using ParsedDateTime = std::variant<LocalDateTime, FixedOffsetDateTime>;

struct TimePoint {
  ParsedDateTime value;
  Grain grain = Grain::kNone;
  friend bool operator==(const TimePoint&, const TimePoint&) = default;
};

struct TimeInterval {
  std::optional<TimePoint> start;
  std::optional<TimePoint> end;
  friend bool operator==(const TimeInterval&, const TimeInterval&) = default;
};

struct TimeEntity {
  std::size_t begin = 0;  // byte span [begin, end) in the parsed text
  std::size_t end = 0;
  std::variant<TimePoint, TimeInterval> value;
  // Counted from another time the text names before it ("shut Friday 7
  // May, open again Saturday at 10": 8 May): what the text goes on to say
  // of the day it first wrote, the time it is about.
  bool counted = false;

  std::string_view text(std::string_view parsed) const { return parsed.substr(begin, end - begin); }
  friend bool operator==(const TimeEntity&, const TimeEntity&) = default;
};

class DateParser {
 public:
  virtual ~DateParser() = default;
  // Time expressions only, never latent ones (a bare number is no entity),
  // in text order. `timezone` names the zone the reference is in (a name
  // of the time-zone database, as the caller gave it): where the text is
  // said, whose clocks and customs it follows. Must be safe to call from
  // several threads at once.
  virtual std::vector<TimeEntity> parse(std::string_view text, ParserLocale locale,
                                        const FixedOffsetDateTime& reference, std::string_view timezone) const = 0;
};

// The natural-language parser for English and Chinese; shared, stateless.
const DateParser& natural_language_parser();

}  // namespace vantorel::temporal
