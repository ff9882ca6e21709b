/*
 * Turns times of day, dates, durations and named periods into wall-clock points and half-open
 * intervals whose end is the first moment past them. Clock and day arithmetic runs in 64-bit
 * seconds since the epoch and goes through in_range; month, quarter, season and year arithmetic
 * runs on a running count of months and goes through month_from_count. Both give nothing outside
 * the calendar, and their callers pass that on. The readers of a time of day share clock_on, which
 * also moves a time said in a zone onto the reference's clocks. Nothing here keeps state between
 * calls beyond the two constant calendar bounds.
 */
#include "temporal/nl/values.h"

#include <array>

#include "temporal/nl/moment/zone.h"

namespace vantorel::temporal::nl {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The calendar's range of wall-clock times.
const date::local_days kFirstDay = date::local_days(date::year::min() / 1 / 1);
const date::local_days kLastDay = date::local_days(date::year::max() / 12 / 31);

// Both bounds are inclusive: `last` is 23:59:59 of the calendar's last day. An interval that would
// end at the midnight after that day therefore has no valid end, and the callers that check their
// end give nothing for it.
std::optional<LocalDateTime> in_range(std::int64_t seconds_since_epoch) {
  constexpr std::int64_t kDay = 86400;
  const std::int64_t first = static_cast<std::int64_t>(kFirstDay.time_since_epoch().count()) * kDay;
  const std::int64_t last = (static_cast<std::int64_t>(kLastDay.time_since_epoch().count()) + 1) * kDay - 1;
  if (seconds_since_epoch < first || seconds_since_epoch > last) return std::nullopt;
  return LocalDateTime{seconds(seconds_since_epoch)};
}

std::int64_t epoch_seconds(LocalDateTime t) { return t.time_since_epoch().count(); }

// Division rounded down, for a positive `b`. Plain division rounds toward zero, which would put
// months before year 0 in the wrong year: floor_div(-1, 12) is -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The first day of the month `months` months after January of year 0.
std::optional<date::year_month> month_from_count(std::int64_t months) {
  // Rounding down leaves a remainder of 0..11, so the month is always 1..12. Count 24299 is year
  // 2024 with remainder 11, December; count -1 is year -1 with remainder 11, also December.
  std::int64_t year = floor_div(months, 12);
  if (year < static_cast<int>(date::year::min()) || year > static_cast<int>(date::year::max())) return std::nullopt;
  return date::year(static_cast<int>(year)) / date::month(static_cast<unsigned>(months - year * 12 + 1));
}

// The inverse of month_from_count: March 2024 is 2024 * 12 + 2 = 24290. Adding to this count
// carries over year ends without special cases.
std::int64_t month_count(const date::year_month_day& ymd) {
  return static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month()) - 1;
}

}  // namespace

// A negative `second` means none was said. A stated zero still counts as said, so 14:00:00 has
// second grain while 14:00 has hour grain.
TimeOfDay clock_time(int hour, int minute, int second) {
  TimeOfDay t;
  t.hour = hour;
  t.minute = minute;
  t.second = second < 0 ? 0 : second;
  t.grain = second >= 0 ? Grain::kSecond : minute != 0 ? Grain::kMinute : Grain::kHour;
  return t;
}

// The pointer leads into `m` itself, so it holds only while `m` lives and keeps its points. It is
// null when both sides are open.
const TimePoint* lead_point(const Moment& m) {
  if (m.start) return &*m.start;
  if (m.end) return &*m.end;
  return nullptr;
}

// Taking the right side's end keeps its last day inside: "Monday to Wednesday" ends at Thursday
// 00:00. A right side with an open end falls back to its start.
std::optional<Moment> span_of(const Moment& left, const Moment& right) {
  const TimePoint* a = lead_point(left);
  const TimePoint* b = right.interval && right.end ? &*right.end : lead_point(right);
  if (!a || !b) return std::nullopt;
  return span_moment(*a, *b);
}

// A point with a fixed offset gives its own local reading and the offset is dropped. Comparing two
// results compares what the clocks show, not the instants.
LocalDateTime wall_clock(const TimePoint& p) {
  if (const auto* wall = std::get_if<LocalDateTime>(&p.value)) return *wall;
  return std::get<FixedOffsetDateTime>(p.value).local();
}

