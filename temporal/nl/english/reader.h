#pragma once
// The English grammar. Small rules each read one kind of phrase and yield a
// day, a time of day, a part of the day, a duration or a whole moment (a
// point or an interval with its grain); the combinators below them join a
// day and a time in either order, a part of the day with a day or a time, a
// duration with an anchor, and two moments into an interval.
//
//   days          today, tomorrow, yesterday, the day after tomorrow, the day
//                 before yesterday; [this|next|last] monday .. sunday (alone:
//                 the next such day), friday after next, 3 fridays from now,
//                 next week's tuesday, tuesday the 19th; may 5[th][, 2024], 5
//                 may, the 5th of may, 14th april 15; dates in figures with
//                 "/", "-" or ".", month first unless the first number is over
//                 12, two- or four-digit years (10/31/74, 31.10.1974,
//                 31/oct/1974, 2-15, 2024-05-01); a date with its weekday; the
//                 21st, the 20th of next month; the first tuesday of october,
//                 the last friday of next month, the last day of the month;
//                 holidays; in 3 days, 3 days ago, a week from tomorrow, 2
//                 days after christmas
//   clock times   3pm, 3 p.m., 3:15p, 3:30pm, 15:00, 9:01:10 am, 15h30, 5.30pm,
//                 330 pm, at 730, noon, midnight, 5 o'clock, at 5, 5ish, half
//                 past five, a quarter to six, ten past 5, 20 past 3pm, 15
//                 minutes past noon; then a zone: utc, gmt, cet, est, pst, +08:00,
//                 utc+8 (moved to the reference's offset). Without a day, a
//                 time is its next occurrence
//   parts of day  morning 04-12, afternoon 12-19, evening and tonight 18-24,
//                 night 18-04, lunch 12-14: intervals, early / mid / late in
//                 them (early morning, late tonight), with a day (monday
//                 morning, last night, monday early morning) and with a time
//                 (tonight at 8, 9 in the morning, 3:20 in afternoon)
//   durations     in 2 hours, 3 days ago, 2 hours from now, in half an hour,
//                 in 3/4 h, in 1.5 hours, a quarter of an hour, 1 hour and 30
//                 minutes, an hour and a half later; with a time: in 3 days at
//                 5pm
//   periods       this/next/last week, month, quarter, year, weekend, season;
//                 the week after next; the last 2 days, the next 3 weeks; may,
//                 in may, next march, march after next, june 2025, 10/2014; in
//                 2025; q3, 2018q4, the third quarter [of 2025]; [this|next|
//                 last] summer; the end / beginning / middle of the month, end
//                 of next month, beginning of next year, end of may; the second
//                 last week of october 2018, the first weekend of september
//   intervals     from X to Y, between X and Y, X - Y, 3-5pm, 9am to 5pm,
//                 1pm-2pm tomorrow, between 8 and 10 tomorrow morning,
//                 tonight 8-10, 12 to 16 september, july 13-15; moved from X
//                 to Y is Y
//   open          by X, until X, till X, through X, before X (end only);
//                 since X, after X, from X, after school (start only)
//   short forms   eod, eom, bom, eoy, boy, asap, at the moment; qtr, yr, wk;
//                 a fortnight; half three; at 3 15; approximately 1030; 9
//                 tomorrow; the ides of march; the closest monday to oct 5th;
//                 the third tuesday after christmas; the fifth last day of
//                 may; march in 1 year; two upcoming weeks; rest of the week
// What the grammar reads only in part, or beside a word that changes its
// meaning (an era, a zone after a day, "ish", "closest", "anytime", "end
// of", a second bound), is passed over (fragment.h).
//
// This header is the grammar's own, for the files that hold its rules: each
// section of the class names its file. The parser reaches the grammar
// through rules.h.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>

#include "temporal/nl/grammar.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::english {

using sentence::Maybe;
using sentence::Tokens;

// A holiday's name starting at token i ("good friday", "st. patrick's
// day"): the index past it and the holiday.
Maybe<Holiday> english_holiday(const Tokens& t, std::size_t i);
// A holiday's name the parser knows but does not compute ("diwali", "the
// night of power"): the index past it.
std::optional<std::size_t> english_uncomputed_holiday(const Tokens& t, std::size_t i);
// Tokens from i spelling `words` as holiday names are spelled (see
// kHolidays): the index past them.
std::optional<std::size_t> english_name(const Tokens& t, std::size_t i, std::string_view words);

