#pragma once
// What the English and Chinese grammars are built on: the tokens and the
// reference they read, the days they remember within one expression, the
// order in which a whole expression is tried, and the builders that turn
// what a rule read into a moment.

#include <array>
#include <cstddef>
#include <optional>

#include <date/date.h>

#include "temporal/nl/no_time/counted_from.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl {

// The `span` before (sign -1) or after (sign 1) the reference: "the last 3
// days", "the next 2 hours", "最近三天". Units of an hour or less run from
// the reference's instant at their own grain; longer ones are whole days
// that end where today starts, or start with tomorrow.
std::optional<Moment> recent_span(const Reference& ref, const Duration& span, int sign);

// From the start of `first` to the end of `last`, at day grain ("12 to 16
// september", "9月12日到16日"); nothing when either is no date or `last`
// is not after `first`.
std::optional<Moment> days_through(std::optional<date::local_days> first, std::optional<date::local_days> last);

// An interval open on one side: up to `p` ("by 2pm", "周五之前") when
// `ends`, else from it ("since 2014", "从明天起").
Moment open_span(const TimePoint& p, bool ends);

// A date said with a weekday ("fri, jul 18", "5月20日周一"). When the two
// disagree and no year was written, the same month and day in the nearest
// year where they agree (the later one of two as near); nothing when they
// disagree and the year was written, or no year within four centuries
// agrees. Never a day that is not that weekday. A date in figures is not
// asked: its weekday chooses between its readings (English::numeric_date)
// and neither moves its year nor refuses it.
std::optional<date::local_days> agreeing_date(date::local_days d, unsigned weekday, bool year_written);

// The frame of a grammar. `Rules` is the grammar itself and gives the rules
// the frame tries: now_word, timed, period, relative, day, day_part and
// read_day for a single moment; range and open for intervals. An object
// reads one token list against one reference, on one thread.
template <typename Rules>
class Grammar {
 public:
  Grammar(const sentence::Tokens& t, const Reference& ref) : t_(t), ref_(ref) {}

  // Reads a weekday named without its week that is today's weekday as today
  // instead of a week on: a Chinese 周三晚上八点 said on a Wednesday morning,
  // while its time is still ahead.
  void read_todays_weekday_as_today() { todays_weekday_ = true; }

  // The longest expression that starts at token i.
  sentence::Maybe<Moment> longest(std::size_t i) const {
    start_ = i;
    sentence::Longest<Moment> best;
    best(simple(i));
    best(rules().range(i));
    best(rules().open(i));
    return best.best;
  }

 protected:
  // Everything but the intervals of two moments and the open ones.
  sentence::Maybe<Moment> simple(std::size_t i) const {
    sentence::Longest<Moment> best;
    if (auto k = rules().now_word(i))
      best(sentence::Read<Moment>{*k, point_moment(TimePoint{ref_.now, Grain::kSecond})});
    best(rules().timed(i));
    best(rules().period(i));
    best(rules().relative(i));
    if (auto d = rules().day(i)) {
      Moment m = day_moment(d->value);
      m.day = d->value;
      best(sentence::Read<Moment>{d->end, std::move(m)});
    }
    if (auto dp = rules().day_part(i)) {
      if (auto span = part_of_day(dp->value.day, dp->value.part, dp->value.edge)) {
        span->part = dp->value.part;
        // A part said alone ("the morning", 早上) names no day: a time in it
        // is its next one.
        // "tonight" and "this morning" name today ("tonight by 11", "broke
        // this morning").
        if (dp->value.day != ref_.today || rules().day(i) || t_.word_in(i, {"tonight", "this"})) {
          span->day = dp->value.day;
        }
        best(sentence::Read<Moment>{dp->end, std::move(*span)});
      }
    }
    return best.best;
  }

  // Days are asked for at the same positions by many rules: each is read
  // once per expression (near its start, outside a day's own anchor).
  sentence::Maybe<date::local_days> bare_day(std::size_t i) const {
    const std::size_t slot = i - start_;
    if (i < start_ || slot >= day_memo_.size() || anchor_depth_ != 0 || looking_back_ != 0) {
      return rules().read_day(i);
    }
    if (!day_memo_[slot]) day_memo_[slot] = rules().read_day(i);
    return *day_memo_[slot];
  }

  // A duration counted from now in whole days: "in 3 days", "三天后".
  sentence::Maybe<date::local_days> relative_day(std::size_t i) const {
    auto m = rules().relative(i);
    if (!m || m->value.start->grain != Grain::kDay) return std::nullopt;
    return sentence::Read<date::local_days>{m->end, day_of(*m->value.start)};
  }

