// English intervals: two moments joined ("from 3pm to 5pm", "monday to
// wednesday"), days of one month ("july 13-15"), and intervals open on one
// side ("by 2pm", "since 2014").

#include <utility>

#include "temporal/nl/english/reader.h"
#include "temporal/nl/no_time/no_time.h"

#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

using sentence::Longest;
using sentence::Read;

// Whether a verb that changes when something is ("moved", "pushed back",
// "rescheduled") stands before token i, across at most three words ("moved
// the meeting from").
bool English::moved_before(std::size_t i) const {
  for (std::size_t back = 1; back <= 4 && back <= i; ++back) {
    const std::size_t k = i - back;
    if (w(k, "moved") || w(k, "move") || w(k, "moving") || w(k, "pushed") || w(k, "push") || w(k, "changed") ||
        w(k, "change") || w(k, "shifted") || w(k, "shift") || w(k, "rescheduled") || w(k, "reschedule") ||
        w(k, "bumped") || w(k, "postponed") || w(k, "switched") || w(k, "switch")) {
      return true;
    }
    if (t_[k].kind != TokenKind::kWord || english_word_class(t_, k) != WordClass::kOther) {
      if (!(w(k, "back") || w(k, "the") || w(k, "it"))) return false;
    }
  }
  return false;
}

// The start of a range of hours on day d that would end before it starts
// ("7-3 monday": seven in the evening to three in the afternoon): the
// start's hour in the morning, as a shift from 7 to 3 is.
std::optional<TimePoint> English::start_before(date::local_days d, TimeOfDay start, std::optional<TimePoint> s,
                                               const std::optional<TimePoint>& e) const {
  if (!s || !e || wall_clock(*e) > wall_clock(*s) || !start.twelve_hour) return s;
  start.twelve_hour = false;
  return at_time(ref_, d, start);
}

// Days of one month listed with "and" ("feb 3 and 4", "the 3rd and 4th of
// feb", "3 and 4 february"): the first of them, the whole list read.
Maybe<Moment> English::listed_days(std::size_t i) const {
  std::optional<unsigned> month;
  std::size_t at = i;
  if ((month = lookup(kMonths, t_, i))) at = i + 1;
  auto first = day_number(skip_the(at));
  if (!first || !w(first->end, "and")) return std::nullopt;
  auto second = day_number(skip_the(first->end + 1));
  if (!second || second->value <= first->value) return std::nullopt;
  std::size_t end = second->end;
  if (!month) {
    const std::size_t m = skip(end, {"of"});
    if (!(month = lookup(kMonths, t_, m))) return std::nullopt;
    end = m + 1;
  }
  // Its year where one is written, else the coming one.
  Maybe<date::local_days> d;
  if (auto y = date_year(end)) {
    d = dated(y->end, y->value, *month, first->value);
  } else {
    d = undated(end, *month, first->value);
  }
  if (!d) return std::nullopt;
  return Read<Moment>{d->end, day_moment(d->value)};
}

// How a range opens at token i: "from", "between", or neither, the token
// its first end starts at, and whether a day before it is followed by
// "between" ("tomorrow between 1 and 2:30").
English::RangeOpening English::range_opening(std::size_t i) const {
  RangeOpening o;
  o.from = w(i, "from");
  o.between = w(i, "between");
  o.k = o.from || o.between ? i + 1 : i;
  if (!o.from && !o.between) {
    if (auto d = day(o.k)) o.day_then_between = w(skip(d->end, {"from"}), "between");
  }
  return o;
}

// "moved from tuesday to thursday 6pm", "pushed the call from 3pm to 5pm",
// "pushed it from 3 to 4pm": where the time went, not a span.
Maybe<Moment> English::moved_range(std::size_t i, const RangeOpening& opening) const {
  if (!opening.from) return std::nullopt;
  bool moved = false;
  for (std::size_t back = 1; back <= 6 && back <= i && !moved; ++back) {
    if (t_.ends_sentence(i - back) || t_.ch(i - back, ",")) break;
    moved = moves_a_time(t_, i - back);
  }
  if (moved) {
    if (auto left = simple(opening.k)) {
      if (auto sep = range_separator(left->end, false); sep && w(left->end, "to")) {
        if (auto right = simple(*sep)) return right;
      }
    }
  }
  if (moved_before(i)) {
    std::optional<std::size_t> left_end;
    if (auto left = simple(i + 1)) left_end = left->end;
    if (auto left = clock_or_hour(i + 1); left && !left_end) left_end = left->end;
    if (left_end && w(*left_end, "to")) {
      if (auto right = simple(*left_end + 1)) return Read<Moment>{right->end, right->value};
    }
  }
  return std::nullopt;
}