// Rounds down rather than toward zero, so a time before 1970 also falls on its own day.
date::local_days day_of(const TimePoint& p) { return date::floor<date::days>(wall_clock(p)); }

TimePoint day_point(date::local_days day) { return TimePoint{LocalDateTime(day), Grain::kDay}; }

Moment day_moment(date::local_days day) { return span_moment(day_point(day), day_point(day + date::days(1))); }

namespace {

// The wall-clock reading of `time` on `day`, the hour taken as given; a
// time said in a zone, on the day that zone's clocks show, moved onto the
// reference's clocks.
std::optional<TimePoint> clock_on(const Reference& ref, date::local_days day, const TimeOfDay& time, int hour) {
  // The sum is made in 64 bits before any range check. A `next_day` time lands a day later:
  // midnight said on the 3rd is 00:00 on the 4th.
  const std::int64_t s = epoch_seconds(LocalDateTime(day)) + (time.next_day ? 86400 : 0) + std::int64_t{hour} * 3600 +
                         time.minute * 60 + time.second;
  auto t = in_range(s);
  if (!t) return std::nullopt;
  if (time.zoned()) {
    auto moved = moment::said_in(ref, moment::zone_of(time), *t);
    if (!moved) return std::nullopt;
    // Moving between zones can carry a time near the calendar's edge across it, so the result is
    // checked a second time.
    t = in_range(epoch_seconds(*moved));
    if (!t) return std::nullopt;
  }
  return TimePoint{*t, time.grain};
}

// Today as the clocks of the zone `time` was said in read it.
date::local_days zone_today(const Reference& ref, const TimeOfDay& time) {
  return moment::today_in(ref, moment::zone_of(time));
}

}  // namespace

std::optional<TimePoint> at_time(const Reference& ref, date::local_days day, const TimeOfDay& time) {
  int hour = time.hour;
  // Without am or pm, 3 becomes 15:00, while 8 stays 08:00 and 12 stays noon. Only the local hour
  // changes; `time` keeps the hour as said.
  if (time.twelve_hour && hour >= 1 && hour <= 7) hour += 12;
  return clock_on(ref, day, time, hour);
}

namespace {

// The hours of the day a time of day may name, earlier first: an hour said
// without am / pm names both of its places on the dial (12:20 is 00:20 and
// 12:20), any other the hour said.
std::pair<std::array<int, 2>, int> dial_hours(const TimeOfDay& time) {
  // The second number tells the loops how many entries count; with one, the array just repeats the
  // hour. For a twelve-hour time, 9 gives 9 and 21, and 12 gives 0 and 12 because 12 % 12 is 0.
  if (!time.twelve_hour || time.hour < 1 || time.hour > 12) return {{time.hour, time.hour}, 1};
  return {{time.hour % 12, time.hour % 12 + 12}, 2};
}

}  // namespace

// Walks the candidates from the earliest day and hour forward, so the first one not before the
// reference's minute is the nearest. At 10:00 a bare 9 passes over 09:00 today and gives 21:00.
std::optional<TimePoint> next_time(const Reference& ref, const TimeOfDay& time) {
  // Seconds are dropped so that a time equal to the current minute still counts as coming: at
  // 14:00:30, "2pm" is today's 14:00.
  const LocalDateTime floor_now = date::floor<std::chrono::minutes>(ref.now);
  // A time said in another zone counts its days in that zone.
  date::local_days today = ref.today;
  if (time.zoned()) today = zone_today(ref, time);
  const auto [hours, count] = dial_hours(time);
  // Yesterday is tried because a `next_day` time put on it falls today: at 00:00 sharp, "midnight"
  // is this very minute. A zone's shift can also move a time across a day.
  for (int d = -1; d <= 1; ++d) {
    for (int h = 0; h < count; ++h) {
      auto p = clock_on(ref, today + date::days(d), time, hours[static_cast<std::size_t>(h)]);
      if (p && wall_clock(*p) >= floor_now) return p;
    }
  }
  // Reached when none of the three days gave a point at or after the current minute; the earlier
  // place on the dial is taken.
  return clock_on(ref, today + date::days(2), time, hours[0]);
}