  // Two moments and what joins them ("monday to wednesday", "周一到周三"):
  // the interval from the first to the second.
  template <typename Separator>
  sentence::Maybe<Moment> two_moments(std::size_t i, Separator separator) const {
    auto left = simple(i);
    if (!left) return std::nullopt;
    auto sep = separator(left->end);
    if (!sep) return std::nullopt;
    auto right = simple(*sep);
    if (!right) return std::nullopt;
    // "jan 5 call 1:30-2:30pm": a clock time with no day of its own ends
    // the range on the day its start is on.
    if (right->value.clock && !right->value.clock_day && !right->value.interval && left->value.clock_day) {
      if (auto p = at_time(ref_, *left->value.clock_day, *right->value.clock)) right->value = point_moment(*p);
    }
    // "7 may until saturday", "from friday 7 may to sunday": a weekday
    // that would end the range on or before its first day is the first
    // one after it.
    if (left->value.day && right->value.day && *right->value.day <= *left->value.day) {
      no_time::count_weekday_from(t_, *sep, right->end, *left->value.day, right->value, ref_);
    }
    auto span = span_of(left->value, right->value);
    if (!span) return std::nullopt;
    // A range that would end before it starts is under way: its start is
    // the last one ("from dec 20 to jan 5" said on December 25).
    auto ends_before = [](const Moment& m) { return m.start && m.end && wall_clock(*m.end) < wall_clock(*m.start); };
    if (ends_before(*span) && !dates_back()) {
      auto back = dates_looking_back([&] { return simple(i); });
      if (back && back->end == left->end) {
        if (auto earlier = span_of(back->value, right->value); earlier && !ends_before(*earlier)) span = earlier;
      }
    }
    return sentence::Read<Moment>{right->end, *span};
  }