namespace {

// Two ends of a range of clock times, each taking the other's half of the
// day and zone where it said none: "3-5pm" is 15:00-17:00, "9:00-17:00"
// stays.
std::pair<TimeOfDay, TimeOfDay> halves_shared(TimeOfDay a, TimeOfDay b) {
  // "3-5pm": the left hour takes the right one's half of the day.
  if (a.twelve_hour && !b.twelve_hour && b.hour >= 12 && a.hour < 12 && a.hour + 12 <= b.hour) {
    a.hour += 12;
    a.twelve_hour = false;
  }
  if (b.twelve_hour && !a.twelve_hour && a.hour >= 12 && b.hour < 12) {
    b.hour += 12;
    b.twelve_hour = false;
  }
  if (a.twelve_hour && !b.twelve_hour) a.twelve_hour = false;  // "9:00-17:00"
  // A zone said once is both ends': "1-2pm PT", "1:30 PT-2:30".
  if (!a.zoned()) {
    a.take_zone(b);
  } else if (!b.zoned()) {
    b.take_zone(a);
  }
  return {a, b};
}

}  // namespace

// The span from clock time a to clock time b on day `when`, or at their
// next occurrence; the start keeps its clock so that hours with no day
// join the day the sentence names, as a clock time does ("free from 2 to 4
// tomorrow").
std::optional<Moment> English::clock_span(TimeOfDay a, TimeOfDay b, std::optional<date::local_days> when) const {
  std::optional<TimePoint> s, e;
  if (when) {
    s = at_time(ref_, *when, a);
    e = at_time(ref_, *when, b);
    s = start_before(*when, a, s, e);
  } else {
    s = next_time(ref_, a);
    // A range under way today is today's, though its start has passed.
    if (!a.twelve_hour && !a.zoned()) {
      auto today_end = at_time(ref_, ref_.today, b);
      if (today_end && !b.twelve_hour && wall_clock(*today_end) > ref_.now) s = at_time(ref_, ref_.today, a);
    }
    if (s) {
      e = at_time(ref_, day_of(*s), b);
      if (b.twelve_hour && e && wall_clock(*e) <= wall_clock(*s)) {
        b.twelve_hour = false;
        b.hour += 12;
        e = at_time(ref_, day_of(*s), b);
      }
    }
  }
  if (!s || !e) return std::nullopt;
  Moment span = span_moment(*s, *e);
  span.clock = a;
  span.clock_day = when;
  return span;
}

// "from 3pm to 5pm", "3-5pm", "9am - 5pm", "between 2 and 4 pm",
// "tomorrow from 9 to 11", "between 8 and 10 tomorrow morning": two clock
// times, on a day given before or after them.
Maybe<Moment> English::clock_range(std::size_t, const RangeOpening& opening) const {
  const bool from = opening.from;
  bool between = opening.between;
  auto separator = [&](std::size_t at) { return range_separator(at, between); };
  std::optional<date::local_days> on;
  std::size_t c = opening.k;
  if (auto d = day(opening.k); d && !from && !between) {
    on = d->value;
    c = d->end;
    if (w(c, "from")) ++c;
    // "tomorrow between 1 and 2:30"
    if (w(c, "between")) {
      between = true;
      ++c;
    }
  }
  auto left = clock_or_hour(c);
  if (left) {
    if (auto sep = separator(left->end)) {
      auto right = clock(*sep);
      // "8am until 6": an hour alone closes a range from a clock time.
      if (right || from || between || on || clock(c)) right = right ? right : hour_only(*sep);
      if (right && (clock(c) || right->value.twelve_hour == false || from || between || on)) {
        auto [a, b] = halves_shared(left->value, right->value);
        std::size_t end = right->end;
        // Both ends in the part of the day said after them.
        auto both_in = [&](const Maybe<Part>& p) {
          if (!p) return;
          auto pa = within_part(a, p->value.part);
          auto pb = within_part(b, p->value.part);
          if (pa && pb) {
            a = *pa;
            b = *pb;
            end = p->end;
          }
        };
        // "from 3 to 4 in the pm"
        both_in(part_phrase(end));
        std::optional<date::local_days> day_after;
        if (!on) {
          if (auto d = day(t_.ch(end, ",") ? end + 1 : end)) {
            day_after = d->value;
            end = d->end;
            // "between 8 and 10 tomorrow morning"
            both_in(part_word(end));
          }
        }
        if (auto span = clock_span(a, b, on ? on : day_after)) return Read<Moment>{end, std::move(*span)};
      }
    }
  }
  return std::nullopt;
}

