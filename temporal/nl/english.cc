// The English rule set. Phrases and what they mean:
//   now, right now                               the reference itself (second)
//   today, tomorrow, yesterday,
//   [the] day after tomorrow / before yesterday  that day (day)
//   monday .. sunday, mon .. sun (tue, tues, thu, thur, thurs), alone or
//   after this / next / last                     a bare weekday is the nearest on or after
//                                                today; this / next / last pick it in the
//                                                current / following / previous Monday-start week
//   may 5[th][[,] 2024], 5[th] [of] may [2024],
//   2024-05-01, 2024/05/01, 5/1[/2024]           that date, the reference's year by default (day)
//   [at] 3pm, 3 p.m., 12am, 3:30pm, 15:00,
//   noon, midnight                               on the reference date; midnight is 00:00 of
//                                                the next day (hour, minute when minutes are
//                                                stated and not zero)
//   a day and a time, either order:
//   tomorrow [at] 3pm, next friday at 9:30,
//   3pm tomorrow, 9am on friday                  that day at that time (the time's grain)
//   this / next / last week, month, quarter,
//   year                                         the first day of that unit at 00:00
//   in N units, N units ago, N units from now    the reference moved by N units; N is
//                                                digits, a / an or one .. twelve; units are
//                                                second(s), sec(s), minute(s), min(s),
//                                                hour(s), hr(s), day(s), week(s), month(s),
//                                                year(s)

#include <array>

#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl {

namespace {

template <typename T>
using Maybe = std::optional<Read<T>>;

constexpr std::pair<std::string_view, unsigned> kWeekdays[] = {
    {"sunday", 0},  {"monday", 1}, {"tuesday", 2}, {"wednesday", 3}, {"thursday", 4}, {"friday", 5},
    {"saturday", 6}, {"sun", 0},   {"mon", 1},     {"tue", 2},       {"tues", 2},     {"wed", 3},
    {"thu", 4},     {"thur", 4},   {"thurs", 4},   {"fri", 5},       {"sat", 6},
};

constexpr std::pair<std::string_view, unsigned> kMonths[] = {
    {"january", 1}, {"february", 2}, {"march", 3}, {"april", 4},  {"may", 5},      {"june", 6},
    {"july", 7},    {"august", 8},   {"september", 9}, {"october", 10}, {"november", 11}, {"december", 12},
    {"jan", 1},     {"feb", 2},      {"mar", 3},   {"apr", 4},    {"jun", 6},      {"jul", 7},
    {"aug", 8},     {"sep", 9},      {"sept", 9},  {"oct", 10},   {"nov", 11},     {"dec", 12},
};

constexpr std::pair<std::string_view, std::int32_t> kCountWords[] = {
    {"a", 1},   {"an", 1},    {"one", 1},    {"two", 2},  {"three", 3}, {"four", 4},   {"five", 5},
    {"six", 6}, {"seven", 7}, {"eight", 8},  {"nine", 9}, {"ten", 10},  {"eleven", 11}, {"twelve", 12},
};

constexpr std::pair<std::string_view, Grain> kUnits[] = {
    {"second", Grain::kSecond}, {"seconds", Grain::kSecond}, {"sec", Grain::kSecond},   {"secs", Grain::kSecond},
    {"minute", Grain::kMinute}, {"minutes", Grain::kMinute}, {"min", Grain::kMinute},   {"mins", Grain::kMinute},
    {"hour", Grain::kHour},     {"hours", Grain::kHour},     {"hr", Grain::kHour},      {"hrs", Grain::kHour},
    {"day", Grain::kDay},       {"days", Grain::kDay},       {"week", Grain::kWeek},    {"weeks", Grain::kWeek},
    {"month", Grain::kMonth},   {"months", Grain::kMonth},   {"year", Grain::kYear},    {"years", Grain::kYear},
};

constexpr std::pair<std::string_view, Grain> kPeriods[] = {
    {"week", Grain::kWeek}, {"month", Grain::kMonth}, {"quarter", Grain::kQuarter}, {"year", Grain::kYear}};

constexpr std::pair<std::string_view, int> kWhich[] = {{"this", 0}, {"next", 1}, {"last", -1}};

template <typename T, std::size_t N>
std::optional<T> lookup(const std::pair<std::string_view, T> (&table)[N], const Tokens& t, std::size_t i) {
  if (i >= t.size() || t[i].kind != TokenKind::kWord) return std::nullopt;
  for (const auto& [word, value] : table) {
    if (t[i].text == word) return value;
  }
  return std::nullopt;
}

class English {
 public:
  English(const Tokens& t, const Reference& ref) : t_(t), ref_(ref) {}