// Whether "time" at token k ends the name of a zone after a clock ("3pm
// Japan time", "3pm Spain time", "9am australian eastern time"), which
// changes what a time beside it means (zones.cc).
bool ends_a_zone_name(const Tokens& t, std::size_t k);

// Whether the word at token k, right after a number, names what the number
// counts or ranks ("the 2nd floor", "the first time", "800 people", "1/2
// cup"): a plain word the grammar does not read, other than the little
// words that follow a date or a time in a sentence ("the 21st is fine",
// "the 3rd i think").
bool names_a_thing(const Tokens& t, std::size_t k);

// Whether the number at token i labels a thing ("room 4", "gate 12", "Vol.
// 12", "issue #303"): no clock and no count of a time beside it
// (labels.cc).
bool labelled_number(const Tokens& t, std::size_t i);
// Whether the number at token i with the one letter glued after it is a
// label ("room 4a", "3b", "4a" with no clock word near), not an hour and
// its half ("8p", "meet at 4a").
bool letter_label(const Tokens& t, std::size_t i);

// Whether the word at token k moves a time ("moved", "push", "rescheduled"):
// what follows its "to" is where the time went.
bool moves_a_time(const Tokens& t, std::size_t k);

// Whether the word at token k is what a number before it counts: a unit,
// a plural ("15ish goals", "after 3 calls"), people, or "of" ("3 of us").
bool counted_next(const Tokens& t, std::size_t k);

// Whether a clock time starts at token k, as a sentence says one: "at 10",
// "@ 3", "at three", "at half past two", "10am", "4:15pm", "16:00", "4
// o'clock", "2ish", "2-4pm", noon, midnight; a bound, a range or "around"
// before an hour ("by 5", "after 3", "from 2 to 4", "around 2").
bool english_clock_at(const Tokens& t, std::size_t k);
// An hour in figures or words at token k ("3", "three"), not part of a
// longer number nor counting a unit.
bool english_hour_at(const Tokens& t, std::size_t k);

// Whether "early" or "late" at token i says someone is early or late for
// something ("don't be late", "running late"), no edge of a day.
bool late_for_something(const Tokens& t, std::size_t i);

// Whether the word before token i is one after which a person's name comes
// ("with", "call", "tell", "w/"): a word there that is near a day word or a
// calendar's name is a name.
bool names_a_person_next(const Tokens& t, std::size_t i);

// The English rules, read over one token list against one reference; the
// frame (grammar.h) tries them and builds what they read into moments.
class English : public Grammar<English> {
 public:
  using Grammar::Grammar;

 private:
  friend class Grammar<English>;

  // ---- words and numbers (words.cc) ----

  bool w(std::size_t i, std::string_view text) const { return t_.word(i, text); }
  Maybe<std::string_view> word_apostrophe(std::size_t i) const;
  std::optional<std::size_t> spelled(std::size_t i, std::string_view word) const;
  std::optional<std::size_t> o_clock(std::size_t i) const;
  std::size_t skip(std::size_t i, std::initializer_list<std::string_view> words) const {
    for (auto word : words) {
      if (w(i, word)) return i + 1;
    }
    return i;
  }
  std::size_t skip_the(std::size_t i) const { return skip(i, {"the"}); }
  Maybe<std::int32_t> count(std::size_t i) const;
  Maybe<std::int32_t> ordinal(std::size_t i) const;
  Maybe<std::int32_t> day_number(std::size_t i) const;
  Maybe<std::int32_t> year_number(std::size_t i) const;

  // ---- days (days.cc) ----

  Maybe<date::local_days> day(std::size_t i) const;
  Maybe<date::local_days> read_day(std::size_t i) const;
  Maybe<date::local_days> day_word(std::size_t i) const;
  Maybe<int> week_word(std::size_t i) const;
  Maybe<date::local_days> weekday(std::size_t i) const;
  Maybe<date::local_days> with_weekday(std::size_t i, Maybe<date::local_days> d, bool figures = false) const;
  bool year_in(std::size_t from, std::size_t end) const;
  std::optional<date::local_days> day_on_weekday(int day, unsigned wd) const;
  date::local_days weekday_before(unsigned wd) const;
  std::optional<unsigned> weekday_plural(std::size_t i) const;
  Maybe<date::local_days> counted_weekday(std::size_t i) const;
  Maybe<int> week_after(std::size_t k) const;
  Maybe<date::local_days> week_on(std::size_t i) const;
  Maybe<date::local_days> holiday(std::size_t i) const;
  // "the day before X" (counted.cc).
  Maybe<date::local_days> day_from_day(std::size_t i) const;

