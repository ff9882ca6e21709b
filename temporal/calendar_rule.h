#pragma once
// The Chinese calendar rule: the n-th or last weekday of this, last, next or
// a counted month (下个月的第二个星期三, 这个月最后一个周五, 三个月前的第一个周一),
// computed here rather than left to the date parser.

#include <cstdint>
#include <optional>
#include <string_view>

#include <date/date.h>

#include "temporal/resolution.h"

namespace vantorel::temporal {

// The rule's anchored pattern; compiled once on first use, then shared
// read-only by any number of threads.
std::string_view calendar_compute_pattern();

// A complete resolution with scope CalendarCompute, or nothing.
std::optional<TemporalResolution> try_resolve_calendar_compute(std::string_view normalized_text,
                                                               const FixedOffsetDateTime& reference,
                                                               std::string_view timezone, TemporalLanguage language);

// Months from the reference month named by a prefix: 本月 / 这个月 0,
// 上个月 -1, 下个月 +1, "N个月前" -N, "N个月后" +N; nothing otherwise.
std::optional<std::int32_t> parse_month_offset(std::string_view prefix);

// ASCII digits, or Chinese numerals up to 99 (十, 十二, 二十, 二十三; any other
// shape reads its first character alone). A digit string above 2147483647
// gives nothing.
std::optional<std::int32_t> parse_chinese_number(std::string_view text);

// One character: 日 / 天 give 0 (Sunday), 一 .. 六 give 1 .. 6.
std::optional<unsigned> parse_weekday(std::string_view character);

// The ordinal-th `weekday` (0 Sunday) of the month, -1 for the last;
// nothing when the month has no such day.
std::optional<date::year_month_day> nth_weekday_of_month(std::int64_t year, unsigned month, unsigned weekday,
                                                         std::int64_t ordinal);

}  // namespace vantorel::temporal
