// English periods: weeks, months, quarters, years, weekends and seasons
// named relative to the reference or written out, the last or next few
// units, the edges of a period, and weeks counted in a month or a year.

#include "temporal/nl/english/reader.h"

#include "temporal/nl/english/words.h"

namespace vantorel::temporal::nl::english {

using sentence::Longest;
using sentence::Read;

namespace {

constexpr std::pair<std::string_view, int> kSeasons[] = {
    {"spring", 0}, {"summer", 1}, {"autumn", 2}, {"fall", 2}, {"winter", 3}};

constexpr std::pair<std::string_view, Edge> kEdges[] = {
    {"beginning", Edge::kBegin}, {"start", Edge::kBegin}, {"middle", Edge::kMiddle}, {"end", Edge::kEnd},
    {"early", Edge::kBegin},     {"mid", Edge::kMiddle},  {"late", Edge::kEnd},
};

// The longest of the spans one reader of a period finds: `span_at(end, m)`
// offers a span read up to `end`.
struct Spans {
  Longest<Moment> best;
  void operator()(std::size_t end, const std::optional<Moment>& m) {
    if (m) best(Read<Moment>{end, *m});
  }
};

}  // namespace

// The readers of a period, each of one kind; the longest read wins, the
// first of them on a tie.
Maybe<Moment> English::period(std::size_t i) const {
  static constexpr Maybe<Moment> (English::*kReaders[])(std::size_t) const = {
      &English::which_period,
      &English::week_period,
      &English::holiday_weekend,
      &English::short_edge,
      &English::rest_or_all,
      &English::after_next,
      &English::weekend_period,
      &English::recent_period,
      &English::month_period,
      &English::year_period,
      &English::quarter_period,
      &English::season_period,
      &English::edge_period,
      // weeks and weekends counted in a month or a year
      &English::counted_week,
      &English::week_of_period,
      &English::figure_month,
  };
  Longest<Moment> best;
  for (auto reader : kReaders) best((this->*reader)(i));
  return best.best;
}

// "this week", "next month", "last year".
Maybe<Moment> English::which_period(std::size_t i) const {
  Spans span_at;
  auto which = lookup(kWhich, t_, i);
  if (which) {
    if (auto unit = lookup(kPeriods, t_, i + 1); unit && *unit != Grain::kDay) {
      span_at(i + 2, period_span(ref_, *unit, *which));
    }
  }
  return span_at.best.best;
}

// A week named relative to the reference's: "the week after next".
Maybe<Moment> English::week_period(std::size_t i) const {
  Spans span_at;
  if (auto week = week_word(i)) span_at(week->end, period_span(ref_, Grain::kWeek, week->value));
  return span_at.best.best;
}

// "memorial day weekend", "thanksgiving weekend", "4th of july weekend":
// the weekend the holiday or date belongs to, with the day in it: from
// the Saturday before a Monday or Tuesday, from a Thursday or Friday
// itself, the one after a Wednesday.
Maybe<Moment> English::holiday_weekend(std::size_t i) const {
  Spans span_at;
  Longest<date::local_days> named;
  named(holiday(i));
  named(month_first(i));
  named(day_first(i));
  named(day_of_month(i));
  // "new year's weekend": New Year's Day's, though "new year's" alone is
  // no day.
  if (auto e = english_name(t_, skip_the(i), "new year's"); e && (w(*e, "weekend") || w(*e, "wkend"))) {
    if (auto d = named_holiday(Holiday::kNewYear)) named(Read<date::local_days>{*e, *d});
  }
  if (auto h = named.best; h && (w(h->end, "weekend") || w(h->end, "wkend"))) {
    span_at(h->end + 1, weekend_with(h->value));
  }
  return span_at.best.best;
}

// EOD is today, as the end of the month is its last day; EOM and BOM,
// EOY and BOY the month's and the year's last and first days. "bom" and
// "boy" are words too: alone or after a preposition only.
Maybe<Moment> English::short_edge(std::size_t i) const {
  Spans span_at;
  static constexpr std::pair<std::string_view, std::pair<Grain, Edge>> kShort[] = {
      {"eom", {Grain::kMonth, Edge::kEnd}},
      {"bom", {Grain::kMonth, Edge::kBegin}},
      {"eoy", {Grain::kYear, Edge::kEnd}},
      {"boy", {Grain::kYear, Edge::kBegin}}};
  // "the bom" as "the beginning of the month" is.
  const std::size_t at = skip_the(i);
  const bool standalone = (i == 0 && t_.size() == at + 1) || (i > 0 && lookup(kPrepositions, t_, i - 1));
  if (w(i, "eod")) span_at(i + 1, day_moment(ref_.today));
  for (const auto& [word, what] : kShort) {
    if (!w(at, word) || (word[0] == 'b' && !standalone)) continue;
    if (auto span = period_span(ref_, what.first, 0)) span_at(at + 1, period_edge(*span, what.first, what.second));
  }
  return span_at.best.best;
}

// "rest of the week", "the rest of the month": from today to its end;
// "all week", "all month": the whole of this one.
Maybe<Moment> English::rest_or_all(std::size_t i) const {
  Spans span_at;
  std::size_t k = skip_the(i);
  if (w(k, "rest") && w(k + 1, "of")) {
    const std::size_t q = skip_the(k + 2);
    if (auto unit = lookup(kPeriods, t_, q); unit && *unit != Grain::kDay) {
      if (auto span = period_span(ref_, *unit, 0); span && span->end) {
        span_at(q + 1, span_moment(day_point(ref_.today), span->end));
      }
    }
  }
  if (w(i, "all")) {
    if (auto unit = lookup(kPeriods, t_, i + 1); unit && *unit != Grain::kDay) {
      span_at(i + 2, period_span(ref_, *unit, 0));
    }
  }
  return span_at.best.best;
}

// "the month after next"
Maybe<Moment> English::after_next(std::size_t i) const {
  Spans span_at;
  std::size_t k = skip_the(i);
  if (auto unit = lookup(kPeriods, t_, k); unit && *unit != Grain::kDay && w(k + 1, "after") && w(k + 2, "next")) {
    span_at(k + 3, period_span(ref_, *unit, 2));
  }
  return span_at.best.best;
}

// weekends
Maybe<Moment> English::weekend_period(std::size_t i) const {
  Spans span_at;
  std::size_t k = skip_the(i);
  auto wwhich = lookup(kWhich, t_, k);
  std::size_t at = wwhich ? k + 1 : k;
  if (auto weekend = weekend_word(at)) {
    std::size_t end = *weekend;
    int offset = wwhich ? *wwhich : 0;
    if (!wwhich && w(end, "after") && w(end + 1, "next")) {
      offset = 2;
      end += 2;
    }
    if (wwhich && t_[k].text == "coming") offset = 0;
    // Told of the past, "this weekend" is the one begun last.
    const bool this_one = wwhich && t_[k].text == "this";
    span_at(end, (wwhich && !(this_one && naming_back())) || offset != 0
                     ? weekend_of(ref_.today + date::days(7 * offset))
                     : named_weekend());
  }
  return span_at.best.best;
}

// "the last 2 days", "the past 3 weeks", "the next 3 days", "last 24 hours"
Maybe<Moment> English::recent_period(std::size_t i) const {
  Spans span_at;
  std::size_t k = skip_the(i);
  auto dir = lookup(kWhich, t_, k);
  if ((dir && *dir != 0) || w(k, "following")) {
    const int sign = dir ? *dir : 1;
    // "the last 40 minutes of the film" is a part of something, no time.
    if (auto d = duration(k + 1); d && !w(d->end, "of")) span_at(d->end, recent_span(ref_, d->value, sign));
  }
  // "two upcoming weeks", "3 past days": the count first.
  if (auto n = count(k)) {
    if (auto after = lookup(kWhich, t_, n->end); after && *after != 0) {
      // The unit agrees with the count: not "20 next month".
      auto unit = lookup(kUnits, t_, n->end + 1);
      if (unit && (n->value == 1) != t_[n->end + 1].text.ends_with("s")) {
        span_at(n->end + 2, recent_span(ref_, Duration{n->value, *unit}, *after));
      }
    }
  }
  return span_at.best.best;
}

// months: "in may", "next march", "june 2025"; "may" alone is a verb too often
Maybe<Moment> English::month_period(std::size_t i) const {
  Spans found;
  std::size_t k = w(i, "in") ? i + 1 : i;
  if (auto m = named_month(k)) {
    const bool bare_may = m->end == i + 1 && t_[i].text == "may";
    // "we will march to the capitol", "march on": the verb.
    static constexpr std::string_view kBeforeVerb[] = {"will",  "would", "shall", "should", "can",
                                                       "could", "must",  "might", "we",     "they",
                                                       "you",   "ll",    "gonna", "please", "us"};
    static constexpr std::string_view kAfterVerb[] = {"on",      "into",   "through", "down",   "up",      "out",
                                                      "forward", "toward", "towards", "across", "along",   "past",
                                                      "around",  "off",    "ahead",   "back",   "together"};
    bool verb = false;
    if (m->end == k + 1 && t_[k].text == "march") {
      for (auto v : kBeforeVerb) verb = verb || (k > 0 && w(k - 1, v));
      for (auto v : kAfterVerb) verb = verb || w(k + 1, v);
    }
    if (!bare_may && !verb) found.best(m);
  }
  if (auto m = month_ref(i); m && !lookup(kMonths, t_, i)) found.best(m);
  return found.best.best;
}

// years: "in 2025", "the year 2025", "2025" after "of"
Maybe<Moment> English::year_period(std::size_t i) const {
  Spans span_at;
  std::size_t k = w(i, "in") || w(i, "of") ? i + 1 : i;
  k = skip_the(k);
  const bool named = w(k, "year");
  if (named) ++k;
  // "the 1975" alone, or before a verb ("the 1975 played live"), names a
  // band or a thing, no year; "the 2006 election" is that year's.
  const auto year_read = year_number(k);
  const std::optional<std::size_t> e = year_read ? std::optional<std::size_t>(year_read->end) : std::nullopt;
  // (A decade, "the 1990s", "the 1970's", is written against it.)
  const bool decade =
      e && *e < t_.size() && t_.joined(*e) &&
      (t_[*e].kind == TokenKind::kWord || ((t_.ch(*e, "'") || t_.ch(*e, "’")) && w(*e + 1, "s") && t_.joined(*e + 1)));
  const bool the_alone =
      !named && w(i, "the") && e && !decade &&
      (*e >= t_.size() || t_[*e].kind != TokenKind::kWord ||
       t_.word_in(*e, {"is", "was", "are", "were", "played", "play", "plays", "has", "have", "had", "will"}) ||
       // "saw the 1975 live", not "the 1971 live album"
       (w(*e, "live") && (*e + 1 >= t_.size() || t_[*e + 1].kind != TokenKind::kWord)));
  if (auto y = year_number(k); y && (named || k != i) && !the_alone) span_at(y->end, year_span(y->value));
  return span_at.best.best;
}

// quarters: "q3", "q3 2025", "the third quarter", "3rd quarter of next year"
Maybe<Moment> English::quarter_period(std::size_t i) const {
  Spans span_at;
  std::size_t k = skip_the(i);
  std::optional<int> q;
  std::size_t end = k;
  if (k < t_.size() && t_[k].kind == TokenKind::kWord && t_[k].text == "q" && t_.joined(k + 1)) {
    if (auto n = t_.digits_exactly(k + 1, 1)) {
      q = n->value;
      end = n->end;
    }
  } else if (k < t_.size() && t_[k].kind == TokenKind::kWord && t_[k].text.size() == 2 && t_[k].text[0] == 'q' &&
             t_[k].text[1] >= '1' && t_[k].text[1] <= '4') {
    q = t_[k].text[1] - '0';
    end = k + 1;
  } else if (auto o = ordinal(k); o && (w(o->end, "quarter") || w(o->end, "qtr"))) {
    q = o->value;
    end = o->end + 1;
  }
  // "2018q4", "18q4"
  std::optional<std::int64_t> written_year;
  if (auto y = t_.digits(k); !q && y && !t_.inside_number(k) && (t_[k].text.size() == 4 || t_[k].text.size() == 2) &&
                             w(k + 1, "q") && t_.joined(k + 1) && t_.joined(k + 2)) {
    if (auto n = t_.digits_exactly(k + 2, 1); n && !(t_.joined(n->end) && n->end < t_.size())) {
      q = n->value;
      end = n->end;
      written_year = t_[k].text.size() == 4 ? y->value : two_digit_year(y->value);
    }
  }
  if (q) {
    std::int64_t year = written_year.value_or(yearless_quarter_year(*q));
    if (!written_year) {
      if (auto y = date_year(end)) {
        year = y->value;
        end = y->end;
      } else if (auto y2 = year_number(end)) {
        year = y2->value;
        end = y2->end;
      }
    }
    span_at(end, quarter_span(year, *q));
  }
  return span_at.best.best;
}

// seasons: "summer", "this summer", "next winter", "summer 2025", "in the fall"
Maybe<Moment> English::season_period(std::size_t i) const {
  Spans span_at;
  std::size_t k = i;
  if (w(k, "in")) k = skip_the(k + 1);
  auto swhich = lookup(kWhich, t_, k);
  std::size_t at = swhich ? k + 1 : k;
  // "this season", "next season": counted from the reference's season.
  if (swhich && w(at, "season")) {
    auto [year, current] = season_of(ref_.today);
    const std::int64_t count = year * 4 + current + *swhich;
    const std::int64_t y = count >= 0 ? count / 4 : -((-count + 3) / 4);
    span_at(at + 1, season_span(y, static_cast<int>(count - y * 4)));
  }
  if (auto s = lookup(kSeasons, t_, at)) {
    std::int64_t y = swhich ? season_year(ref_.today, *s, swhich) : named_season_year(*s);
    std::size_t end = at + 1;
    if (auto yy = date_year(end)) {
      y = yy->value;
      end = yy->end;
    }
    span_at(end, season_span(y, *s));
  }
  return span_at.best.best;
}

// edges: "the end of the month", "beginning of next year", "end of may",
// "early next week", "mid-june", "the end of 2024"
Maybe<Moment> English::edge_period(std::size_t i) const {
  Spans span_at;
  std::size_t k = skip_the(i);
  if (auto edge = lookup(kEdges, t_, k)) {
    std::size_t p = k + 1;
    if (t_.ch(p, "-") && t_.joined(p)) ++p;
    if (w(p, "of")) ++p;
    const std::size_t q = skip_the(p);
    auto pwhich = lookup(kWhich, t_, q);
    auto unit = lookup(kPeriods, t_, pwhich ? q + 1 : q);
    // "the end of the day" is today, as EOD is.
    if (unit == Grain::kDay && !pwhich && *edge == Edge::kEnd) span_at(q + 1, day_moment(ref_.today));
    if (unit && *unit != Grain::kDay && *unit != Grain::kQuarter) {
      if (auto span = period_span(ref_, *unit, pwhich.value_or(0))) {
        span_at(pwhich ? q + 2 : q + 1, period_edge(*span, *unit, *edge));
      }
    }
    if (auto m = named_month(q)) span_at(m->end, period_edge(m->value, Grain::kMonth, *edge));
    if (auto y = year_number(q)) {
      // "the late 1980s", "the early 1820's": the decade's last or first
      // year, its middle one; "the late 1800s" the century's.
      std::size_t end = y->end;
      if (w(end, "s") && t_.joined(end)) {
        ++end;
      } else if ((t_.ch(end, "'") || t_.ch(end, "’")) && t_.joined(end) && w(end + 1, "s") && t_.joined(end + 1)) {
        end += 2;
      }
      std::int64_t year = y->value;
      if (end != y->end && year % 10 == 0) {
        const int length = year % 100 == 0 && year != 2000 ? 100 : 10;
        year += *edge == Edge::kEnd ? length - 1 : *edge == Edge::kMiddle ? length / 2 : 0;
      }
      if (auto span = year_span(year)) span_at(end, period_edge(*span, Grain::kYear, *edge));
    }
  }
  return span_at.best.best;
}

// "the week of october 6th"
Maybe<Moment> English::week_of_period(std::size_t i) const {
  Spans span_at;
  std::size_t k = skip_the(i);
  if (w(k, "week") && w(k + 1, "of")) {
    if (auto d = day(k + 2)) span_at(d->end, week_of(d->value));
  }
  return span_at.best.best;
}

// a month in figures: "10/2014", "2-2013", "2014-10"
Maybe<Moment> English::figure_month(std::size_t i) const {
  Spans span_at;
  if (!t_.inside_number(i) && !code_or_rating(i) && t_.joined(i + 1) && t_.joined(i + 2) &&
      (t_.ch(i + 1, "/") || t_.ch(i + 1, "-"))) {
    auto a = t_.digits(i, 4);
    auto b = t_.digits(i + 2, 4);
    const bool run_on = t_.joined(i + 3) && i + 3 < t_.size();
    if (a && b && !run_on) {
      if (t_[i].text.size() <= 2 && t_[i + 2].text.size() == 4) span_at(i + 3, month_span(b->value, a->value));
      if (t_[i].text.size() == 4 && t_[i + 2].text.size() <= 2) span_at(i + 3, month_span(a->value, b->value));
    }
  }
  return span_at.best.best;
}

// A month or a year that weeks are counted in: "october 2018", "next
// month", "the month", "2019", "next year", "the year".
Maybe<Moment> English::month_or_year(std::size_t i) const {
  Longest<Moment> best;
  best(month_ref(i));
  const std::size_t k = skip_the(i);
  if (auto y = year_number(k)) {
    if (auto span = year_span(y->value)) best(Read<Moment>{y->end, *span});
  }
  auto which = lookup(kWhich, t_, k);
  if (w(which ? k + 1 : k, "year")) {
    if (auto span = period_span(ref_, Grain::kYear, which.value_or(0))) {
      best(Read<Moment>{which ? k + 2 : k + 1, *span});
    }
  }
  return best.best;
}

// "the first week of october", "the second last week of october 2018",
// "the last week of the year", "the penultimate week of next month", "the
// last weekend of october", "the first weekend of september 2018".
Maybe<Moment> English::counted_week(std::size_t i) const {
  std::size_t k = skip_the(i);
  int n = 0;
  if (w(k, "last")) {
    n = -1;
    ++k;
  } else if (w(k, "penultimate")) {
    n = -2;
    ++k;
  } else if (auto o = ordinal(k)) {
    n = o->value;
    k = o->end;
    if (w(k, "last")) {  // "second last"
      n = -n;
      ++k;
    } else if (w(k, "to") && w(k + 1, "last")) {
      n = -n;
      k += 2;
    }
  }
  const auto weekend = weekend_word(k);
  const std::size_t after = weekend ? *weekend : k + 1;
  if (n == 0 || (!weekend && !w(k, "week")) || !(w(after, "of") || w(after, "in"))) return std::nullopt;
  auto period = month_or_year(after + 1);
  if (!period) return std::nullopt;
  auto span = weekend ? nth_weekend_of(period->value, n) : nth_week_of(period->value, n);
  if (!span) return std::nullopt;
  return Read<Moment>{period->end, *span};
}

// "weekend", "week-end", "week end", "wkend", "wk end"
std::optional<std::size_t> English::weekend_word(std::size_t i) const {
  if (w(i, "weekend") || w(i, "wkend")) return i + 1;
  if (!w(i, "week") && !w(i, "wk")) return std::nullopt;
  if (t_.ch(i + 1, "-") && t_.joined(i + 1) && t_.joined(i + 2) && w(i + 2, "end")) return i + 3;
  if (w(i + 1, "end") && !w(i + 2, "of")) return i + 2;
  // "last week end of october": the weekend, when a month or a year follows.
  if (w(i + 1, "end") && month_or_year(i + 3)) return i + 2;
  return std::nullopt;
}

}  // namespace vantorel::temporal::nl::english
