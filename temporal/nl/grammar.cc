/*
 * Turns spans, pairs of days, weekday dates and holidays that a rule has read into intervals or
 * days. The functions keep no state: those that depend on the present take it from the Reference.
 * A date that cannot be formed comes back as nullopt, for the caller to drop the reading.
 */
#include "temporal/nl/grammar.h"

namespace vantorel::temporal::nl {

std::optional<Moment> recent_span(const Reference& ref, const Duration& span, int sign) {
  if (span.unit == Grain::kSecond || span.unit == Grain::kMinute || span.unit == Grain::kHour) {
    auto other = shifted_from(ref.now, span, sign);
    if (!other) return std::nullopt;
    TimePoint now{ref.now, span.unit};
    return sign < 0 ? span_moment(*other, now) : span_moment(now, *other);
  }
  // The end of a day span is exclusive: on the 10th, "the last 3 days" runs from the 7th up to the
  // 10th, "the next 3 days" from the 11th up to the 14th.
  const date::local_days from = ref.today + date::days(sign < 0 ? 0 : 1);
  auto other = shifted_from(LocalDateTime(from), span, sign);
  if (!other) return std::nullopt;
  TimePoint a{LocalDateTime(from), Grain::kDay};
  TimePoint b{other->value, Grain::kDay};
  return sign < 0 ? span_moment(b, a) : span_moment(a, b);
}

std::optional<Moment> days_through(std::optional<date::local_days> first, std::optional<date::local_days> last) {
  if (!first || !last || *last <= *first) return std::nullopt;
  return span_moment(day_point(*first), day_point(*last + date::days(1)));
}

std::optional<date::local_days> agreeing_date(date::local_days d, unsigned weekday, bool year_written) {
  auto on = [weekday](date::local_days day) { return date::weekday(day).c_encoding() == weekday; };
  if (on(d)) return d;
  if (year_written) return std::nullopt;
  const date::year_month_day ymd(d);
  // Weekdays repeat every 400 years, so a longer search finds nothing new. Thursday July 18, 2024
  // said as a Friday gives 2025 at step 1.
  for (int step = 1; step <= 400; ++step) {
    for (int sign : {1, -1}) {
      const date::year_month_day other = (ymd.year() + date::years(sign * step)) / ymd.month() / ymd.day();
      // February 29 is not ok() in common years, which are passed over.
      if (other.ok() && on(date::local_days(other))) return date::local_days(other);
    }
  }
  return std::nullopt;
}

std::optional<date::local_days> holiday_next(const Reference& ref, Holiday holiday, bool strict) {
  const int year = year_of(ref.today);
  // Years ascend, so the first hit is the nearest; last year's holiday may fall in this January.
  for (int y = year - 1; y <= year + 1; ++y) {
    auto d = holiday_in_year(holiday, y, ref.region);
    if (d && (strict ? *d > ref.today : *d >= ref.today)) return d;
  }
  return std::nullopt;
}

std::optional<date::local_days> holiday_last(const Reference& ref, Holiday holiday) {
  const int year = year_of(ref.today);
  // Years descend, so the first hit is the latest; today's own holiday never counts.
  for (int y = year + 1; y >= year - 1; --y) {
    auto d = holiday_in_year(holiday, y, ref.region);
    if (d && *d < ref.today) return d;
  }
  return std::nullopt;
}

Moment open_span(const TimePoint& p, bool ends) {
  return ends ? span_moment(std::nullopt, p) : span_moment(p, std::nullopt);
}

}  // namespace vantorel::temporal::nl
