#pragma once
// What the readers of the date parser compute and read against: a time of
// day, the reference (the moment, zone and region a text is said at), a
// moment (a point or an interval), and the calendar arithmetic that turns a
// matched phrase into a wall-clock point. Every room may use them.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>

#include "temporal/datetime.h"
#include "temporal/nl/place/holidays.h"
#include "temporal/nl/place/region.h"
#include "temporal/parser.h"

namespace vantorel::temporal::nl {

// ---- Values --------------------------------------------------------------

// A time of day a phrase names; midnight is 00:00 of the following day.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool next_day = false;
  Grain grain = Grain::kHour;  // minute when the minutes are stated and not zero, second with seconds
  // Said without am / pm or a part of the day, hour 1..12: it may be the
  // hour or twelve hours later.
  bool twelve_hour = false;
  // Said with a zone ("4pm CET", "+08:00"): its UTC offset in seconds.
  std::optional<std::int32_t> zone_offset;
  // Said with a zone named after an area whose clocks change ("2pm PT"):
  // its name in the time-zone database; the offset is the area's on the day.
  std::string_view zone_area;
  // Said with a country's time ("India time", 日本时间): its ISO 3166 code;
  // the clocks of its zones where they agree at the instant named.
  std::string_view zone_country;
  bool zoned() const { return zone_offset || !zone_area.empty() || !zone_country.empty(); }
  // The zone of `other`, said once for both ("1-2pm PT").
  void take_zone(const TimeOfDay& other) {
    zone_offset = other.zone_offset;
    zone_area = other.zone_area;
    zone_country = other.zone_country;
  }
};

TimeOfDay clock_time(int hour, int minute, int second = -1);

// Which way a time named without saying which one is read: the coming one,
// or in a clause that tells of the past its last one at or before the
// reference ("i met her monday", "we moved on june 3rd", "breakfast was at
// 8").
enum class Direction : std::uint8_t { kComing, kPast };

// The reference as the rules see it.
struct Reference {
  LocalDateTime now;
  date::local_days today;
  std::chrono::seconds offset{0};  // the reference's own UTC offset
  // The zone the text is said in, as the caller named it (a name of the
  // time-zone database); empty where only the offset is known.
  std::string_view zone;
  // The direction of the clause being read, set by the parser from the
  // clause's tense; every reader of a weekday, a date without a year, a
  // month, a season, a holiday, a clock without a day or "the 10th" asks it.
  Direction direction = Direction::kComing;
  // The region the zone names (place/region.h), set once per text by the
  // parser: its customs decide a date in figures, a holiday's day and the
  // phrases read.
  place::Region region;
  explicit Reference(LocalDateTime local, std::chrono::seconds utc_offset = std::chrono::seconds(0),
                     std::string_view zone_name = {})
      : now(local), today(date::floor<date::days>(local)), offset(utc_offset), zone(zone_name) {}
};

// What a rule yields: a point, or an interval [start, end) where either
// side may be open ("by 2pm", "since 2014").
enum class PartOfDay : std::uint8_t;

struct Moment {
  std::optional<TimePoint> start;
  std::optional<TimePoint> end;
  bool interval = false;
  // How the phrase said it, for joining it with the rest of the sentence: a
  // point read from a time of day keeps the time as said, and the day the
  // phrase put it on (none when its next occurrence was taken); a day, or a
  // part of one, said without a time keeps that day and part.
  std::optional<TimeOfDay> clock;
  std::optional<date::local_days> clock_day;
  std::optional<date::local_days> day;
  std::optional<PartOfDay> part;
};