// "happy hour thu 4-6", "office hours mon 2-4", "open 10-6 saturday":
// hours joined by a hyphen beside a day are a range of hours on it, never
// a date.
Maybe<Moment> English::hours_beside_a_day(std::size_t i, const RangeOpening& opening) const {
  if (opening.between || opening.day_then_between) return std::nullopt;
  const bool from = opening.from;
  Longest<Moment> best;
  auto hour = [&](std::size_t at) -> std::optional<int> {
    auto n = t_.digits(at, 2);
    if (!n || n->value < 1 || n->value > 12) return std::nullopt;
    return n->value;
  };
  // The hours from token c, and the index past them.
  auto hours = [&](std::size_t c) -> std::optional<std::pair<TimeOfDay, TimeOfDay>> {
    auto a = hour(c), b = hour(c + 2);
    const bool joined_hyphen = t_.ch(c + 1, "-") && t_.joined(c + 1) && t_.joined(c + 2);
    const bool longer = t_.joined(c + 3) && (t_.ch(c + 3, "-") || t_.ch(c + 3, "/") || t_.ch(c + 3, ":") ||
                                             (c + 3 < t_.size() && t_[c + 3].kind == TokenKind::kWord));
    if (!a || !b || !joined_hyphen || longer || t_.inside_number(c)) return std::nullopt;
    TimeOfDay start = clock_time(*a, 0), stop = clock_time(*b, 0);
    start.twelve_hour = stop.twelve_hour = true;
    return std::pair{start, stop};
  };
  // The hours on day d; "fri 5-7": the end in the start's half of the day.
  auto hours_on = [&](date::local_days d, const std::pair<TimeOfDay, TimeOfDay>& h) -> std::optional<Moment> {
    auto s = at_time(ref_, d, h.first);
    auto e = at_time(ref_, d, h.second);
    if (s && e && wall_clock(*e) <= wall_clock(*s) && h.second.hour < 12) {
      TimeOfDay later = h.second;
      later.hour += 12;
      later.twelve_hour = false;
      e = at_time(ref_, d, later);
    }
    s = start_before(d, h.first, s, e);
    if (!s || !e || wall_clock(*e) <= wall_clock(*s)) return std::nullopt;
    return span_moment(*s, *e);
  };
  auto span_on = [&](date::local_days d, const std::pair<TimeOfDay, TimeOfDay>& h, std::size_t end) {
    if (auto span = hours_on(d, h)) best(Read<Moment>{end, std::move(*span)});
  };
  // "tuesday 8-4", "the 29th from 1-4"
  if (auto d = day(i)) {
    const std::size_t c = skip(d->end, {"from"});
    if (auto h = hours(c)) span_on(d->value, *h, c + 3);
  }
  // "tonight 8-10": hours of this evening.
  if (auto h = w(i, "tonight") ? hours(i + 1) : std::nullopt) {
    auto start = within_part(h->first, PartOfDay::kEvening), stop = within_part(h->second, PartOfDay::kEvening);
    if (start && stop) span_on(ref_.today, {*start, *stop}, i + 4);
  }
  // ("on 7-10 tonight", "from 1-4 on the 29th": after "on" or "from"
  // too, beside its day.)
  const std::size_t c = w(i, "on") || from ? i + 1 : i;
  if (auto h = hours(c)) {
    const std::size_t k = t_.ch(c + 3, ",") ? c + 4 : c + 3;
    if (auto d = day(k)) span_on(d->value, *h, d->end);
    // "7-10 tonight": hours of this evening.
    if (w(k, "tonight")) {
      auto start = within_part(h->first, PartOfDay::kEvening), stop = within_part(h->second, PartOfDay::kEvening);
      if (start && stop) span_on(ref_.today, {*start, *stop}, k + 1);
    }
    // "tonight haircut 8-10": apart from the day its sentence names, and
    // counting nothing after it, the hours join that day as a clock time
    // does.
    if (!day(k) && !w(k, "tonight") && !counted_next(t_, c + 3) && day_in_sentence(i, c + 3)) {
      if (auto span = hours_on(ref_.today, *h)) {
        span->clock = h->first;
        best(Read<Moment>{c + 3, std::move(*span)});
      }
    }
  }
  return best.best;
}