  // Days `first` to `last` said without a year (`unit` kYear) or without a
  // month (`unit` kMonth): a stretch that has ended names the next year's or
  // month's, one under way or to come stays ("12 to 16 september", 12到16号).
  std::optional<Moment> coming_days(std::optional<date::local_days> first, std::optional<date::local_days> last,
                                    Grain unit) const {
    if (first && last && *last < ref_.today && !dates_back()) {
      auto later = [unit](date::local_days d) {
        const date::year_month_day ymd(d);
        const date::year_month ym = ymd.year() / ymd.month() + date::months(unit == Grain::kYear ? 12 : 1);
        return civil_date(static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()),
                          static_cast<unsigned>(ymd.day()));
      };
      first = later(*first);
      last = later(*last);
    }
    return days_through(first, last);
  }

  // A time of day on a day, read up to `end`.
  sentence::Maybe<Moment> on_day(std::size_t end, date::local_days d, const TimeOfDay& time) const {
    auto p = at_time(ref_, d, time);
    if (!p) return std::nullopt;
    Moment m = point_moment(*p);
    m.clock = time;
    m.clock_day = d;
    return sentence::Read<Moment>{end, std::move(m)};
  }

  // A time of day with no day: its next occurrence; looking back ("since
  // 9am", 早上9点以来), its last one.
  sentence::Maybe<Moment> next(std::size_t end, const TimeOfDay& time) const {
    auto p = naming_back() ? last_time(ref_, time) : next_time(ref_, time);
    if (!p) return std::nullopt;
    Moment m = point_moment(*p);
    // Looking back, the time is bound to its word: no day joins it.
    if (naming_back_ == 0) m.clock = time;
    return sentence::Read<Moment>{end, std::move(m)};
  }

  // `from` moved by a duration, forwards (sign 1) or back (sign -1).
  sentence::Maybe<Moment> moved(std::size_t end, LocalDateTime from, const Duration& d, int sign) const {
    auto p = shifted_from(from, d, sign);
    if (!p) return std::nullopt;
    return sentence::Read<Moment>{end, point_moment(*p)};
  }

  int reference_year() const { return year_of(ref_.today); }

  // A month and day said without a year: this year's unless it has passed,
  // then the next year's that has it ("jan 5" said in December is next
  // January's). Read looking back ("since march 3", 3月3日以来), the last
  // one on or before today. Nothing for a day no year has.
  std::optional<date::local_days> yearless(std::int64_t month, std::int64_t day) const {
    const int year = reference_year();
    for (int step = 0; step <= 8; ++step) {
      auto d = civil_date(dates_back() ? year - step : year + step, month, day);
      if (d && (dates_back() ? *d <= ref_.today : *d >= ref_.today)) return d;
    }
    return std::nullopt;
  }

  // The year of a quarter said without one ("q1", 第一季度): this year's
  // unless it has ended, then the next year's; looking back, this year's
  // unless it has not begun, then the last year's.
  int yearless_quarter_year(std::int64_t quarter) const {
    const auto month = static_cast<std::int64_t>(month_of(ref_.today));
    const int year = reference_year();
    if (dates_back()) return month <= (quarter - 1) * 3 ? year - 1 : year;
    return month > quarter * 3 ? year + 1 : year;
  }

  // A day of the month said without its month ("the 1st", 3号): this
  // month's unless it has passed, then that day of the next month that has
  // it ("the 1st" said on the 12th is next month's); looking back, the last
  // one on or before today.
  std::optional<date::local_days> monthless(std::int64_t day) const {
    const date::year_month_day today(ref_.today);
    for (int step = 0; step <= 2; ++step) {
      const date::year_month ym = today.year() / today.month() + date::months(dates_back() ? -step : step);
      auto d = civil_date(static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()), day);
      if (d && (dates_back() ? *d <= ref_.today : *d >= ref_.today)) return d;
    }
    return std::nullopt;
  }

  // What a phrase that names a recurring time without saying which one
  // ("friday", "christmas", "march", "summer", "the weekend", "the
  // morning") means: the coming one, or, looking back ("since friday",
  // 周五以来), the last one on or before the reference. Every reader of
  // both grammars asks these, so a phrase that looks back looks back in
  // all of them.

  // A weekday: the next one after today; looking back, the last one on or
  // before today.
  date::local_days named_weekday(unsigned weekday) const {
    if (naming_back()) return weekday_on_or_after(ref_.today - date::days(6), weekday);
    if (todays_weekday_ && date::weekday(ref_.today).c_encoding() == weekday) return ref_.today;
    return weekday_after(ref_.today, weekday);
  }

  // A holiday: its next day on or after today; looking back, its last one
  // on or before today.
  std::optional<date::local_days> named_holiday(Holiday holiday) const {
    if (!naming_back()) return holiday_next(ref_, holiday, false);
    // A lunar holiday of one year may fall in January of the next.
    for (int year = reference_year() + 1; year >= reference_year() - 2; --year) {
      if (auto d = holiday_in_year(holiday, year, ref_.region); d && *d <= ref_.today) return d;
    }
    return std::nullopt;
  }

  // The year of a month said without one: this year's unless it has
  // passed, then the next year's; looking back, this year's unless it has
  // not begun, then the last year's.
  std::int64_t named_month_year(unsigned month) const {
    const unsigned now = month_of(ref_.today);
    if (naming_back()) return reference_year() - (month > now ? 1 : 0);
    return reference_year() + (month < now ? 1 : 0);
  }

  // The year, as season_span counts it, of a season said without one: the
  // next one not yet over; looking back, the last one begun.
  std::int64_t named_season_year(int season) const {
    if (!naming_back()) return season_year(ref_.today, season, std::nullopt);
    const auto [year, current] = season_of(ref_.today);
    return season <= current ? year : year - 1;
  }

  // The weekend: this week's; looking back, the last one begun.
  Moment named_weekend() const {
    const Moment weekend = weekend_of(ref_.today);
    if (naming_back() && weekend.start && day_of(*weekend.start) > ref_.today) {
      return weekend_of(ref_.today - date::days(7));
    }
    return weekend;
  }

  // The day of a part of the day said alone ("the morning", 上午): today;
  // looking back, yesterday when today's has not begun.
  date::local_days part_day(PartOfDay part, PartEdge edge = PartEdge::kWhole) const {
    if (!naming_back()) return ref_.today;
    auto span = part_of_day(ref_.today, part, edge);
    if (span && span->start && wall_clock(*span->start) > ref_.now) return ref_.today - date::days(1);
    return ref_.today;
  }

  // `read` at token i, looking back: what it names without saying which
  // one is the last one (above; dates without a year too: "since may 1").
  template <typename Reader>
  auto looking_back(Reader read) const {
    ++naming_back_;
    auto m = dates_looking_back(read);
    --naming_back_;
    return m;
  }

  // `read` at token i with only the dates said without a year, a month or
  // a quarter's year looking back: the start of a range under way ("from
  // dec 20 to jan 5"), where "monday to friday" still names the coming
  // week.
  template <typename Reader>
  auto dates_looking_back(Reader read) const {
    ++looking_back_;
    auto m = read();
    --looking_back_;
    return m;
  }

  // Whether a time named without saying which one is its last one: inside
  // a phrase that looks back ("since friday"), or in a clause that tells of
  // the past (the reference's direction).
  bool naming_back() const { return naming_back_ != 0 || ref_.direction == Direction::kPast; }
  // Whether a date said without a year or a month is its last one: as
  // naming_back(), and at the start of a range under way.
  bool dates_back() const { return looking_back_ != 0 || ref_.direction == Direction::kPast; }

  const sentence::Tokens& t_;
  const Reference& ref_;
  // The token the expression being read starts at, and the days read from
  // there on.
  mutable std::size_t start_ = 0;
  mutable std::array<std::optional<sentence::Maybe<date::local_days>>, 12> day_memo_{};
  // How many days a rule is reading as the anchor of another ("a day after
  // a day after ..."): rules bound it, and such days are not remembered.
  mutable int anchor_depth_ = 0;
  // Inside a phrase that looks back ("since ..."): see yearless.
  mutable int looking_back_ = 0;
  // Inside a phrase that looks back, for the readers of a time named
  // without saying which one (named_weekday and the others above).
  mutable int naming_back_ = 0;
  bool todays_weekday_ = false;

 private:
  const Rules& rules() const { return static_cast<const Rules&>(*this); }
};

}  // namespace vantorel::temporal::nl
