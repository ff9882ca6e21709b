#pragma once
// The answer of the time resolver and the pieces it is built from: the
// record, its JSON form, the unmatched answer, the date and time formats and
// the bucket comparison of two wall-clock times.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "temporal/datetime.h"
#include "temporal/parser.h"

namespace vantorel::temporal {

// The precision of a resolved target.
enum class TemporalKind : std::uint8_t { Date, Time, Datetime };
// How the target relates to the reference.
enum class TemporalScope : std::uint8_t { Current, Relative, CalendarCompute, Unsupported };
// The language a text is treated as.
enum class TemporalLanguage : std::uint8_t { En, ZhHans, ZhHant, Unknown };

std::string_view kind_name(TemporalKind kind);
std::string_view scope_name(TemporalScope scope);
std::string_view language_name(TemporalLanguage language);

// Filled only by the Chinese calendar rule.
struct CalendarComputeMetadata {
  std::string kind;  // "nth_weekday_of_month"
  std::int32_t year_offset = 0;
  std::int32_t month_offset = 0;
  std::int32_t ordinal = 0;  // -1 for the last
  std::uint32_t weekday = 0;  // 0 Sunday .. 6 Saturday
  friend bool operator==(const CalendarComputeMetadata&, const CalendarComputeMetadata&) = default;
};

struct TemporalResolution {
  bool matched = false;
  std::optional<TemporalKind> kind;
  std::optional<TemporalScope> scope;
  TemporalLanguage language = TemporalLanguage::Unknown;
  std::string normalized_query_text;
  std::string reference_date;
  std::string reference_time;
  std::string reference_weekday;
  std::optional<std::string> target_date;
  std::optional<std::string> target_time;
  std::optional<std::string> target_weekday;
  std::string timezone;
  bool target_time_is_authoritative = false;
  std::optional<std::string> matched_expression;
  std::optional<CalendarComputeMetadata> calendar_compute_metadata;
  friend bool operator==(const TemporalResolution&, const TemporalResolution&) = default;
};

// Every key present, absent optionals as null, enumerations by name.
void to_json(base::Json& out, const TemporalResolution& resolution);
void to_json(base::Json& out, const CalendarComputeMetadata& metadata);

// The answer when nothing is resolved: scope Unsupported, the reference's
// local date, time and weekday, every target field empty.
TemporalResolution empty_resolution(std::string_view normalized_text, TemporalLanguage language,
                                    const FixedOffsetDateTime& reference, std::string_view timezone);

// "%Y-%m-%d" (year of at least four digits), "%H:%M", and the English full
// weekday name.
std::string format_date(LocalDateTime t);
std::string format_time(LocalDateTime t);
std::string format_weekday(LocalDateTime t);

// Whether two wall-clock times fall in the same unit of `grain` (ISO weeks
// for the week grain).
bool same_temporal_bucket(LocalDateTime a, LocalDateTime b, Grain grain);

}  // namespace vantorel::temporal