// "for 10 days from 18th dec": a length, then where it starts, read as
// "from 18th dec for 10 days" is; never "10 days from 18th dec".
Maybe<Moment> English::length_from(std::size_t i, const RangeOpening&) const {
  if (!w(i, "for")) return std::nullopt;
  if (auto length = duration(i + 1)) {
    const std::size_t at = length->end;
    if (w(at, "from") || w(at, "starting") || w(at, "beginning")) {
      if (auto m = simple(skip(at + 1, {"on"}))) {
        if (const TimePoint* p = lead_point(m->value)) {
          if (auto e = shifted_from(wall_clock(*p), length->value, 1)) {
            return Read<Moment>{m->end, span_moment(*p, *e)};
          }
        }
      }
    }
  }
  return std::nullopt;
}

// "friday until 5pm", "tomorrow till noon": a day and the clock time it
// runs to say that time on the day, as "friday by 5pm" does.
Maybe<Moment> English::day_until_clock(std::size_t i, const RangeOpening& opening) const {
  if (opening.from || opening.between) return std::nullopt;
  if (auto d = day(i); d && (w(d->end, "until") || w(d->end, "till") || w(d->end, "til") || w(d->end, "untill"))) {
    if (auto c = clock(d->end + 1)) {
      if (auto p = at_time(ref_, d->value, c->value)) {
        Moment span = open_span(*p, true);
        span.clock = c->value;
        span.clock_day = d->value;
        return Read<Moment>{c->end, std::move(span)};
      }
    }
  }
  return std::nullopt;
}

// Any two moments joined: "monday to wednesday", "between monday and
// wednesday", "from may 1 to may 5".
Maybe<Moment> English::two_moment_range(std::size_t i, const RangeOpening& opening) const {
  if (opening.day_then_between && !w(i, "between")) return std::nullopt;
  return two_moments(opening.k, [&](std::size_t at) { return range_separator(at, opening.between); });
}

Maybe<Moment> English::days_of_a_month(std::size_t i, const RangeOpening&) const { return day_range(i); }

Maybe<Moment> English::days_listed(std::size_t i, const RangeOpening&) const { return listed_days(i); }

// An interval starting at token i: a change of time answers where it went;
// else the longest of what the small readers below find.
Maybe<Moment> English::range(std::size_t i) const {
  const RangeOpening opening = range_opening(i);
  if (auto moved = moved_range(i, opening)) return moved;
  using Reader = Maybe<Moment> (English::*)(std::size_t, const RangeOpening&) const;
  static constexpr Reader kReaders[] = {
      &English::days_of_a_month,     // "july 13-15", "12 to 16 september"
      &English::days_listed,         // "feb 3 and 4"
      &English::clock_range,         // "3-5pm", "tomorrow from 9 to 11"
      &English::hours_beside_a_day,  // "thu 4-6", "7-10 tonight"
      &English::length_from,         // "for 10 days from 18th dec"
      &English::day_until_clock,     // "friday until 5pm"
      &English::two_moment_range,    // "monday to wednesday"
  };
  Longest<Moment> best;
  for (Reader reader : kReaders) best((this->*reader)(i, opening));
  return best.best;
}

// What joins the two ends of a range: "and" after "between", else "-",
// "to", "till", "until", "through" ...
std::optional<std::size_t> English::range_separator(std::size_t at, bool between) const {
  if (between) return w(at, "and") ? std::optional<std::size_t>(at + 1) : std::nullopt;
  if (t_.ch(at, "-") || t_.ch(at, "–") || t_.ch(at, "~") || w(at, "to") || w(at, "till") || w(at, "until") ||
      w(at, "untill") || w(at, "through") || w(at, "thru")) {
    return at + 1;
  }
  return std::nullopt;
}

