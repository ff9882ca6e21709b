// Stamps written by machines: ctime ("Thu Dec 17 09:12:44 2026", a zone
// before the year too), syslog's without a year ("Dec 17 09:12:44": the
// nearest such day, as a log speaks of its own days), and ISO 8601 with
// fractions of a second, "Z" or an offset ("2026-12-17T09:12:44.123Z"). A
// stamp's zone moves it into the reference's as a clock's does.

#include "temporal/nl/english/reader.h"

#include "temporal/nl/english/words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

using sentence::Read;

// "09:12:44", with a fraction of a second ("09:12:44.123") when `fraction`.
Maybe<TimeOfDay> English::stamp_clock(std::size_t i, bool fraction) const {
  auto h = t_.digits(i, 2);
  if (!h || !t_.ch(h->end, ":") || !t_.joined(h->end) || !t_.joined(h->end + 1)) return std::nullopt;
  auto m = t_.digits_exactly(h->end + 1, 2);
  if (!m || !t_.ch(m->end, ":") || !t_.joined(m->end) || !t_.joined(m->end + 1)) return std::nullopt;
  auto s = t_.digits_exactly(m->end + 1, 2);
  if (!s || h->value > 23 || m->value > 59 || s->value > 60) return std::nullopt;
  std::size_t end = s->end;
  if (fraction && t_.ch(end, ".") && t_.joined(end) && t_.joined(end + 1) && end + 1 < t_.size() &&
      t_[end + 1].kind == TokenKind::kDigits) {
    end += 2;
  }
  if (end < t_.size() && t_.joined(end) && t_[end].kind == TokenKind::kDigits) return std::nullopt;
  return Read<TimeOfDay>{end, clock_time(h->value, m->value, s->value == 60 ? 59 : s->value)};
}

// "10:49" in a listing: hours and minutes in figures, nothing glued after.
Maybe<TimeOfDay> English::listing_clock(std::size_t i) const {
  auto h = t_.digits(i, 2);
  if (!h || !t_.ch(h->end, ":") || !t_.joined(h->end) || !t_.joined(h->end + 1)) return std::nullopt;
  auto m = t_.digits_exactly(h->end + 1, 2);
  if (!m || h->value > 23 || m->value > 59 || t_.joined(m->end)) return std::nullopt;
  return Read<TimeOfDay>{m->end, clock_time(h->value, m->value)};
}

// A link's stamp: the date of its path and the clock of its anchor
// ("backissues/2002/09/23#When:8:25:14AM").
Maybe<Moment> English::link_stamp(std::size_t i) const {
  auto y = t_.digits_exactly(i, 4);
  if (!y || i == 0 || !t_.ch(i - 1, "/") || !t_.joined(i)) return std::nullopt;
  auto slash = [&](std::size_t k) { return t_.ch(k, "/") && t_.joined(k) && t_.joined(k + 1); };
  if (!slash(y->end)) return std::nullopt;
  auto mo = t_.digits_exactly(y->end + 1, 2);
  if (!mo || !slash(mo->end)) return std::nullopt;
  auto d = t_.digits_exactly(mo->end + 1, 2);
  if (!d || !t_.ch(d->end, "#") || !t_.joined(d->end) || !w(d->end + 1, "when") || !t_.joined(d->end + 1) ||
      !t_.ch(d->end + 2, ":") || !t_.joined(d->end + 2) || !t_.joined(d->end + 3)) {
    return std::nullopt;
  }
  auto day = civil_date(y->value, static_cast<unsigned>(mo->value), static_cast<unsigned>(d->value));
  auto c = stamp_clock(d->end + 3, false);
  if (!day || !c) return std::nullopt;
  if (auto half = meridiem(c->end); half && t_.joined(c->end)) {
    if (c->value.hour < 1 || c->value.hour > 12) return std::nullopt;
    c->value.hour = c->value.hour % 12 + (half->value ? 12 : 0);
    c->end = half->end;
  }
  return on_day(c->end, *day, c->value);
}

Maybe<Moment> English::machine_stamp(std::size_t i) const {
  if (auto l = link_stamp(i)) return l;
  auto zoned = [&](Read<TimeOfDay>& c) {
    if (auto z = zone(c.end, c.value)) {
      c.value.zone_offset = z->value.offset;
      c.value.zone_area = z->value.area;
      c.value.zone_country = z->value.country;
      c.end = z->end;
    }
  };
  // ISO 8601: a date, "T" or a space, a clock with seconds, a zone.
  if (auto d = t_.iso_date(i)) {
    std::size_t k = d->end;
    if (w(k, "t") && t_.joined(k) && t_.joined(k + 1)) ++k;
    auto c = stamp_clock(k, true);
    if (!c || (k == d->end && t_.joined(k))) return std::nullopt;
    zoned(*c);
    return on_day(c->end, d->value, c->value);
  }
  // ctime and syslog: [weekday] month day clock [zone] [year] [zone].
  std::size_t k = i;
  std::optional<unsigned> wd = lookup(kWeekdays, t_, k);
  if (wd) k = t_.ch(k + 1, ",") ? k + 2 : k + 1;
  auto month = lookup(kMonths, t_, k);
  auto day = t_.digits(k + 1, 2);
  if (!month || !day || t_.joined(k + 1)) return std::nullopt;
  auto c = stamp_clock(day->end, true);
  // A directory listing's line: a file's size, then its month, day and
  // clock to the minute ("4096 Sep 29 10:49 archives").
  if (!c && !wd && i > 0 && t_[i - 1].kind == TokenKind::kDigits && !t_.joined(i)) c = listing_clock(day->end);
  if (!c) return std::nullopt;
  zoned(*c);
  std::optional<date::local_days> on;
  if (auto y = t_.digits_exactly(c->end, 4); y && !t_.joined(c->end)) {
    on = civil_date(y->value, *month, day->value);
    c->end = y->end;
    if (!c->value.zoned()) zoned(*c);
  } else {
    // No year: the nearest such day.
    for (int year : {reference_year(), reference_year() - 1, reference_year() + 1}) {
      auto d = civil_date(year, *month, day->value);
      if (d && (!on || (*d > ref_.today ? *d - ref_.today : ref_.today - *d) <
                           (*on > ref_.today ? *on - ref_.today : ref_.today - *on))) {
        on = d;
      }
    }
  }
  if (!on) return std::nullopt;
  if (wd) {
    auto agreed = agreeing_date(*on, *wd, true);
    if (!agreed) return std::nullopt;
  }
  return on_day(c->end, *on, c->value);
}

}  // namespace vantorel::temporal::nl::english