inline Moment point_moment(const TimePoint& p) { return Moment{p, std::nullopt, false, {}, {}, {}, {}}; }
inline Moment span_moment(std::optional<TimePoint> start, std::optional<TimePoint> end) {
  return Moment{std::move(start), std::move(end), true, {}, {}, {}, {}};
}
// The point a moment stands for when it is combined with another: its
// start, else its end.
const TimePoint* lead_point(const Moment& m);
// The interval from the lead point of `left` to the end of `right` (its lead
// point when it is a point): "from 3pm to 5pm", "周一到周三". Nothing when
// either side has no point.
std::optional<Moment> span_of(const Moment& left, const Moment& right);
LocalDateTime wall_clock(const TimePoint& p);
// The day a point lies in.
date::local_days day_of(const TimePoint& p);

// A point at the start of a day.
TimePoint day_point(date::local_days day);
// A day as an interval of one day.
Moment day_moment(date::local_days day);
// A day at a time of day; nothing outside the calendar's years. An hour
// said without am / pm on a named day is read as the afternoon for 1..7.
std::optional<TimePoint> at_time(const Reference& ref, date::local_days day, const TimeOfDay& time);
// A time of day with no day: its next occurrence at or after the
// reference's minute (today, else tomorrow). An hour said without am / pm
// is either of its places on the dial (12:20 is 00:20 or 12:20, 9 is 09:00
// or 21:00): the next is the nearer of them.
std::optional<TimePoint> next_time(const Reference& ref, const TimeOfDay& time);
// Its last occurrence at or before the reference's minute (today, else
// yesterday): the time a phrase that looks back names ("since 9am").
std::optional<TimePoint> last_time(const Reference& ref, const TimeOfDay& time);
// Its occurrence nearest the reference, yesterday's, today's or
// tomorrow's, at the hour as written: the time a machine's clock with
// seconds stamps, which may have just passed ("11:17:54 Msg_Change" pasted
// at 11:34 is 11:17 that day).
std::optional<TimePoint> nearest_time(const Reference& ref, const TimeOfDay& time);

// The parts of the day, each an interval of hours (past 24 runs into the
// next day).
enum class PartOfDay : std::uint8_t { kEarlyMorning, kMorning, kNoon, kAfternoon, kEvening, kNight };
// Early, mid or late in a part of the day ("early morning" 04-09, "late
// tonight" 21-24); the whole part otherwise.
enum class PartEdge : std::uint8_t { kWhole, kEarly, kMid, kLate };
// The part of the day on `day`, at hour grain.
std::optional<Moment> part_of_day(date::local_days day, PartOfDay part, PartEdge edge = PartEdge::kWhole);
// A time of day read within a part of the day ("8" in the evening is
// 20:00); nothing when the hour cannot lie in it.
std::optional<TimeOfDay> within_part(TimeOfDay time, PartOfDay part);
// A day with a part of it ("tomorrow morning", "明天早上").
struct DayAndPart {
  date::local_days day;
  PartOfDay part;
  PartEdge edge = PartEdge::kWhole;
};

// A valid civil date, nothing otherwise (any year the calendar holds).
std::optional<date::local_days> civil_date(std::int64_t year, std::int64_t month, std::int64_t day);
// A year written with two digits: 69-99 are 1969-1999, 00-68 are 2000-2068
// (the pivot of POSIX strptime's %y).
int two_digit_year(int yy);
int year_of(date::local_days day);
unsigned month_of(date::local_days day);

// A count of units; fractions are stated in the next smaller unit
// (half an hour is 30 minutes).
struct Duration {
  std::int64_t n = 0;
  Grain unit = Grain::kDay;
};
// `from` moved by a duration (months and years keep the day, clamped to
// the month's end). Units of an hour or less keep the time and their grain;
// longer ones give the start of the day at day grain. Nothing when the
// result leaves the calendar's years.
std::optional<TimePoint> shifted_from(LocalDateTime from, const Duration& d, int sign);
// `num`/`den` of a unit as a whole count of the largest smaller unit that
// holds it exactly (3/4 h is 45 minutes, 1.5 days 36 hours, half a month 15
// days, 1.5 years 18 months); nothing when no unit down to the second does.
std::optional<Duration> fraction_of(Grain unit, std::int64_t num, std::int64_t den);
std::optional<TimePoint> shifted(const Reference& ref, Grain unit, std::int64_t n);