std::optional<TimePoint> last_time(const Reference& ref, const TimeOfDay& time) {
  const LocalDateTime floor_now = date::floor<std::chrono::minutes>(ref.now);
  date::local_days today = ref.today;
  if (time.zoned()) today = zone_today(ref, time);
  // Latest first: tomorrow's in a zone ahead, today's, yesterday's; of an
  // hour said without am / pm, its later place on the dial first.
  const auto [hours, count] = dial_hours(time);
  // The first candidate not after the reference's minute is the latest such one. At 08:00 a bare 9
  // passes over tomorrow's and today's 21:00 and 09:00 and gives yesterday's 21:00.
  for (int d = 1; d >= -2; --d) {
    for (int h = count - 1; h >= 0; --h) {
      auto p = clock_on(ref, today + date::days(d), time, hours[static_cast<std::size_t>(h)]);
      if (p && wall_clock(*p) <= floor_now) return p;
    }
  }
  return std::nullopt;
}

std::optional<TimePoint> nearest_time(const Reference& ref, const TimeOfDay& time) {
  date::local_days today = ref.today;
  if (time.zoned()) today = zone_today(ref, time);
  std::optional<TimePoint> best;
  // Measured from the full reference time, seconds included, and in either direction.
  auto distance = [&](const TimePoint& p) {
    const auto by = wall_clock(p) - ref.now;
    return by < by.zero() ? -by : by;
  };
  for (int d = -1; d <= 1; ++d) {
    auto p = clock_on(ref, today + date::days(d), time, time.hour);
    // At 11:34, 23:50 is yesterday's, 11 h 44 min back, rather than today's, 12 h 16 min ahead.
    // The strict comparison leaves a tie with the earlier day.
    if (p && (!best || distance(*p) < distance(*best))) best = p;
  }
  return best;
}

std::optional<Moment> part_of_day(date::local_days day, PartOfDay part, PartEdge edge) {
  // Hours from the day's start, by part and then by edge (whole, early, mid,
  // late); the small hours and noon have no edges.
  static constexpr std::pair<int, int> kHours[][4] = {
      {{0, 6}, {0, 6}, {0, 6}, {0, 6}},         {{4, 12}, {4, 9}, {9, 11}, {10, 12}},
      {{12, 14}, {12, 14}, {12, 14}, {12, 14}}, {{12, 19}, {12, 15}, {14, 17}, {16, 19}},
      {{18, 24}, {18, 21}, {20, 22}, {21, 24}}, {{18, 28}, {18, 22}, {22, 26}, {22, 28}},
  };
  // The enum values index the table directly, so the order of PartOfDay and PartEdge must match
  // its rows and columns.
  auto [from, to] = kHours[static_cast<int>(part)][static_cast<int>(edge)];
  auto start = in_range(epoch_seconds(LocalDateTime(day)) + from * 3600);
  // Hours past 24 need no special case, as they simply add seconds: a night from 18 to 28 ends at
  // 04:00 the next day.
  auto end = in_range(epoch_seconds(LocalDateTime(day)) + to * 3600);
  if (!start || !end) return std::nullopt;
  return span_moment(TimePoint{*start, Grain::kHour}, TimePoint{*end, Grain::kHour});
}