// Days of one month: "12 to 16 september", "from the 13th to the 15th of
// july", "between the 13th and 15th july 2024", "july 13-15", "from july
// 13 to 15", "august 27th - 29th". From the first day to the end of the
// last.
Maybe<Moment> English::day_range(std::size_t i) const {
  const bool between = w(i, "between");
  const std::size_t k = w(i, "from") || between ? i + 1 : i;
  auto separator = [&](std::size_t at) { return range_separator(at, between); };
  std::optional<unsigned> month;
  std::size_t at = k;
  if ((month = lookup(kMonths, t_, k))) at = k + 1;
  auto first = day_number(skip_the(at));
  if (!first) return std::nullopt;
  auto sep = separator(first->end);
  if (!sep) return std::nullopt;
  auto last = day_number(skip_the(*sep));
  if (!last) return std::nullopt;
  std::size_t end = last->end;
  if (!month) {
    const std::size_t m = skip(end, {"of"});
    if (!(month = lookup(kMonths, t_, m))) return std::nullopt;
    end = m + 1;
  }
  std::int64_t year = reference_year();
  auto y = date_year(end);
  if (y) {
    year = y->value;
    end = y->end;
  }
  auto from = civil_date(year, *month, first->value), to = civil_date(year, *month, last->value);
  auto span = y ? days_through(from, to) : coming_days(from, to, Grain::kYear);
  if (!span) return std::nullopt;
  return Read<Moment>{end, *span};
}

// Whether a clause goes on at token i with the time before it as its
// subject ("friday is a holiday", "saturday fell through", "sunday's wide
// open"): a verb follows it, and after "'s" a word that says what the day is
// ("a", "free", "busy", "wide open") or a verb after one more word
// ("friday's game got moved"). Not a noun the time names ("since the 14th
// century", "since friday's meeting", "since the 1980s"). With
// `participles`, a word in -ed is a verb too ("since saturday opened up");
// after an ordinal it is as often an adjective ("the 1st elected mayor").
bool English::subject_of_verb(std::size_t i, bool participles) const {
  if ((t_.ch(i, "'") || t_.ch(i, "’")) && t_.joined(i) && w(i + 1, "s") && t_.joined(i + 1)) {
    static constexpr std::string_view kAfterIs[] = {"a",      "an",  "the",  "not",    "no",   "off",    "free",
                                                    "fine",   "ok",  "okay", "good",   "bad",  "busy",   "open",
                                                    "closed", "out", "when", "better", "best", "booked", "still"};
    for (auto a : kAfterIs) {
      if (w(i + 2, a) || w(i + 3, a)) return true;
    }
    return verb_at(i + 3, participles);
  }
  return verb_at(i, participles);
}

// Whether token i is a verb as a subject is followed by one, written apart
// from what comes before: a form of "be", "have" or "do", a modal, "fell"
// and "got", a verb of the present a time is the subject of ("works",
// "suits"), and with `participles` any word in -ed ("opened").
bool English::verb_at(std::size_t i, bool participles) const {
  if (i >= t_.size() || t_[i].kind != TokenKind::kWord || t_.joined(i) ||
      english_word_class(t_, i) != WordClass::kOther) {
    return false;
  }
  if (t_.word_in(i, {"is",    "isn",     "was",     "wasn",      "are",     "aren",  "were",   "weren",   "will",
                     "won",   "would",   "should",  "could",     "can",     "might", "must",   "has",     "had",
                     "have",  "does",    "doesn",   "did",       "didn",    "fell",  "got",    "works",   "work",
                     "falls", "suits",   "suit",    "fits",      "seems",   "looks", "sounds", "lands",   "means",
                     "gets",  "makes",   "comes",   "happens",   "starts",  "ends",  "begins", "remains", "opens",
                     "helps", "matters", "clashes", "conflicts", "overlaps"})) {
    return true;
  }
  const std::string_view word = t_[i].text;
  return participles && word.size() > 4 && word.ends_with("ed");
}

// Whether the sentence holding tokens [from, end) names a day outside
// them ("tonight" too), near enough to be theirs.
bool English::day_in_sentence(std::size_t from, std::size_t end) const {
  // Within a dozen tokens either side, so a long text costs no more per
  // word than a short one.
  constexpr std::size_t kMostApart = 12;
  std::size_t first = from, last = end;
  while (first > 0 && from - first < kMostApart && !t_.ends_sentence(first - 1)) --first;
  while (last < t_.size() && last - end < kMostApart && !t_.ends_sentence(last)) ++last;
  for (std::size_t k = first; k < last; ++k) {
    if (k >= from && k < end) continue;
    if (day(k)) return true;
    if (w(k, "tonight")) return true;
  }
  return false;
}

