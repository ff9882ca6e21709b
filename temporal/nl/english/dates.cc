// English dates written out or in figures ("may 5th, 2024", "5/20",
// "the 21st of next month"), the months they name, and a day counted in a
// period ("the first tuesday of october").

#include "temporal/nl/english/reader.h"

#include <tuple>

#include "temporal/nl/english/day_places.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/place/region.h"

namespace vantorel::temporal::nl::english {

using sentence::Read;

Maybe<date::local_days> English::dated(std::size_t end, std::int64_t year, std::int64_t month, std::int64_t d) const {
  auto date = civil_date(year, month, d);
  if (!date) return std::nullopt;
  return Read<date::local_days>{end, *date};
}

Maybe<date::local_days> English::undated(std::size_t end, std::int64_t month, std::int64_t d) const {
  auto date = yearless(month, d);
  if (!date) return std::nullopt;
  return Read<date::local_days>{end, *date};
}

// A year after a date: ", 2024", "2024", "of next year".
Maybe<std::int32_t> English::date_year(std::size_t i) const {
  std::size_t k = t_.ch(i, ",") ? i + 1 : i;
  if (auto y = year_number(k)) return y;
  k = skip(i, {"of"});
  if (auto which = lookup(kWhich, t_, k); which && (w(k + 1, "year") || w(k + 1, "yr"))) {
    return Read<std::int32_t>{k + 2, reference_year() + *which};
  }
  return std::nullopt;
}

// Two digits that can only be a year after a date ("14th april 15", "may
// 5, 24"): not a time ("may 5 10am", "may 5 10:30"), not a count ("may 5
// 15 minutes later").
Maybe<std::int32_t> English::short_year(std::size_t i) const {
  std::size_t k = t_.ch(i, ",") ? i + 1 : i;
  auto y = t_.digits_exactly(k, 2);
  if (!y || t_.inside_number(k) || (t_.joined(y->end) && y->end < t_.size())) return std::nullopt;
  if (meridiem(y->end) || lookup(kUnits, t_, y->end) || o_clock(y->end)) {
    return std::nullopt;
  }
  return Read<std::int32_t>{y->end, two_digit_year(y->value)};
}

// "may 5", "may 5th, 2024", "may the 5th", "oct 31, 74"
Maybe<date::local_days> English::month_first(std::size_t i) const {
  auto month = lookup(kMonths, t_, i);
  if (!month) return std::nullopt;
  std::size_t k = t_.ch(i + 1, ".") && t_.joined(i + 1) ? i + 2 : i + 1;
  auto d = day_number(skip_the(k));
  if (!d || (t_.joined(d->end) && t_.ch(d->end, ":"))) return std::nullopt;
  if (auto year = date_year(d->end)) return dated(year->end, year->value, *month, d->value);
  if (t_.ch(d->end, ",")) {
    if (auto year = short_year(d->end)) return dated(year->end, year->value, *month, d->value);
  }
  return undated(d->end, *month, d->value);
}

// "5 may", "5th of may 2024", "14april 2015", "14th april 15"
Maybe<date::local_days> English::day_first(std::size_t i) const {
  auto d = day_number(i);
  if (!d) return std::nullopt;
  std::size_t k = w(d->end, "of") ? d->end + 1 : d->end;
  auto month = lookup(kMonths, t_, k);
  if (!month) return std::nullopt;
  if (auto year = date_year(k + 1)) return dated(year->end, year->value, *month, d->value);
  if (auto year = short_year(k + 1)) return dated(year->end, year->value, *month, d->value);
  return undated(k + 1, *month, d->value);
}

// Two figures of a date, `first` and `second` as written, as a month and a
// day: in the order the region writes them (place/region.h), unless only
// the other order is a date ("5/20" and "20/5" are 20 May anywhere).
std::pair<int, int> English::month_and_day(int first, int second) const {
  const bool day_first = place::numeric_date_order(ref_.region) == place::DateOrder::kDayFirst;
  if (first > 12 || (day_first && second <= 12)) return {second, first};
  return {first, second};
}

// A date in figures with "/", "-" or ".": in the region's order unless only
// the other order is a date ("5/20", "10/31/74", "10.31.1974", "31/10/1974",
// "2-15"), or with the month in letters ("31/oct/1974", "oct-31-74"). A
// year has two or four digits; two numbers joined by "." are a decimal.
// With `weekday` (a weekday said beside it: "wed 09/06"), the weekday
// chooses between the two orders where both are dates: each order is read
// as a date is (its written year, else the coming one, or the last one in a
// clause about the past), and where the weekday falls on exactly one of
// them that one is meant; where it falls on both or neither, the region's.
// The date is the more exact of the two: the weekday never moves its year
// nor leaves it unread.
Maybe<date::local_days> English::numeric_date(std::size_t i, std::optional<unsigned> weekday) const {
  if (t_.inside_number(i) || code_or_rating(i)) return std::nullopt;
  auto part = [&](std::size_t k) -> std::optional<std::pair<int, bool>> {  // value, written as a month name
    if (auto n = t_.digits(k, 2)) return std::pair{n->value, false};
    if (auto m = lookup(kMonths, t_, k)) return std::pair{*m, true};
    return std::nullopt;
  };
  auto first = part(i);
  if (!first) return std::nullopt;
  std::string_view sep;
  for (std::string_view c : {"/", "-", "."}) {
    if (t_.ch(i + 1, c)) sep = c;
  }
  // "2/15", and "2 / 15" with a space on both sides of a slash.
  const bool spaced = sep == "/" && !t_.joined(i + 1) && !t_.joined(i + 2) && i + 2 < t_.size();
  if (sep.empty() || (!spaced && (!t_.joined(i + 1) || !t_.joined(i + 2)))) return std::nullopt;
  auto second = part(i + 2);
  if (!second || (first->second && second->second)) return std::nullopt;
  std::size_t end = i + 3;
  std::optional<int> year;
  if (t_.ch(end, sep) && (spaced ? !t_.joined(end) && !t_.joined(end + 1) : t_.joined(end) && t_.joined(end + 1))) {
    auto y = t_.digits(end + 1, 4);
    if (!y || t_[end + 1].text.size() == 3 || t_[end + 1].text.size() == 1) return std::nullopt;
    year = t_[end + 1].text.size() == 2 ? two_digit_year(y->value) : y->value;
    end = y->end;
  } else if (sep == "." && !first->second && !second->second && !dotted_date_meant(i)) {
    return std::nullopt;
  }
  // Not part of a longer run of figures ("5/1/2024/3"), nor a number with
  // its unit ("3/4h").
  if (end < t_.size() && t_.joined(end)) {
    const bool separator = (t_.ch(end, "/") || t_.ch(end, "-") || t_.ch(end, ".") || t_.ch(end, ":")) &&
                           end + 1 < t_.size() && t_.joined(end + 1);
    if (t_[end].kind != TokenKind::kChar || separator) return std::nullopt;
  }
  int month = first->first, day = second->first;
  if (!year && sep == "-" && !first->second && !second->second && !dash_date_meant(i, end, month, day)) {
    return std::nullopt;
  }
  // "combo is 12-24-36": three pairs of figures with dashes whose year
  // lies years ahead are a date only where the text says one is meant, as
  // two pairs are ("as of 9-17-01" is one).
  if (year && sep == "-" && t_[end - 1].text.size() == 2 && !first->second && !second->second &&
      *year > reference_year() + 5 && !dash_date_meant(i, end, month, day) &&
      !t_.word_in(i - 1, {"born", "dob", "date", "expires", "exp"})) {
    return std::nullopt;
  }
  if (!year && sep == "/" && !first->second && !second->second && fraction_meant(i, end, month, day)) {
    return std::nullopt;
  }
  if (second->second) {
    std::swap(month, day);
  } else if (!first->second) {
    std::tie(month, day) = month_and_day(month, day);
    if (weekday && day <= 12 && month != day) {
      auto read = [&](int m, int d) { return year ? dated(end, *year, m, d) : undated(end, m, d); };
      auto on_weekday = [&](const Maybe<date::local_days>& r) {
        return r && date::weekday(r->value).c_encoding() == *weekday;
      };
      const auto region = read(month, day), other = read(day, month);
      if (on_weekday(other) && !on_weekday(region)) return other;
      return region;
    }
  }
  if (!year) return undated(end, month, day);
  return dated(end, *year, month, day);
}

// Whether two numbers joined by a dot at token i ("15.11", "2.4") are a day
// and its month: where the custom writes the day first, after a word only
// a date follows ("due 2.4", "save the date 15.11"), or after one that
// ends a time when no clock can be read ("by 25.12", "until 2.4"; "by
// 12.15" is a clock). Not after "on", "from" or "since", where two numbers
// with a dot are a version as often ("runs on 10.2", "upgraded from 7.2").
// Elsewhere two numbers with a dot are a decimal or a clock.
bool English::dotted_date_meant(std::size_t i) const {
  if (i == 0 || place::numeric_date_order(ref_.region) != place::DateOrder::kDayFirst) return false;
  if (!(t_.ch(i + 1, ".") && t_.joined(i + 1) && t_.joined(i + 2))) return false;
  auto day = t_.digits(i, 2), month = t_.digits(i + 2, 2);
  if (!day || !month || day->value < 1 || day->value > 31 || month->value < 1 || month->value > 12) return false;
  if (t_.ch(i + 3, ".") && t_.joined(i + 3) && t_.joined(i + 4)) return false;
  // Not a number with its unit or mark ("by 20.9\"", "by 5.4 percentage
  // points", "due 2.5 kg").
  const std::size_t end = i + 3;
  if (end < t_.size() && (t_[end].kind == TokenKind::kChar ? !(t_.ch(end, ",") || t_.ch(end, ".") || t_.ch(end, ";") ||
                                                               t_.ch(end, "!") || t_.ch(end, "?") || t_.ch(end, ")"))
                                                           : names_a_thing(t_, end) || counted_next(t_, end))) {
    return false;
  }
  const bool date_only = t_.word_in(i - 1, {"due", "dated", "date", "expires", "expiry", "dob"});
  const bool clock_too = t_.word_in(i - 1, {"by", "until", "till", "til"});
  const bool clock_possible = day->value <= 23 && t_[i + 2].text.size() == 2 && !meridiem(i + 3);
  return date_only ? !meridiem(end) : clock_too && !clock_possible;
}

// Whether the number at token i is written against a letter or a star
// before it: a code, an extension or a rating ("x3-9890", "a4", "**1/2"),
// no date.
bool English::code_or_rating(std::size_t i) const {
  return i > 0 && t_.joined(i) && (t_[i - 1].kind == TokenKind::kWord || t_.ch(i - 1, "*"));
}

// Whether two numbers joined by a slash, tokens [i, end), are a fraction
// ("1/2 cup", "got a 3/4", "2/3 of the team") rather than a date: a part
// less than the whole, of something or counted by "a", with no date word
// before it ("due 3/4").
bool English::fraction_meant(std::size_t i, std::size_t end, int first, int second) const {
  // "10/10 would go again", "solid 4/5": a rating.
  if (rating_meant(t_, i, end, first, second)) return true;
  // "got 4/5 on the quiz", "rated it 9/10": a score.
  std::size_t verb = i;
  if (verb > 1 && t_.word_in(verb - 1, {"it", "them", "this", "that", "him", "her", "me", "us", "you"})) --verb;
  if (first <= second && verb > 0 &&
      t_.word_in(verb - 1, {"got", "get", "gets", "scored", "score", "scores", "rated", "rate", "rates", "gave", "give",
                            "gives", "earned", "received", "averaged"})) {
    return true;
  }
  if (first >= second || second > 16) return false;
  if (i > 0) {
    for (std::string_view word : {"on", "due", "by", "until", "till", "til", "since", "from", "before", "after",
                                  "through", "thru", "starting", "dated", "for", "this", "next"}) {
      if (w(i - 1, word)) return false;
    }
  }
  if (w(end, "of") || names_a_thing(t_, end)) return true;
  return i > 0 && (w(i - 1, "a") || w(i - 1, "an"));
}

// Whether two numbers joined by a dash, tokens [i, end), are a date: a
// score, a count, an age or a span of pages takes the same form ("we won
// 7-3", "kids aged 3-5"), so only a word that a date follows ("due 3-1",
// "on 3-15") or a weekday beside it makes it one; hours beside a weekday
// ("open 10-6 saturday") are a range of hours on it, not a date.
bool English::dash_date_meant(std::size_t i, std::size_t end, int first, int second) const {
  const std::size_t before = i > 0 && (t_.ch(i - 1, ",") || t_.ch(i - 1, ".")) ? i - 1 : i;
  const std::size_t after = t_.ch(end, ",") ? end + 1 : end;
  const bool weekday = (before > 0 && lookup(kWeekdays, t_, before - 1)) || lookup(kWeekdays, t_, after);
  // An hour is not written with a leading zero as a day or month is
  // ("fri 06-11" is a date).
  const bool padded = t_[i].text.front() == '0' || t_[i + 2].text.front() == '0';
  const bool hours = first >= 1 && first <= 12 && second >= 1 && second <= 12 && !padded;
  if (i > 0) {
    // "from 7-3 monday" is a shift on monday; "on 12-18 friday" is a date
    // where either of its orders is that weekday in its coming year, else
    // hours on the day ("the game's on 7-10 tonight", "on 8-11 saturday").
    for (std::string_view word : {"on", "due", "dated"}) {
      if (!w(i - 1, word)) continue;
      if (!(hours && (lookup(kWeekdays, t_, after) || w(after, "tonight")))) return true;
      if (auto wd = lookup(kWeekdays, t_, after)) {
        // Either order, as a weekday beside figures chooses between them.
        auto on = [&](int month, int day) {
          auto d = yearless(month, day);
          return d && date::weekday(*d).c_encoding() == static_cast<unsigned>(*wd);
        };
        return on(first, second) || on(second, first);
      }
      return false;
    }
    for (std::string_view word :
         {"by", "until", "till", "til", "since", "from", "before", "after", "through", "thru", "starting"}) {
      if (w(i - 1, word)) return !(weekday && hours);
    }
  }
  // The numbers alone are asked about as a date.
  bool alone = true;
  for (std::size_t k = 0; k < t_.size() && alone; ++k) alone = (k >= i && k < end) || t_[k].kind == TokenKind::kChar;
  if (alone) return true;
  return weekday && !hours;
}

// A day of a month: "the 21st" (of the reference month), "the 2nd of next
// month", "20th of the next month", "the 20th day of last month", "20 of
// next month".
Maybe<date::local_days> English::day_of_month(std::size_t i) const {
  const bool the = w(i, "the");
  std::size_t k = the ? i + 1 : i;
  auto d = ordinal(k);
  if (!d && !the) {
    if (auto n = t_.digits(k, 2); n && w(n->end, "of") && !t_.inside_number(k)) d = n;
  }
  if (!d) return std::nullopt;
  std::size_t p = w(d->end, "day") ? d->end + 1 : d->end;
  if (w(p, "of") || w(p, "in")) {
    // "the 1st of march [2025]": as "march 1" is.
    if (auto month = lookup(kMonths, t_, p + 1)) {
      if (auto year = date_year(p + 2)) return dated(year->end, year->value, *month, d->value);
      return undated(p + 2, *month, d->value);
    }
    if (auto month = month_ref(p + 1)) {
      const date::local_days first = day_of(*month->value.start);
      return dated(month->end, year_of(first), month_of(first), d->value);
    }
  }
  if (!the || !monthless_day_meant(i, k, d->end)) return std::nullopt;
  auto date = monthless(d->value);
  if (!date) return std::nullopt;
  return Read<date::local_days>{d->end, *date};
}

// Whether "the" and an ordinal without a month, tokens [the, end) with the
// ordinal at `at`, are a day of the month. An ordinal ranks or counts
// something as often ("the first time", "the 21st century", "the 2nd
// floor", "the first of these"): never when a thing it ranks follows it.
// Figures ("the 21st") are a day otherwise; a word ("the first") only
// with a date word before it ("on", "by", "due"...), a weekday or a clock
// time beside it, or alone.
bool English::monthless_day_meant(std::size_t the, std::size_t at, std::size_t end) const {
  const bool date_word =
      the > 0 && t_.word_in(the - 1, {"on", "due", "by", "until", "till", "til", "since", "from", "before", "after",
                                      "through", "thru", "starting", "dated", "for"});
  const std::size_t next = w(end, "day") ? end + 1 : end;
  if (w(next, "of") || w(next, "in")) return false;
  // "on the 22nd pick up the kids at 3pm", "on the 22nd quick chat 3pm":
  // figures after "on", then words of the sentence that go on past the
  // first (not one thing they rank: "on the 2nd floor at 3pm") to a clock
  // time in the same clause, are that day.
  bool sentence_goes_on = w(the - 1, "on") && t_[at].kind == TokenKind::kDigits && names_a_thing(t_, next + 1);
  if (sentence_goes_on) {
    sentence_goes_on = false;
    for (std::size_t k = next + 2; k < t_.size() && !sentence_goes_on; ++k) {
      if (t_.ends_sentence(k) || t_.ch(k, ",") || t_.ch(k, ";")) break;
      sentence_goes_on = english_clock_at(t_, k);
    }
  }
  if (names_a_thing(t_, next) && !subject_of_verb(next) && !sentence_goes_on) return false;
  if (t_[at].kind == TokenKind::kDigits) return true;
  if (date_word) return true;
  const std::size_t before = the > 0 && t_.ch(the - 1, ",") ? the - 1 : the;
  const std::size_t after = t_.ch(end, ",") || t_.ch(end, "(") ? end + 1 : end;
  if ((before > 0 && lookup(kWeekdays, t_, before - 1)) || lookup(kWeekdays, t_, after)) return true;
  if ((w(after, "at") || t_.ch(after, "@")) && t_.digits(after + 1, 2)) return true;
  if (auto n = t_.digits(after, 2); n && (w(n->end, "am") || w(n->end, "pm") || t_.ch(n->end, ":"))) return true;
  for (std::size_t k = 0; k < t_.size(); ++k) {
    if ((k < the || k >= end) && t_[k].kind != TokenKind::kChar) return false;
  }
  return true;
}

// A month as a period: "next month", "the month", "the following month",
// "the month after next", "october [2025]".
Maybe<Moment> English::month_ref(std::size_t i) const {
  std::size_t k = skip_the(i);
  if (w(k, "month")) {
    const bool after_next = w(k + 1, "after") && w(k + 2, "next");
    if (auto m = period_span(ref_, Grain::kMonth, after_next ? 2 : 0)) {
      return Read<Moment>{after_next ? k + 3 : k + 1, *m};
    }
  }
  if (auto which = lookup(kWhich, t_, k); which && w(k + 1, "month")) {
    if (auto m = period_span(ref_, Grain::kMonth, *which)) return Read<Moment>{k + 2, *m};
  }
  return named_month(i);
}

// "october", "october 2025", "next october": a month name is this year's
// unless it has passed, then next year's.
Maybe<Moment> English::named_month(std::size_t i) const {
  std::optional<int> which;
  std::size_t k = i;
  if ((which = lookup(kWhich, t_, i))) ++k;
  auto month = lookup(kMonths, t_, k);
  if (!month) return std::nullopt;
  std::int64_t year = reference_year();
  std::size_t end = k + 1;
  // "june next year", "march of this year", "june of 2014".
  const std::size_t of = w(k + 1, "of") ? k + 2 : k + 1;
  const auto year_word = t_.word_in(of + 1, {"year", "yr"}) ? lookup(kWhich, t_, of) : std::nullopt;
  if (auto y = date_year(k + 1)) {
    year = y->value;
    end = y->end;
  } else if (auto y_of = of != k + 1 ? date_year(of) : std::nullopt; y_of && !which) {
    year = y_of->value;
    end = y_of->end;
  } else if (year_word && !which) {
    year += *year_word;
    end = of + 2;
  } else if (auto n = count(k + 2); !which && w(k + 1, "in") && n && lookup(kUnits, t_, n->end) == Grain::kYear) {
    // "march in 1 year": in the year that many years from now.
    year += n->value;
    end = n->end + 1;
  } else if (!which && w(k + 1, "after") && w(k + 2, "next")) {
    // "march after next": the one after the next march.
    year += (*month <= month_of(ref_.today) ? 1 : 0) + 1;
    end = k + 3;
  } else if (which) {
    if (*which == 0) {
    } else if (*which > 0) {
      year += *month <= month_of(ref_.today) ? 1 : 0;
    } else {
      year -= *month >= month_of(ref_.today) ? 1 : 0;
    }
  } else {
    year = named_month_year(*month);
  }
  auto m = month_span(year, *month);
  if (!m) return std::nullopt;
  return Read<Moment>{end, *m};
}

// "the first tuesday of october", "the last friday of next month", "the
// last day of the month", "the first day of next year", "the last friday
// of the year", "the first monday of next quarter", "the last friday of
// 2027".
Maybe<date::local_days> English::nth_in_period(std::size_t i) const {
  std::size_t k = skip_the(i);
  std::optional<int> n;
  if (w(k, "last")) {
    n = -1;
    ++k;
  } else if (auto o = ordinal(k)) {
    n = o->value;
    k = o->end;
    if (w(k, "last") || (w(k, "to") && w(k + 1, "last"))) {  // "fifth last day of may"
      n = -o->value;
      k += w(k, "to") ? 2 : 1;
    }
  }
  if (!n) return std::nullopt;
  auto wd = lookup(kWeekdays, t_, k);
  bool is_day = w(k, "day");
  if (!wd && !is_day) return std::nullopt;
  if (!w(k + 1, "of") && !w(k + 1, "in")) return std::nullopt;
  std::size_t p = k + 2;
  Maybe<Moment> period = month_ref(p);
  if (!period) {
    std::size_t q = skip_the(p);
    auto which = lookup(kWhich, t_, q);
    if (auto unit = lookup(kPeriods, t_, which ? q + 1 : q); unit && (is_day || *unit != Grain::kDay)) {
      if (auto span = period_span(ref_, *unit, which.value_or(0))) period = Read<Moment>{which ? q + 2 : q + 1, *span};
    }
    if (auto y = year_number(q)) {
      if (auto span = year_span(y->value)) period = Read<Moment>{y->end, *span};
    }
    // "the first friday of the new year": the year that begins next, or
    // the one whose January is under way.
    if (w(q, "new") && w(q + 1, "year")) {
      if (auto span = period_span(ref_, Grain::kYear, month_of(ref_.today) == 1 ? 0 : 1)) {
        period = Read<Moment>{q + 2, *span};
      }
    }
  }
  if (!period) return std::nullopt;
  const date::local_days first = day_of(*period->value.start);
  const date::local_days after = day_of(*period->value.end);
  if (is_day) {
    date::local_days d = *n < 0 ? after + date::days(*n) : first + date::days(*n - 1);
    if (d >= after || d < first) return std::nullopt;
    return Read<date::local_days>{period->end, d};
  }
  // Counted from the period's first day, or back from its last ("the
  // second last friday of may").
  const date::local_days d = *n > 0 ? weekday_on_or_after(first, *wd) + date::days(7 * (*n - 1))
                                    : weekday_on_or_after(after - date::days(7), *wd) - date::days(7 * (-*n - 1));
  if (d < first || d >= after) return std::nullopt;
  return Read<date::local_days>{period->end, d};
}

// "the ides of march [2025]": the 15th of march, may, july and october,
// the 13th of the other months; without a year, as "the 1st of march" is.
Maybe<date::local_days> English::ides(std::size_t i) const {
  const std::size_t k = skip_the(i);
  if (!w(k, "ides") || !w(k + 1, "of")) return std::nullopt;
  auto month = lookup(kMonths, t_, k + 2);
  if (!month) return std::nullopt;
  const int day = *month == 3 || *month == 5 || *month == 7 || *month == 10 ? 15 : 13;
  if (auto year = date_year(k + 3)) return dated(year->end, year->value, *month, day);
  return undated(k + 3, *month, day);
}

}  // namespace vantorel::temporal::nl::english
