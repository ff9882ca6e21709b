// Chinese intervals: two moments joined (三点到五点, 周一到周三), days of one
// month (9月12日到16日), and intervals open on one side (周五之前, 从明天起).

#include "temporal/nl/chinese/reader.h"

namespace vantorel::temporal::nl::chinese {

using sentence::Longest;

std::optional<std::size_t> Chinese::separator(std::size_t at) const {
  return word(at, {"到", "至", "-", "~", "—", "～", "－", "直到"});
}

// Days of one month: 9月12日到16日, 12号到16号, 12到16号, 9月12-16日,
// 下个月5号至8号. From the first day to the end of the last.
Maybe<Moment> Chinese::day_range(std::size_t i) const {
  std::size_t k = skip(i, {"从", "自"});
  date::local_days first_of_month =
      ref_.today - date::days(static_cast<unsigned>(date::year_month_day(ref_.today).day()) - 1);
  // 12到16号 without a month, 5月1日到5日 without a year: the coming ones.
  std::optional<Grain> unwritten = Grain::kMonth;
  if (auto m = month_ref(k)) {
    first_of_month = day_of(*m->value.start);
    unwritten = year_in(k, m->end) || !number(k) ? std::nullopt : std::optional<Grain>(Grain::kYear);
    k = skip_de(m->end);
  }
  auto first = number(k);
  if (!first) return std::nullopt;
  auto sep = separator(skip(first->end, {"日", "号"}));
  if (!sep) return std::nullopt;
  std::int64_t last_month = month_of(first_of_month);
  std::size_t r = *sep;
  if (auto m = number(r); m && t_.chars(m->end, "月")) {
    last_month = m->value;
    r = m->end + 1;
  }
  auto last = number(r);
  if (!last) return std::nullopt;
  auto end = word(last->end, {"日", "号"});
  if (!end) return std::nullopt;
  auto from = civil_date(year_of(first_of_month), month_of(first_of_month), first->value);
  auto to = civil_date(year_of(first_of_month), last_month, last->value);
  auto span = unwritten ? coming_days(from, to, *unwritten) : days_through(from, to);
  if (!span) return std::nullopt;
  return Read<Moment>{*end, *span};
}

// 三点到五点, 下午三点到五点, 明天上午九点到十一点, 周一到周三, 从5月1日到5月5日
Maybe<Moment> Chinese::range(std::size_t i) const {
  Longest<Moment> best;
  best(day_range(i));
  std::size_t k = skip(i, {"从", "自"});
  // Clock times on one day and in one part of it.
  {
    std::optional<date::local_days> on;
    std::optional<PartOfDay> part_of;
    std::size_t c = k;
    if (auto dp = day_part(k)) {
      on = dp->value.day;
      part_of = dp->value.part;
      c = skip_de(dp->end);
    } else if (auto d = day(k)) {
      on = d->value;
      c = skip_de(d->end);
    }
    c = skip(c, {"从"});
    auto left = clock(c);
    // 下午2-4点: an hour alone before the dash takes the right end's 点.
    if (!left && t_.ch(c + 1, "-") && t_.joined(c + 1)) {
      if (auto n = number(c); n && n->end == c + 1 && n->value >= 1 && n->value <= 12) {
        TimeOfDay hour = clock_time(static_cast<int>(n->value), 0);
        hour.twelve_hour = true;
        if (clock(c + 2)) left = Read<TimeOfDay>{n->end, hour};
      }
    }
    if (left) {
      if (auto sep = separator(left->end)) {
        std::size_t r = *sep;
        std::optional<PartOfDay> right_part = part_of;
        if (auto p = part(r)) {
          right_part = p->value;
          r = p->end;
        }
        if (auto right = clock(r)) {
          std::optional<TimeOfDay> a = left->value, b = right->value;
          if (part_of) a = within_part(*a, *part_of);
          if (right_part) b = within_part(*b, *right_part);
          if (a && b && part_of && !right_part) b = within_part(*b, *part_of);
          if (a && b && b->twelve_hour && !a->twelve_hour && a->hour >= 12 && b->hour < 12) {
            b->hour += 12;
            b->twelve_hour = false;
          }
          // 北京时间3点到5点: a zone said once is both ends'.
          if (a && b && a->zoned() && !b->zoned()) {
            b->take_zone(*a);
          }
          // 3点到17点: the left hour takes the right one's half of the day.
          if (a && b && a->twelve_hour && !b->twelve_hour) {
            if (a->hour < 12 && a->hour + 12 <= b->hour) a->hour += 12;
            a->twelve_hour = false;
          }
          if (a && b) {
            const bool explicit_day = on && !(part_of && on == ref_.today && !t_.chars(k, "今"));
            std::optional<TimePoint> s = explicit_day ? at_time(ref_, *on, *a) : next_time(ref_, *a);
            // A range under way today is today's, though its start has passed.
            if (!explicit_day && !a->twelve_hour && !a->zone_offset) {
              auto today_end = at_time(ref_, ref_.today, *b);
              if (today_end && wall_clock(*today_end) > ref_.now) s = at_time(ref_, ref_.today, *a);
            }
            std::optional<TimePoint> e;
            if (s) e = at_time(ref_, day_of(*s), *b);
            if (s && e) {
              Moment span = span_moment(*s, *e);
              span.clock = *a;
              if (explicit_day) span.clock_day = on;
              best(Read<Moment>{right->end, std::move(span)});
            }
          }
        }
      }
    }
  }
  best(two_moments(k, [this](std::size_t at) { return separator(at); }));
  return best.best;
}

// 周五之前, 下午两点以前, 截止周五, 到周五为止 (end only); 三点以后, 从明天起,
// 自2014年以来, 下周一开始 (start only).
Maybe<Moment> Chinese::open(std::size_t i) const {
  Longest<Moment> best;
  auto make = [&](std::size_t end, const Moment& m, bool ends) {
    const TimePoint* p = lead_point(m);
    if (!p) return;
    Moment span = open_span(*p, ends);
    // 下午5点前: the bound is a clock time and joins the sentence's day.
    if (!m.interval) {
      span.clock = m.clock;
      span.clock_day = m.clock_day;
    }
    best(Read<Moment>{end, std::move(span)});
  };
  // 放学后, 明天放学以后: once school is out, at 15:00, as "after school".
  {
    auto d = day(i);
    const std::size_t at = d ? d->end : i;
    if (auto school = t_.chars(at, "放学")) {
      if (auto e = word(*school, {"以后", "之后", "后"})) {
        if (auto p = at_time(ref_, d ? d->value : ref_.today, clock_time(15, 0))) {
          best(Read<Moment>{*e, open_span(*p, false)});
        }
      }
    }
  }
  std::size_t k = i;
  bool lead_end = false, lead_start = false;
  if (auto e = word(i, {"截止到", "截止", "截至", "直到", "到", "在"})) {
    k = *e;
    lead_end = !t_.chars(i, "在");
  } else if (auto s = word(i, {"从", "自从", "自"})) {
    k = *s;
    lead_start = true;
  }
  auto m = simple(k);
  if (!m) return best.best;
  // 3月3日以来 and 自从3月3日 look back: the last 3月3日.
  if (t_.chars(m->end, "以来") || t_.chars(i, "自从")) {
    if (auto back = looking_back([&] { return simple(k); }); back && back->end == m->end) m = back;
  }
  if (auto e = word(m->end, {"之前", "以前", "前", "为止", "止"})) {
    make(*e, m->value, true);
  } else if (auto s = word(m->end, {"之后", "以后", "后", "起", "开始", "以来"})) {
    make(*s, m->value, false);
  } else if (lead_end && k != i) {
    // 到周五 alone is a plain date, 截止周五 an end.
    if (!t_.chars(i, "到")) make(m->end, m->value, true);
  } else if (lead_start) {
    make(m->end, m->value, false);
  }
  return best.best;
}

}  // namespace vantorel::temporal::nl::chinese