// Fits the hour to the half of the day the part implies, and refuses hours that do not belong to
// it. Minutes, seconds, grain and zone pass through unchanged.
std::optional<TimeOfDay> within_part(TimeOfDay time, PartOfDay part) {
  // A time already placed on the following day has been settled and must not be moved again.
  if (time.next_day) return time;
  const int hour = time.hour;
  // The part now decides the half of the day. If the flag stayed set, at_time would turn 3 in the
  // early morning into 15:00.
  time.twelve_hour = false;
  switch (part) {
    case PartOfDay::kEarlyMorning:
      if (hour > 12) return std::nullopt;
      if (hour == 12) time.hour = 0;  // 凌晨十二点半 is 00:30
      break;
    case PartOfDay::kMorning:
      if (hour > 12) return std::nullopt;
      if (hour == 0) return std::nullopt;
      break;
    case PartOfDay::kNoon:
      // Around noon 1..3 mean 13..15, and 11..14 stand as written; other hours are refused.
      if (hour >= 1 && hour <= 3) {
        time.hour += 12;
      } else if (hour != 11 && hour != 12 && hour != 13 && hour != 14) {
        return std::nullopt;
      }
      break;
    case PartOfDay::kAfternoon:
    case PartOfDay::kEvening:
    case PartOfDay::kNight:
      // Hour 0 is refused for these three parts. Hours from 13 up match none of the branches below
      // and stay as they are.
      if (hour < 1) return std::nullopt;
      if (hour == 12 && part != PartOfDay::kAfternoon) {
        time.hour = 0;  // twelve at night is midnight, 00:00 of the next day
        time.next_day = true;
      } else if (part == PartOfDay::kNight && hour <= 4) {
        time.next_day = true;  // one at night is after midnight
      } else if (hour < 12) {
        // Reached by 1..11 except the small hours of the night: 9 in the evening is 21:00. Twelve
        // in the afternoon stays noon.
        time.hour += 12;
      }
      break;
  }
  return time;
}

std::optional<date::local_days> civil_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The limits are tested on the 64-bit values first, because the narrowing casts below could wrap
  // a large number into one that looks valid.
  if (year < static_cast<int>(date::year::min()) || year > static_cast<int>(date::year::max()) || month < 1 ||
      month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  date::year_month_day ymd{date::year(static_cast<int>(year)), date::month(static_cast<unsigned>(month)),
                           date::day(static_cast<unsigned>(day))};
  // Catches days the month does not have, such as 30 April, or 29 February outside a leap year.
  if (!ymd.ok()) return std::nullopt;
  return date::local_days(ymd);
}

// Expects 0..99; the argument is not checked.
int two_digit_year(int yy) { return yy >= 69 ? 1900 + yy : 2000 + yy; }

int year_of(date::local_days day) { return static_cast<int>(date::year_month_day(day).year()); }
unsigned month_of(date::local_days day) { return static_cast<unsigned>(date::year_month_day(day).month()); }

std::optional<TimePoint> shifted_from(LocalDateTime from, const Duration& d, int sign) {
  // n is at most 2^31 in size: every product below fits in 64 bits.
  const std::int64_t n = d.n * sign;
  switch (d.unit) {
    case Grain::kNone:
    case Grain::kSecond:
    case Grain::kMinute:
    case Grain::kHour: {
      // A duration without a unit is counted in seconds and gets second grain.
      std::int64_t factor = d.unit == Grain::kHour ? 3600 : d.unit == Grain::kMinute ? 60 : 1;
      auto t = in_range(epoch_seconds(from) + n * factor);
      if (!t) return std::nullopt;
      return TimePoint{*t, d.unit == Grain::kNone ? Grain::kSecond : d.unit};
    }
    case Grain::kDay:
    case Grain::kWeek: {
      std::int64_t days = n * (d.unit == Grain::kWeek ? 7 : 1);
      // Counting starts from midnight of the day, so the time of day is lost: 15:00 on the 3rd
      // plus one day is 00:00 on the 4th.
      auto t = in_range(epoch_seconds(LocalDateTime(date::floor<date::days>(from))) + days * 86400);
      if (!t) return std::nullopt;
      return TimePoint{*t, Grain::kDay};
    }
    case Grain::kMonth:
    case Grain::kQuarter:
    case Grain::kYear: {
      date::year_month_day today(date::floor<date::days>(from));
      std::int64_t step = d.unit == Grain::kYear ? 12 : d.unit == Grain::kQuarter ? 3 : 1;
      // Quarters and years are moved as 3 and 12 months, so one path handles year ends and the
      // range check.
      auto ym = month_from_count(month_count(today) + n * step);
      if (!ym) return std::nullopt;
      date::day last = (*ym / date::last).day();
      // The day is clamped after the move: 31 January 2024 plus one month is 29 February. Without
      // it the target could be a date that does not exist.
      date::year_month_day target = *ym / std::min(today.day(), last);
      return TimePoint{LocalDateTime(date::local_days(target)), Grain::kDay};
    }
  }
  return std::nullopt;
}