// "by 2pm", "until friday", "before noon" (end only); "since 2014",
// "after 5pm", "after lunch", "from tomorrow" (start only).
Maybe<Moment> English::open(std::size_t i) const {
  std::size_t k = i;
  bool ends = false;
  if (w(i, "by") || w(i, "until") || w(i, "untill") || w(i, "till") || w(i, "til") || w(i, "before") ||
      w(i, "through") || w(i, "thru")) {
    ends = true;
    k = i + 1;
  } else if (w(i, "no") && w(i + 1, "later") && w(i + 2, "than")) {
    ends = true;
    k = i + 3;
  } else if (w(i, "up") && w(i + 1, "to")) {
    ends = true;
    k = i + 2;
  } else if (w(i, "to") && i > 0 && moves_a_time(t_, i - 1)) {
    // "moved to 4": where a time was moved, a bare hour too.
    k = i + 1;
  } else if (w(i, "since") || w(i, "after") || w(i, "from") || w(i, "starting") || w(i, "beginning")) {
    k = i + 1;
    if (w(k, "from") || w(k, "on") || w(k, "at")) ++k;
  } else {
    return std::nullopt;
  }
  // "after school": once school is out, at 15:00 (as "after lunch" is at
  // 14:00), today or on the day named.
  if (w(i, "after") && w(k, "school")) {
    date::local_days on = ref_.today;
    std::size_t end = k + 1;
    if (auto d = day(end)) {
      on = d->value;
      end = d->end;
    }
    auto p = at_time(ref_, on, clock_time(15, 0));
    if (!p) return std::nullopt;
    return Read<Moment>{end, open_span(*p, false)};
  }
  // "since may 1" looks back: the last may 1; "since the spring" too.
  auto read_at = [&](std::size_t at) { return w(i, "since") ? looking_back([&] { return simple(at); }) : simple(at); };
  Maybe<Moment> m;
  if (!w(i, "since")) {
    if (auto c = hour_in_figures(k)) m = next(c->end, c->value);
  }
  if (!m) m = read_at(k);
  if (!m && w(i, "since") && w(k, "the")) m = read_at(k + 1);
  // "moved to friday 3-5pm": where it went is the range's start.
  if (w(i, "to")) {
    if (auto r = range(k); r && (!m || r->end > m->end)) m = r;
  }
  // "since friday is a holiday", "since 3pm works": the time is the subject
  // of a verb, and "since" says "because"; what follows is read as it is.
  if (m && w(i, "since") && subject_of_verb(m->end, true) && !(i > 0 && w(i - 1, "ever"))) return std::nullopt;
  // "after 3", "by 5": a bare hour after a word that bounds a time, with no
  // word after it that the hour could count.
  // "after 3 on fri", "by 5 tomorrow", "until 3 at the office", "from 8"; not
  // "by ten at least".
  if (!m && !w(i, "since") && !w(i, "starting") && !w(i, "beginning")) {
    auto h = hour_only(k);
    const std::size_t e = h ? h->end : k;
    // "until 4 but free after": a word that opens another clause ends it.
    const bool before_a_time = e >= t_.size() || t_[e].kind != TokenKind::kWord ||
                               t_.word_in(e, {"on", "this", "next", "but", "so", "then"}) ||
                               (w(e, "at") && !t_.word_in(e + 1, {"least", "most", "all"})) ||
                               english_word_class(t_, e) == WordClass::kTimeWord || no_time::message_tail(t_, e);
    // "from 7-3 monday" is a range of hours, read as one.
    const bool dash = t_.ch(e, "-") || t_.ch(e, "–");
    // "by 5 invoice due tmrw", "till 6 vet for max sun": before a word it
    // does not count, the hour is the clock of the day its sentence names.
    const bool sentence_day = h && !before_a_time && !counted_next(t_, e) && day_in_sentence(i, e);
    if (h && (before_a_time || sentence_day) && !dash) m = next(h->end, h->value);
  }
  if (!m) {
    if (auto y = year_number(k)) {
      if (auto span = year_span(y->value)) m = Read<Moment>{y->end, *span};
    }
  }
  if (!m) return std::nullopt;
  // "after lunch", "after tomorrow": once the whole period is over.
  const TimePoint* p = w(i, "after") && m->value.interval && m->value.end ? &*m->value.end : lead_point(m->value);
  if (!p) return std::nullopt;
  Moment span = open_span(*p, ends);
  // "by 5pm", "after 3": the bound is a clock time, which joins the day the
  // sentence names as the time alone would.
  if (!m->value.interval) {
    span.clock = m->value.clock;
    span.clock_day = m->value.clock_day;
  }
  return Read<Moment>{m->end, std::move(span)};
}

}  // namespace vantorel::temporal::nl::english