  Maybe<TimePoint> longest(std::size_t i) const {
    Maybe<TimePoint> best;
    auto consider = [&](Maybe<TimePoint> m) {
      if (m && (!best || m->end > best->end)) best = m;
    };
    consider(now(i));
    consider(period(i));
    consider(relative(i));
    auto d = day(i);
    if (d) consider(Read<TimePoint>{d->end, day_point(d->value)});
    auto c = clock(i);
    if (c) consider(on_day(c->end, ref_.today, c->value));
    // A day and then a time: "tomorrow at 3pm", "friday, 9:30".
    if (d) {
      std::size_t k = d->end;
      if (t_.ch(k, ",")) ++k;
      if (auto time = clock(k)) consider(on_day(time->end, d->value, time->value));
    }
    // A time and then a day: "3pm tomorrow", "9am on friday".
    if (c) {
      std::size_t k = c->end;
      if (t_.word(k, "on")) ++k;
      if (auto later = day(k)) consider(on_day(later->end, later->value, c->value));
    }
    return best;
  }

 private:
  Maybe<TimePoint> on_day(std::size_t end, date::local_days d, const TimeOfDay& time) const {
    auto p = at_time(d, time);
    if (!p) return std::nullopt;
    return Read<TimePoint>{end, *p};
  }

  Maybe<TimePoint> now(std::size_t i) const {
    if (t_.word(i, "now")) return Read<TimePoint>{i + 1, TimePoint{ref_.now, Grain::kSecond}};
    if (t_.word(i, "right") && t_.word(i + 1, "now")) return Read<TimePoint>{i + 2, TimePoint{ref_.now, Grain::kSecond}};
    return std::nullopt;
  }

  Maybe<TimePoint> period(std::size_t i) const {
    auto which = lookup(kWhich, t_, i);
    auto unit = lookup(kPeriods, t_, i + 1);
    if (!which || !unit) return std::nullopt;
    auto p = period_start(ref_, *unit, *which);
    if (!p) return std::nullopt;
    return Read<TimePoint>{i + 2, *p};
  }

  Maybe<std::int32_t> count(std::size_t i) const {
    if (auto n = t_.digits(i)) return n;
    if (auto n = lookup(kCountWords, t_, i)) return Read<std::int32_t>{i + 1, *n};
    return std::nullopt;
  }

  Maybe<TimePoint> relative(std::size_t i) const {
    auto moved = [&](std::size_t end, Grain unit, std::int64_t n) -> Maybe<TimePoint> {
      auto p = shifted(ref_, unit, n);
      if (!p) return std::nullopt;
      return Read<TimePoint>{end, *p};
    };
    if (t_.word(i, "in")) {
      auto n = count(i + 1);
      if (!n) return std::nullopt;
      auto unit = lookup(kUnits, t_, n->end);
      if (!unit) return std::nullopt;
      return moved(n->end + 1, *unit, n->value);
    }
    auto n = count(i);
    if (!n) return std::nullopt;
    auto unit = lookup(kUnits, t_, n->end);
    if (!unit) return std::nullopt;
    std::size_t k = n->end + 1;
    if (t_.word(k, "ago")) return moved(k + 1, *unit, -static_cast<std::int64_t>(n->value));
    if (t_.word(k, "from") && t_.word(k + 1, "now")) return moved(k + 2, *unit, n->value);
    return std::nullopt;
  }

  // ---- days ----

  Maybe<date::local_days> day(std::size_t i) const {
    Maybe<date::local_days> best;
    auto consider = [&](Maybe<date::local_days> m) {
      if (m && (!best || m->end > best->end)) best = m;
    };
    consider(day_word(i));
    consider(weekday(i));
    consider(month_first(i));
    consider(day_first(i));
    consider(t_.iso_date(i));
    consider(slash_date(i));
    return best;
  }

  Maybe<date::local_days> day_word(std::size_t i) const {
    auto at = [&](std::size_t end, int days) { return Read<date::local_days>{end, ref_.today + date::days(days)}; };
    if (t_.word(i, "today")) return at(i + 1, 0);
    if (t_.word(i, "tomorrow")) return at(i + 1, 1);
    if (t_.word(i, "yesterday")) return at(i + 1, -1);
    std::size_t k = t_.word(i, "the") ? i + 1 : i;
    if (t_.word(k, "day") && t_.word(k + 1, "after") && t_.word(k + 2, "tomorrow")) return at(k + 3, 2);
    if (t_.word(k, "day") && t_.word(k + 1, "before") && t_.word(k + 2, "yesterday")) return at(k + 3, -2);
    return std::nullopt;
  }

  Maybe<date::local_days> weekday(std::size_t i) const {
    if (auto which = lookup(kWhich, t_, i)) {
      auto wd = lookup(kWeekdays, t_, i + 1);
      if (!wd) return std::nullopt;
      return Read<date::local_days>{i + 2, weekday_in_week(ref_.today, *wd, *which)};
    }
    auto wd = lookup(kWeekdays, t_, i);
    if (!wd) return std::nullopt;
    return Read<date::local_days>{i + 1, weekday_on_or_after(ref_.today, *wd)};
  }

  // A day of the month: 1-2 digits with an optional ordinal suffix joined.
  Maybe<std::int32_t> day_number(std::size_t i) const {
    auto n = t_.digits(i, 2);
    if (!n) return std::nullopt;
    if (t_.joined(n->end) && t_[n->end].kind == TokenKind::kWord) {
      std::string_view suffix = t_[n->end].text;
      if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
      ++n->end;
    }
    return n;
  }