// Whole periods as intervals at the period's grain: the week (Monday
// start), month, quarter or year `offset` units from the reference's.
std::optional<Moment> period_span(const Reference& ref, Grain unit, int offset);
std::optional<Moment> month_span(std::int64_t year, std::int64_t month);
std::optional<Moment> quarter_span(std::int64_t year, std::int64_t quarter);
std::optional<Moment> year_span(std::int64_t year);
// `count` days from `first`, at day grain.
std::optional<Moment> days_span(date::local_days first, std::int64_t count);
// Saturday and Sunday of the Monday-start week holding `day`.
Moment weekend_of(date::local_days day);
// The weekend a holiday or a date belongs to, with the day in it ("memorial
// day weekend", 国庆节周末): from the Saturday before a Monday or Tuesday,
// from a Thursday or Friday itself, the one after a Wednesday.
std::optional<Moment> weekend_with(date::local_days day);
// The Monday-start week holding `day`, at week grain.
std::optional<Moment> week_of(date::local_days day);
// The n-th week of a period (a month or a year), counting the Monday-start
// weeks whose Thursday lies in it, as ISO 8601 counts the weeks of a year: a
// week belongs where most of its days are. n = -1 is the last such week, -2
// the one before it. Nothing past the period's weeks.
std::optional<Moment> nth_week_of(const Moment& period, int n);
// The n-th weekend of a month, counted by its Saturdays (-1 the last, -2 the
// one before it); nothing for a period that is not a month.
std::optional<Moment> nth_weekend_of(const Moment& month, int n);
// Spring (March-May) 0, summer 1, autumn 2, winter 3 (December to
// February, named by the year of its December); month grain.
std::optional<Moment> season_span(std::int64_t year, int season);
// The season a day lies in, and its year as season_span counts it.
std::pair<std::int64_t, int> season_of(date::local_days day);
// The year, as season_span counts it, of the `season` a phrase names on
// `today`: with no `which` ("summer") the next one not yet over; with 0
// ("this summer") this year's, the one we are in or, in the winter that
// began last December, the one still to come; with 1 and -1 ("next
// summer", "last summer") the ones a year after and before that.
std::int64_t season_year(date::local_days today, int season, std::optional<int> which);

// A part of a period: its first days, its middle, its last day.
enum class Edge : std::uint8_t { kBegin, kMiddle, kEnd };
std::optional<Moment> period_edge(const Moment& period, Grain unit, Edge edge);

// Weekdays count from Sunday (0) to Saturday (6). Weeks start on Monday.
// The weekday in the Monday-start week `week_offset` weeks from the
// reference's; the nearest such day on or after the reference date; the
// next such day after it.
date::local_days weekday_in_week(date::local_days today, unsigned weekday, int week_offset);
date::local_days weekday_on_or_after(date::local_days today, unsigned weekday);
date::local_days weekday_after(date::local_days today, unsigned weekday);
// The n-th (1..5) or last (-1) weekday of a month.
std::optional<date::local_days> nth_weekday(std::int64_t year, std::int64_t month, unsigned weekday, int n);

// The holidays and their days by region (place/holidays.h), as the rules
// name them.
using place::Holiday;
using place::holiday_in_year;
using place::holiday_qualifier_names;
using place::lunar_to_gregorian;
using place::uncomputed_holiday_names;
// The holiday's next occurrence on or after the reference date (`strict`:
// after it), or its last one before it (`past`), on the days the
// reference's region keeps it.
std::optional<date::local_days> holiday_next(const Reference& ref, Holiday holiday, bool strict);
std::optional<date::local_days> holiday_last(const Reference& ref, Holiday holiday);

}  // namespace vantorel::temporal::nl
