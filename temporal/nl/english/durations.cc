// English durations ("3 days", "an hour and a half", "3/4 h") and the
// moments they count to from now or from a day ("in 2 hours", "a week from
// tomorrow").

#include "temporal/nl/english/reader.h"

#include "temporal/nl/english/words.h"

namespace vantorel::temporal::nl::english {

using sentence::Read;

Maybe<English::Amount> English::amount(std::size_t i) const {
  // "quarter", "a quarter", "three quarters", "three-quarters"
  {
    std::size_t k = i;
    std::int64_t quarters = 1;
    if (w(k, "a")) {
      ++k;
    } else if (auto n = lookup(kCountWords, t_, k); n && *n >= 1 && *n <= 3 && !w(k, "an")) {
      quarters = *n;
      k = t_.ch(k + 1, "-") && t_.joined(k + 1) ? k + 2 : k + 1;
    } else if (auto d = t_.digits(k, 1); d && d->value >= 1 && d->value <= 3) {
      quarters = d->value;
      k = d->end;
    }
    // A quarter of a unit ("a quarter of an hour", "quarter hour"); "2
    // quarters" alone counts quarters of a year.
    if ((w(k, "quarter") || w(k, "quarters")) && (w(k + 1, "of") || w(k + 1, "hour"))) {
      return Read<Amount>{k + 1, {quarters, 4, false}};
    }
    if (w(skip(i, {"a"}), "half")) return Read<Amount>{skip(i, {"a"}) + 1, {1, 2, false}};
  }
  // "3/4", "1.5", "0.25"
  if (auto n = t_.digits(i); n && !t_.inside_number(i) && t_.joined(i + 1) && t_.joined(i + 2)) {
    if (t_.ch(i + 1, "/")) {
      if (auto d = t_.digits(i + 2, 3); d && d->value > 0) return Read<Amount>{d->end, {n->value, d->value, false}};
    }
    if (t_.ch(i + 1, ".") && i + 2 < t_.size() && t_[i + 2].kind == TokenKind::kDigits && t_[i + 2].text.size() <= 3) {
      std::int64_t den = 1;
      for (std::size_t c = 0; c < t_[i + 2].text.size(); ++c) den *= 10;
      auto frac = t_.digits(i + 2);
      return Read<Amount>{i + 3, {n->value * den + frac->value, den, false}};
    }
  }
  auto n = count(i);
  if (!n) return std::nullopt;
  // "2 and a half hours"
  if (w(n->end, "and") && (w(n->end + 1, "a") || w(n->end + 1, "an")) && w(n->end + 2, "half")) {
    return Read<Amount>{n->end + 3, {2 * std::int64_t{n->value} + 1, 2, false}};
  }
  return Read<Amount>{n->end, {n->value, 1, true}};
}

// A count of units: "3 days", "an hour", "half an hour", "half hour",
// "1.5 hours", "an hour and a half", "3/4 h", "3/4 of an hour", "a quarter
// of an hour", "three quarters of an hour"; with a smaller unit after it,
// "1 hour and 30 minutes", "2 hours 15 minutes".
Maybe<Duration> English::duration(std::size_t i) const {
  auto d = single_duration(i);
  if (!d) return std::nullopt;
  std::size_t k = w(d->end, "and") || t_.ch(d->end, ",") ? d->end + 1 : d->end;
  if (auto more = single_duration(k)) {
    // Units of fixed length only: a month has no fixed number of days.
    static constexpr std::pair<Grain, std::int64_t> kSeconds[] = {
        {Grain::kSecond, 1}, {Grain::kMinute, 60}, {Grain::kHour, 3600}, {Grain::kDay, 86400}, {Grain::kWeek, 604800}};
    std::int64_t big = 0, small = 0;
    for (const auto& [unit, seconds] : kSeconds) {
      if (unit == d->value.unit) big = seconds;
      if (unit == more->value.unit) small = seconds;
    }
    constexpr std::int64_t kLargest = std::int64_t{1} << 40;
    if (big > small && small > 0 && d->value.n < kLargest && more->value.n < kLargest) {
      return Read<Duration>{more->end, Duration{d->value.n * (big / small) + more->value.n, more->value.unit}};
    }
  }
  return d;
}

Maybe<Duration> English::single_duration(std::size_t i) const {
  auto a = amount(i);
  if (!a) return std::nullopt;
  std::size_t k = a->end;
  // "3/4 of an hour", "half an hour", "a quarter of an hour"
  if (!a->value.whole) {
    if (w(k, "of")) ++k;
    if (w(k, "a") || w(k, "an")) ++k;
  }
  // "2 more minutes", "3 extra days"
  if (a->value.whole && (w(k, "more") || w(k, "extra") || w(k, "additional"))) ++k;
  auto unit = lookup(kUnits, t_, k);
  // "a fortnight", "2 fortnights": two weeks each.
  if (!unit && (w(k, "fortnight") || w(k, "fortnights")) && a->value.whole) {
    return Read<Duration>{k + 1, Duration{2 * a->value.num, Grain::kWeek}};
  }
  if (!unit) return std::nullopt;
  // "15h30" is a clock time, not a duration.
  if (t_[k].text == "h" && t_.joined(k) && k + 1 < t_.size() && t_[k + 1].kind == TokenKind::kDigits &&
      t_.joined(k + 1)) {
    return std::nullopt;
  }
  std::size_t end = k + 1;
  Amount n = a->value;
  // "an hour and a half"
  if (n.whole && w(end, "and") && w(end + 1, "a") && w(end + 2, "half")) {
    n = Amount{2 * n.num + 1, 2, false};
    end += 3;
  }
  auto d = fraction_of(*unit, n.num, n.den);
  if (!d) return std::nullopt;
  return Read<Duration>{end, *d};
}

// Whether "in" or "within" at token i tells how long something took, not
// when: its clause counts what was done ("390 sheep in 8 hours", "3 goals
// within 10 minutes") or says it was finished ("finished the 10k in 52
// minutes").
bool English::measures(std::size_t i) const {
  static constexpr std::string_view kDone[] = {"finished", "completed", "did",  "done", "ran",     "solved", "wrote",
                                               "built",    "scored",    "read", "sold", "climbed", "swam",   "cooked"};
  bool measured = false;
  for (std::size_t k = i; k-- > 0;) {
    if (t_.ends_sentence(k) || t_.ch(k, ",")) break;
    // "the first gold medal in 50 years", "the lowest in a decade", "haven't
    // seen him in 5 years": how long since, looking back.
    if (t_.word_in(k, {"first",   "best",     "worst",     "highest", "lowest",  "biggest", "largest", "smallest",
                       "longest", "shortest", "greatest",  "fastest", "slowest", "coldest", "hottest", "warmest",
                       "wettest", "driest",   "deadliest", "haven",   "hasn",    "hadn",    "never"}) ||
        (w(k, "not") && k > 0 && t_.word_in(k - 1, {"have", "has", "had"}))) {
      measured = true;
    }
    // A time to come is a time: "you'll get it in 5 days", "i'll be done in
    // an hour".
    if (t_.word_in(k, {"will", "ll", "gonna", "be", "get", "back"})) return false;
    if (t_[k].kind == TokenKind::kDigits && !t_.inside_number(k) && k + 1 < i && names_a_thing(t_, k + 1)) {
      measured = true;
    }
    for (std::string_view done : kDone) measured = measured || w(k, done);
  }
  return measured;
}

// "in 2 hours", "3 days ago", "2 hours from now", "an hour later", "a
// week from tomorrow", "3 days before christmas", "after 2 hours".
Maybe<Moment> English::relative(std::size_t i) const {
  if (w(i, "in") || w(i, "after") || w(i, "within")) {
    if (!w(i, "after") && measures(i)) return std::nullopt;
    // "in about half an hour"
    const std::size_t k = skip(i + 1, {"about", "around", "approximately", "roughly", "just"});
    auto d = duration(k);
    // "within 10 minutes of arrival", "after 2 hours of driving": measured
    // from something else.
    if (!d || w(d->end, "of")) return std::nullopt;
    return moved(d->end, ref_.now, d->value, 1);
  }
  auto d = duration(i);
  if (!d) return std::nullopt;
  std::size_t k = d->end;
  if (w(k, "ago") || w(k, "earlier") || w(k, "back") || (w(k, "before") && w(k + 1, "now"))) {
    return moved(w(k, "before") ? k + 2 : k + 1, ref_.now, d->value, -1);
  }
  if ((w(k, "from") || w(k, "after")) && w(k + 1, "now")) return moved(k + 2, ref_.now, d->value, 1);
  if (w(k, "from") && w(k + 1, "right") && w(k + 2, "now")) return moved(k + 3, ref_.now, d->value, 1);
  if (w(k, "later") || w(k, "hence")) return moved(k + 1, ref_.now, d->value, 1);
  // A day as the anchor; its own anchor may be a day again, so the depth
  // is bounded ("a day after a day after ..." cannot exhaust the stack).
  if ((w(k, "from") || w(k, "after") || w(k, "before")) && anchor_depth_ < 2) {
    const int sign = w(k, "before") ? -1 : 1;
    ++anchor_depth_;
    auto anchor = bare_day(k + 1);
    --anchor_depth_;
    if (anchor) return moved(anchor->end, LocalDateTime(anchor->value), d->value, sign);
  }
  return std::nullopt;
}

}  // namespace vantorel::temporal::nl::english