std::optional<Duration> fraction_of(Grain unit, std::int64_t num, std::int64_t den) {
  // A count too large for the calendar fails later, in shifted_from.
  constexpr std::int64_t kLargest = std::int64_t{1} << 40;
  // Rejects a zero denominator before the division below. Each recursive call passes here again,
  // so `num` is bounded before every multiplication and the product cannot overflow.
  if (den <= 0 || num < 0 || num > kLargest || den > kLargest) return std::nullopt;
  if (num % den == 0) return Duration{num / den, unit};
  // Each unit and the next smaller one, with how many of it make the unit.
  struct Step {
    Grain unit;
    Grain smaller;
    std::int64_t factor;
  };
  static constexpr Step kSteps[] = {
      {Grain::kYear, Grain::kMonth, 12},    {Grain::kQuarter, Grain::kMonth, 3}, {Grain::kMonth, Grain::kDay, 30},
      {Grain::kWeek, Grain::kDay, 7},       {Grain::kDay, Grain::kHour, 24},     {Grain::kHour, Grain::kMinute, 60},
      {Grain::kMinute, Grain::kSecond, 60},
  };
  for (const auto& step : kSteps) {
    if (step.unit != unit) continue;
    // Goes down one unit at a time until the division is exact: 3/4 of an hour becomes 180/4
    // minutes, which is 45. A month counts as 30 days here, and a second has no smaller unit, so a
    // fraction of one ends in nothing.
    return fraction_of(step.smaller, num * step.factor, den);
  }
  return std::nullopt;
}

std::optional<TimePoint> shifted(const Reference& ref, Grain unit, std::int64_t n) {
  return shifted_from(ref.now, Duration{n, unit}, 1);
}

namespace {

// The end is the first day of the month after the span, and it must exist as well: a span reaching
// the calendar's last December gives nothing.
std::optional<Moment> months_span(std::int64_t first_month_count, std::int64_t months, Grain grain) {
  auto a = month_from_count(first_month_count);
  auto b = month_from_count(first_month_count + months);
  if (!a || !b) return std::nullopt;
  return span_moment(TimePoint{LocalDateTime(date::local_days(*a / 1)), grain},
                     TimePoint{LocalDateTime(date::local_days(*b / 1)), grain});
}

}  // namespace

std::optional<Moment> period_span(const Reference& ref, Grain unit, int offset) {
  date::year_month_day today(ref.today);
  std::int64_t months = month_count(today);
  switch (unit) {
    case Grain::kDay: {
      auto d = ref.today + date::days(offset);
      return day_moment(d);
    }
    case Grain::kWeek: {
      // Starts from the Monday of the reference's week; the offset is widened to 64 bits before it
      // is multiplied into seconds.
      auto s = in_range(epoch_seconds(LocalDateTime(weekday_in_week(ref.today, 1, 0))) +
                        static_cast<std::int64_t>(offset) * 7 * 86400);
      if (!s) return std::nullopt;
      auto e = in_range(epoch_seconds(*s) + 7 * 86400);
      if (!e) return std::nullopt;
      return span_moment(TimePoint{*s, unit}, TimePoint{*e, unit});
    }
    case Grain::kMonth: return months_span(months + offset, 1, unit);
    // Rounds the month count down to the first month of its quarter before moving: May 2024 is
    // 24292, which rounds to 24291, April. Years do the same with 12.
    case Grain::kQuarter: return months_span(floor_div(months, 3) * 3 + std::int64_t{offset} * 3, 3, unit);
    case Grain::kYear: return months_span(floor_div(months, 12) * 12 + std::int64_t{offset} * 12, 12, unit);
    default: break;
  }
  return std::nullopt;
}

std::optional<Moment> month_span(std::int64_t year, std::int64_t month) {
  // The year is bounded before it is multiplied, so the month count cannot overflow.
  if (month < 1 || month > 12 || year < -32767 || year > 32767) return std::nullopt;
  return months_span(year * 12 + month - 1, 1, Grain::kMonth);
}

std::optional<Moment> quarter_span(std::int64_t year, std::int64_t quarter) {
  if (quarter < 1 || quarter > 4 || year < -32767 || year > 32767) return std::nullopt;
  // Quarter 3 gives (3 - 1) * 3 = 6 months after January, which is July.
  return months_span(year * 12 + (quarter - 1) * 3, 3, Grain::kQuarter);
}