  Maybe<std::int32_t> year_number(std::size_t i) const { return t_.digits_exactly(i, 4); }

  Maybe<date::local_days> dated(std::size_t end, std::int64_t year, std::int64_t month, std::int64_t d) const {
    auto date = civil_date(year, month, d);
    if (!date) return std::nullopt;
    return Read<date::local_days>{end, *date};
  }

  int reference_year() const { return static_cast<int>(date::year_month_day(ref_.today).year()); }

  // "may 5", "may 5th, 2024", "may 5 2024"
  Maybe<date::local_days> month_first(std::size_t i) const {
    auto month = lookup(kMonths, t_, i);
    if (!month) return std::nullopt;
    auto d = day_number(i + 1);
    if (!d) return std::nullopt;
    std::size_t k = t_.ch(d->end, ",") ? d->end + 1 : d->end;
    if (auto year = year_number(k)) return dated(year->end, year->value, *month, d->value);
    return dated(d->end, reference_year(), *month, d->value);
  }

  // "5 may", "5th of may 2024"
  Maybe<date::local_days> day_first(std::size_t i) const {
    auto d = day_number(i);
    if (!d) return std::nullopt;
    std::size_t k = t_.word(d->end, "of") ? d->end + 1 : d->end;
    auto month = lookup(kMonths, t_, k);
    if (!month) return std::nullopt;
    if (auto year = year_number(k + 1)) return dated(year->end, year->value, *month, d->value);
    return dated(k + 1, reference_year(), *month, d->value);
  }

  // "5/1" (month/day), "5/1/2024"
  Maybe<date::local_days> slash_date(std::size_t i) const {
    auto month = t_.digits(i, 2);
    if (!month || t_.inside_number(i) || !t_.ch(i + 1, "/") || !t_.joined(i + 1) || !t_.joined(i + 2)) return std::nullopt;
    auto d = t_.digits(i + 2, 2);
    if (!d) return std::nullopt;
    if (t_.ch(i + 3, "/") && t_.joined(i + 3)) {
      // A third part must be a four-digit year; "5/1/24" is not read at all.
      auto year = t_.joined(i + 4) ? year_number(i + 4) : std::nullopt;
      if (!year) return std::nullopt;
      return dated(i + 5, year->value, month->value, d->value);
    }
    return dated(i + 3, reference_year(), month->value, d->value);
  }

  // ---- times of day ----

  // am / pm / a.m. / p.m.: true for pm.
  Maybe<bool> meridiem(std::size_t i) const {
    if (t_.word(i, "am") || t_.word(i, "pm")) return Read<bool>{i + 1, t_[i].text == "pm"};
    if ((t_.word(i, "a") || t_.word(i, "p")) && t_.ch(i + 1, ".") && t_.joined(i + 1) && t_.word(i + 2, "m") &&
        t_.joined(i + 2)) {
      std::size_t end = t_.ch(i + 3, ".") && t_.joined(i + 3) ? i + 4 : i + 3;
      return Read<bool>{end, t_[i].text == "p"};
    }
    return std::nullopt;
  }

  static std::optional<int> twelve_hour(int hour, bool pm) {
    if (hour < 1 || hour > 12) return std::nullopt;
    return hour % 12 + (pm ? 12 : 0);
  }

  // A time of day, with "at" before it when there is one.
  Maybe<TimeOfDay> clock(std::size_t i) const {
    if (t_.word(i, "at")) {
      auto c = bare_clock(i + 1);
      if (c) return c;
      return std::nullopt;
    }
    return bare_clock(i);
  }

  Maybe<TimeOfDay> bare_clock(std::size_t i) const {
    if (t_.word(i, "noon")) return Read<TimeOfDay>{i + 1, clock_time(12, 0)};
    if (t_.word(i, "midnight")) return Read<TimeOfDay>{i + 1, TimeOfDay{0, 0, true, Grain::kHour}};
    static constexpr std::string_view kColon[] = {":"};
    if (auto hm = t_.colon_time(i, kColon)) {
      auto [hour, minute] = hm->value;
      if (auto m = meridiem(hm->end)) {
        auto h = twelve_hour(hour, m->value);
        if (!h) return std::nullopt;
        return Read<TimeOfDay>{m->end, clock_time(*h, minute)};
      }
      return Read<TimeOfDay>{hm->end, clock_time(hour, minute)};
    }
    auto hour = t_.digits(i, 2);
    if (!hour) return std::nullopt;
    auto m = meridiem(hour->end);
    if (!m) return std::nullopt;
    auto h = twelve_hour(hour->value, m->value);
    if (!h) return std::nullopt;
    return Read<TimeOfDay>{m->end, clock_time(*h, 0)};
  }

  const Tokens& t_;
  const Reference& ref_;
};

}  // namespace

std::optional<Read<TimePoint>> longest_english(const Tokens& tokens, std::size_t i, const Reference& ref) {
  return English(tokens, ref).longest(i);
}

}  // namespace vantorel::temporal::nl