  // ---- dates and months (dates.cc) ----

  Maybe<date::local_days> dated(std::size_t end, std::int64_t year, std::int64_t month, std::int64_t d) const;
  Maybe<date::local_days> undated(std::size_t end, std::int64_t month, std::int64_t d) const;
  Maybe<std::int32_t> date_year(std::size_t i) const;
  Maybe<std::int32_t> short_year(std::size_t i) const;
  Maybe<date::local_days> month_first(std::size_t i) const;
  Maybe<date::local_days> day_first(std::size_t i) const;
  std::pair<int, int> month_and_day(int first, int second) const;
  Maybe<date::local_days> numeric_date(std::size_t i, std::optional<unsigned> weekday = std::nullopt) const;
  bool dash_date_meant(std::size_t i, std::size_t end, int first, int second) const;
  Maybe<date::local_days> day_of_month(std::size_t i) const;
  bool measures(std::size_t i) const;
  bool fraction_meant(std::size_t i, std::size_t end, int first, int second) const;
  bool code_or_rating(std::size_t i) const;
  bool monthless_day_meant(std::size_t the, std::size_t at, std::size_t end) const;
  Maybe<Moment> month_ref(std::size_t i) const;
  Maybe<Moment> named_month(std::size_t i) const;
  Maybe<date::local_days> nth_in_period(std::size_t i) const;
  Maybe<date::local_days> ides(std::size_t i) const;

  // ---- durations (durations.cc) ----

  // An amount as a fraction: "3", "three", "a", "1.5", "3/4", "half", "a
  // quarter", "three quarters", "three-quarters", "2 and a half".
  struct Amount {
    std::int64_t num = 0;
    std::int64_t den = 1;
    bool whole = true;  // no fraction written: "and a half" may follow the unit
  };
  Maybe<Amount> amount(std::size_t i) const;
  Maybe<Duration> duration(std::size_t i) const;
  Maybe<Duration> single_duration(std::size_t i) const;
  Maybe<Moment> relative(std::size_t i) const;

  // ---- times of day (clock.cc) ----

  Maybe<bool> meridiem(std::size_t i) const;
  Maybe<TimeOfDay> finish_clock(std::size_t k, int hour, int minute, int second, bool leading_zero) const;
  Maybe<TimeOfDay> clock(std::size_t i) const;
  bool counts_next(std::size_t k, std::size_t end) const;
  bool on_any_day(std::size_t k) const;
  // ---- zones (zones.cc) ----

  // A zone said after a clock: a fixed offset in seconds, the name of an
  // area whose offset is its clocks' on the day, or a country whose zones'
  // clocks agree then.
  struct ZoneSaid {
    std::optional<std::int32_t> offset;
    std::string_view area;
    std::string_view country;
  };
  // `clock`: the time it follows.
  Maybe<ZoneSaid> zone(std::size_t i, const TimeOfDay& clock) const;
  Maybe<ZoneSaid> place_time(std::size_t i) const;
  Maybe<int> hour_word(std::size_t i) const;
  Maybe<TimeOfDay> bare_clock(std::size_t i, bool after_at) const;
  bool dotted_clock(std::size_t i, std::size_t end) const;
  bool measures_next(std::size_t k) const;
  bool dotted_date_meant(std::size_t i) const;
  bool short_sentence(std::size_t i, std::size_t end) const;
  bool day_beside(std::size_t i, std::size_t end) const;
  Maybe<TimeOfDay> named_hour(std::size_t i) const;
  Maybe<TimeOfDay> past_to(std::size_t i) const;
  Maybe<TimeOfDay> hour_only(std::size_t i) const;
  Maybe<TimeOfDay> hour_ending_clause(std::size_t i) const;
  Maybe<TimeOfDay> hour_in_figures(std::size_t i) const;
  bool moved_before(std::size_t i) const;
  Maybe<TimeOfDay> clock_or_hour(std::size_t i) const;
  Maybe<TimeOfDay> hour_alone(std::size_t i) const;
  TimeOfDay reference_clock() const;

  // ---- stamps (stamps.cc) ----

  Maybe<TimeOfDay> stamp_clock(std::size_t i, bool fraction) const;
  Maybe<Moment> machine_stamp(std::size_t i) const;
  Maybe<TimeOfDay> listing_clock(std::size_t i) const;
  Maybe<Moment> link_stamp(std::size_t i) const;