std::optional<Moment> year_span(std::int64_t year) {
  // The limit is one year short of the calendar's last, since the span ends on 1 January of the
  // following year.
  if (year < -32767 || year > 32766) return std::nullopt;
  return months_span(year * 12, 12, Grain::kYear);
}

// `first` is included and the end is not, so a count of 1 covers just that day.
std::optional<Moment> days_span(date::local_days first, std::int64_t count) {
  auto s = in_range(epoch_seconds(LocalDateTime(first)));
  auto e = in_range(epoch_seconds(LocalDateTime(first)) + count * 86400);
  if (!s || !e) return std::nullopt;
  return span_moment(TimePoint{*s, Grain::kDay}, TimePoint{*e, Grain::kDay});
}

Moment weekend_of(date::local_days day) {
  // The week starts on Monday, so for a Sunday this is the day before, not the Saturday to come.
  date::local_days saturday = weekday_in_week(day, 6, 0);
  return span_moment(day_point(saturday), day_point(saturday + date::days(2)));
}

std::optional<Moment> week_of(date::local_days day) {
  const date::local_days monday = weekday_in_week(day, 1, 0);
  auto s = in_range(epoch_seconds(LocalDateTime(monday)));
  auto e = in_range(epoch_seconds(LocalDateTime(monday)) + 7 * 86400);
  if (!s || !e) return std::nullopt;
  return span_moment(TimePoint{*s, Grain::kWeek}, TimePoint{*e, Grain::kWeek});
}

std::optional<Moment> nth_week_of(const Moment& period, int n) {
  if (!period.start || !period.end || n == 0 || n > 53 || n < -53) return std::nullopt;
  const date::local_days first = day_of(*period.start);
  // The period's end is exclusive; its last day is the one before.
  const date::local_days last = day_of(*period.end) - date::days(1);
  // Thursdays: the first on or after the period's first day, the last on or
  // before its last day.
  const date::local_days thursday = n > 0 ? weekday_on_or_after(first, 4) + date::days(7 * (n - 1))
                                          : weekday_on_or_after(last - date::days(6), 4) + date::days(7 * (n + 1));
  if (thursday < first || thursday > last) return std::nullopt;
  return week_of(thursday);
}

std::optional<Moment> weekend_with(date::local_days day) {
  // The two tables give the shift to the first day and the number of days. A Tuesday goes back 3
  // to Saturday and covers 4 days, ending with itself; a Wednesday goes forward 3 and covers the 2
  // days of the coming weekend, without itself.
  static constexpr int kFrom[] = {-1, -2, -3, 3, 0, 0, 0};  // by weekday, Sunday first
  static constexpr int kDays[] = {2, 3, 4, 2, 4, 3, 2};
  const unsigned wd = date::weekday(day).c_encoding();
  return days_span(day + date::days(kFrom[wd]), kDays[wd]);
}

std::optional<Moment> nth_weekend_of(const Moment& month, int n) {
  // A month is recognised by the grain of its start, so a span over the same days at day grain is
  // refused.
  if (!month.start || month.start->grain != Grain::kMonth || n == 0 || n > 5 || n < -5) return std::nullopt;
  const date::local_days first = day_of(*month.start);
  // Every negative count starts from the last Saturday and then steps back: -3 takes off 14 days.
  auto saturday = nth_weekday(year_of(first), month_of(first), 6, n > 0 ? n : -1);
  if (!saturday) return std::nullopt;
  *saturday -= date::days(n < -1 ? 7 * (-n - 1) : 0);
  // Counting back too far, such as -5 in a month with four Saturdays, leaves the month.
  if (*saturday < first) return std::nullopt;
  // The Sunday may lie in the next month; the Saturday alone decides where the weekend belongs.
  return weekend_of(*saturday);
}

std::optional<Moment> season_span(std::int64_t year, int season) {
  if (season < 0 || season > 3 || year < -32767 || year > 32766) return std::nullopt;
  // Month 2 after January is March. Winter starts at 2 + 9 = 11, December, and ends on 1 March of
  // the next year.
  return months_span(year * 12 + 2 + season * 3, 3, Grain::kMonth);
}

std::pair<std::int64_t, int> season_of(date::local_days day) {
  std::int64_t year = year_of(day);
  unsigned month = month_of(day);
  // January and February close the winter that began the December before, so they carry the
  // previous year.
  if (month <= 2) return {year - 1, 3};
  if (month == 12) return {year, 3};
  return {year, static_cast<int>((month - 3) / 3)};
}

std::int64_t season_year(date::local_days today, int season, std::optional<int> which) {
  const auto [year, current] = season_of(today);
  // A season earlier in the order than the current one is over and moves to the next year. In
  // October 2024 "summer" is 2025 and "winter" 2024; in January 2024, which is winter 2023,
  // "summer" is 2024.
  if (!which) return year + (season < current ? 1 : 0);
  // The running season counts from its own year, others from the calendar year. In January 2024
  // "this winter" is 2023 and "this summer" 2024.
  return (season == current ? year : year_of(today)) + *which;
}

std::optional<Moment> period_edge(const Moment& period, Grain unit, Edge edge) {
  if (!period.start || !period.end) return std::nullopt;
  const date::local_days first = day_of(*period.start);
  const date::local_days after = day_of(*period.end);
  switch (edge) {
    case Edge::kBegin:
      // The edges of a year are whole months, January and July, at month grain; the other results
      // are spans of days.
      if (unit == Grain::kYear) return month_span(year_of(first), 1);
      // A week begins with its first day alone; other periods begin with their first ten days.
      return days_span(first, unit == Grain::kWeek ? 1 : 10);
    case Edge::kMiddle:
      if (unit == Grain::kYear) return month_span(year_of(first), 7);
      if (unit == Grain::kWeek) return days_span(first + date::days(2), 1);
      // For a month this is the 15th; the week above takes its Wednesday.
      return days_span(first + date::days(14), 1);
    case Edge::kEnd: return days_span(after - date::days(1), 1);
  }
  return std::nullopt;
}

date::local_days weekday_in_week(date::local_days today, unsigned weekday, int week_offset) {
  // The ISO number runs from 1 for Monday to 7 for Sunday, so a Sunday goes back six days and
  // stays in the week it ends.
  date::local_days monday = today - date::days(date::weekday(today).iso_encoding() - 1);
  // (weekday + 6) % 7 turns the Sunday-first number into days after Monday: Monday 1 gives 0 and
  // Sunday 0 gives 6.
  return monday + date::days((weekday + 6) % 7) + date::days(7 * week_offset);
}

date::local_days weekday_on_or_after(date::local_days today, unsigned weekday) {
  // The 7 is added before the subtraction so that the unsigned value cannot wrap below zero. From
  // a Wednesday to Monday it is (1 + 7 - 3) % 7 = 5 days; the same weekday gives 0, today itself.
  return today + date::days((weekday + 7 - date::weekday(today).c_encoding()) % 7);
}

date::local_days weekday_after(date::local_days today, unsigned weekday) {
  // Starting a day later makes the search strict: asked for Monday on a Monday, it gives the one a
  // week ahead.
  return weekday_on_or_after(today + date::days(1), weekday);
}

std::optional<date::local_days> nth_weekday(std::int64_t year, std::int64_t month, unsigned weekday, int n) {
  // Also serves as the check of year and month, so both are known to be valid below.
  auto first = civil_date(year, month, 1);
  if (!first) return std::nullopt;
  if (n == -1) {
    auto last =
        date::local_days(date::year_month_day(*first).year() / date::year_month_day(*first).month() / date::last);
    // Steps back from the month's last day: if that is a Wednesday and Friday is wanted, (3 + 7 -
    // 5) % 7 = 5 days back.
    return last - date::days((date::weekday(last).c_encoding() + 7 - weekday) % 7);
  }
  if (n < 1 || n > 5) return std::nullopt;
  auto d = weekday_on_or_after(*first, weekday) + date::days(7 * (n - 1));
  // A fifth weekday that the month does not have falls in the next month and gives nothing.
  if (month_of(d) != static_cast<unsigned>(month)) return std::nullopt;
  return d;
}

}  // namespace vantorel::temporal::nl