  // ---- parts of the day (parts_of_day.cc) ----

  struct Part {
    PartOfDay part;
    PartEdge edge = PartEdge::kWhole;
  };
  Maybe<PartEdge> edge_word(std::size_t i) const;
  Maybe<Part> part_word(std::size_t i) const;
  Maybe<Part> part_phrase(std::size_t i) const;
  Maybe<DayAndPart> day_part(std::size_t i) const;

  // ---- moments (reader.cc) ----

  std::optional<std::size_t> now_word(std::size_t i) const;
  bool now_in_discourse(std::size_t i) const;
  Maybe<Moment> timed(std::size_t i) const;
  bool part_alone(std::size_t i, std::size_t end) const;
  struct SentenceWords {
    std::size_t end = 0;
    int count = 0;
    std::optional<PartOfDay> meal;
  };
  SentenceWords sentence_words(std::size_t i, int most = 4) const;
  std::optional<PartOfDay> meal_or_part(std::size_t i) const;

  // ---- periods (periods.cc) ----

  Maybe<Moment> period(std::size_t i) const;
  // The readers period tries, in its order.
  Maybe<Moment> which_period(std::size_t i) const;
  Maybe<Moment> week_period(std::size_t i) const;
  Maybe<Moment> holiday_weekend(std::size_t i) const;
  Maybe<Moment> short_edge(std::size_t i) const;
  Maybe<Moment> rest_or_all(std::size_t i) const;
  Maybe<Moment> after_next(std::size_t i) const;
  Maybe<Moment> weekend_period(std::size_t i) const;
  Maybe<Moment> recent_period(std::size_t i) const;
  Maybe<Moment> month_period(std::size_t i) const;
  Maybe<Moment> year_period(std::size_t i) const;
  Maybe<Moment> quarter_period(std::size_t i) const;
  Maybe<Moment> season_period(std::size_t i) const;
  Maybe<Moment> edge_period(std::size_t i) const;
  Maybe<Moment> week_of_period(std::size_t i) const;
  Maybe<Moment> figure_month(std::size_t i) const;
  Maybe<Moment> month_or_year(std::size_t i) const;
  Maybe<Moment> counted_week(std::size_t i) const;
  std::optional<std::size_t> weekend_word(std::size_t i) const;

  // ---- intervals (ranges.cc) ----

  // How a range opens ("from", "between", a day then "between"), and the
  // small readers range() takes the longest of.
  struct RangeOpening {
    bool from = false;
    bool between = false;
    bool day_then_between = false;
    std::size_t k = 0;  // where its first end starts
  };
  Maybe<Moment> range(std::size_t i) const;
  RangeOpening range_opening(std::size_t i) const;
  Maybe<Moment> moved_range(std::size_t i, const RangeOpening& opening) const;
  Maybe<Moment> days_of_a_month(std::size_t i, const RangeOpening& opening) const;
  Maybe<Moment> days_listed(std::size_t i, const RangeOpening& opening) const;
  Maybe<Moment> clock_range(std::size_t i, const RangeOpening& opening) const;
  std::optional<Moment> clock_span(TimeOfDay a, TimeOfDay b, std::optional<date::local_days> when) const;
  Maybe<Moment> hours_beside_a_day(std::size_t i, const RangeOpening& opening) const;
  Maybe<Moment> length_from(std::size_t i, const RangeOpening& opening) const;
  Maybe<Moment> day_until_clock(std::size_t i, const RangeOpening& opening) const;
  Maybe<Moment> two_moment_range(std::size_t i, const RangeOpening& opening) const;
  // A time changed to another (changes.cc); `changing_` counts the
  // reads inside one, which do not look for another.
  Maybe<Moment> changed(std::size_t i) const;
  Maybe<Moment> change_to(std::size_t i) const;
  mutable int changing_ = 0;
  std::optional<std::size_t> range_separator(std::size_t at, bool between) const;
  Maybe<Moment> day_range(std::size_t i) const;
  Maybe<Moment> listed_days(std::size_t i) const;
  std::optional<TimePoint> start_before(date::local_days d, TimeOfDay start, std::optional<TimePoint> s,
                                        const std::optional<TimePoint>& e) const;
  bool subject_of_verb(std::size_t i, bool participles = false) const;
  bool verb_at(std::size_t i, bool participles) const;
  Maybe<Moment> open(std::size_t i) const;
  bool day_in_sentence(std::size_t from, std::size_t end) const;
};

}  // namespace vantorel::temporal::nl::english
