// Chinese periods: weeks, months, quarters, years, halves of a year,
// weekends and seasons, the edges of a period (月底, 年初, 上旬), the last or
// next few units (最近三天), and weeks counted in a month or a year.

#include "temporal/nl/chinese/reader.h"

namespace vantorel::temporal::nl::chinese {

using sentence::Longest;
using sentence::TokenKind;

namespace {

// `months` months of a year from `first_month`, at month grain (上半年).
std::optional<Moment> months_span_of(std::int64_t year, int first_month, int months) {
  auto a = month_span(year, first_month);
  auto b = month_span(year, first_month + months - 1);
  if (!a || !b) return std::nullopt;
  return span_moment(a->start, b->end);
}

}  // namespace

// Each reader below gives the longest period of its kind at token i; the
// period read is the longest of them, the first of equals.
Maybe<Moment> Chinese::period(std::size_t i) const {
  static constexpr Maybe<Moment> (Chinese::*kReaders[])(std::size_t)
      const = {&Chinese::named_period, &Chinese::month_or_year, &Chinese::quarter,        &Chinese::season,
               &Chinese::half_year,    &Chinese::weekend,       &Chinese::edge_of_period, &Chinese::next_unit,
               &Chinese::counted_week, &Chinese::recent_units};
  Longest<Moment> best;
  for (auto read : kReaders) best((this->*read)(i));
  return best.best;
}

namespace {

// A period read to token `end`, where there is one.
Maybe<Moment> span_to(std::size_t end, const std::optional<Moment>& m) {
  if (!m) return std::nullopt;
  return Read<Moment>{end, *m};
}

}  // namespace

// 这周, 下个星期, 上礼拜, 下下周, 本季度, 下个季度.
Maybe<Moment> Chinese::named_period(std::size_t i) const {
  struct Period {
    std::string_view word;
    Grain unit;
    int offset;
  };
  static constexpr Period kPeriods[] = {
      {"这周", Grain::kWeek, 0},         {"本周", Grain::kWeek, 0},        {"下周", Grain::kWeek, 1},
      {"上周", Grain::kWeek, -1},        {"这星期", Grain::kWeek, 0},      {"本星期", Grain::kWeek, 0},
      {"下星期", Grain::kWeek, 1},       {"上星期", Grain::kWeek, -1},     {"这个星期", Grain::kWeek, 0},
      {"下个星期", Grain::kWeek, 1},     {"上个星期", Grain::kWeek, -1},   {"这礼拜", Grain::kWeek, 0},
      {"下礼拜", Grain::kWeek, 1},       {"上礼拜", Grain::kWeek, -1},     {"这个礼拜", Grain::kWeek, 0},
      {"下个礼拜", Grain::kWeek, 1},     {"上个礼拜", Grain::kWeek, -1},   {"下下周", Grain::kWeek, 2},
      {"上上周", Grain::kWeek, -2},      {"本季度", Grain::kQuarter, 0},   {"这个季度", Grain::kQuarter, 0},
      {"这季度", Grain::kQuarter, 0},    {"下个季度", Grain::kQuarter, 1}, {"下季度", Grain::kQuarter, 1},
      {"上个季度", Grain::kQuarter, -1}, {"上季度", Grain::kQuarter, -1}};
  Longest<Moment> best;
  for (const auto& p : kPeriods) {
    if (auto k = t_.chars(i, p.word)) best(span_to(*k, period_span(ref_, p.unit, p.offset)));
  }
  return best.best;
}

// A month (三月, 下个月, 明年三月) or a year (今年, 2025年).
Maybe<Moment> Chinese::month_or_year(std::size_t i) const {
  Longest<Moment> best;
  best(month_ref(i));
  if (auto y = year_ref(i)) best(span_to(y->end, year_span(y->value)));
  return best.best;
}

// 第三季度, 三季度, 明年第一季度, Q3.
Maybe<Moment> Chinese::quarter(std::size_t i) const {
  Longest<Moment> best;
  auto y = year_ref(i);
  std::size_t k = i;
  if (y) k = skip_de(y->end);
  auto year_of_quarter = [&](std::int64_t which) -> std::int64_t {
    return y ? y->value : yearless_quarter_year(which);
  };
  std::size_t q = skip(k, {"第"});
  if (auto n = number(q)) {
    if (auto e = word(n->end, {"季度", "季"})) best(span_to(*e, quarter_span(year_of_quarter(n->value), n->value)));
  }
  if (t_.is(k, TokenKind::kWord, "q") && t_.joined(k + 1)) {
    if (auto n = t_.digits_exactly(k + 1, 1)) best(span_to(n->end, quarter_span(year_of_quarter(n->value), n->value)));
  }
  return best.best;
}

// 春天, 今年夏天, 明年秋季; 这个夏天, 今个夏天: this year's, as 今年夏天;
// 下个夏天 and 上个夏天 the ones a year after and before it.
Maybe<Moment> Chinese::season(std::size_t i) const {
  static constexpr std::pair<std::string_view, int> kSeasons[] = {{"春天", 0}, {"春季", 0}, {"夏天", 1}, {"夏季", 1},
                                                                  {"秋天", 2}, {"秋季", 2}, {"冬天", 3}, {"冬季", 3}};
  Longest<Moment> best;
  auto y = year_ref(i);
  std::size_t k = y ? skip_de(y->end) : i;
  std::optional<int> which;
  if (!y) {
    if (auto e = word(i, {"这个", "今个", "本", "这"})) {
      which = 0;
      k = *e;
    } else if (auto next = word(i, {"下一个", "下个"})) {
      which = 1;
      k = *next;
    } else if (auto last = word(i, {"上一个", "上个"})) {
      which = -1;
      k = *last;
    }
  }
  for (const auto& [w, s] : kSeasons) {
    if (auto e = t_.chars(k, w)) {
      const std::int64_t year = y ? y->value : which ? season_year(ref_.today, s, which) : named_season_year(s);
      best(span_to(*e, season_span(year, s)));
    }
  }
  return best.best;
}

// 上半年, 明年下半年.
Maybe<Moment> Chinese::half_year(std::size_t i) const {
  Longest<Moment> best;
  auto y = year_ref(i);
  std::size_t k = y ? skip_de(y->end) : i;
  const std::int64_t year = y ? y->value : reference_year();
  if (auto e = t_.chars(k, "上半年")) best(span_to(*e, months_span_of(year, 1, 6)));
  if (auto e = t_.chars(k, "下半年")) best(span_to(*e, months_span_of(year, 7, 6)));
  return best.best;
}

// 周末, 这周末, 下周末, 上周末, 下个周末; 国庆节周末, 明年中秋的周末: the
// holiday's weekend, with the day in it.
Maybe<Moment> Chinese::weekend(std::size_t i) const {
  static constexpr std::pair<std::string_view, int> kWeekends[] = {{"周末", 0},     {"这周末", 0},    {"本周末", 0},
                                                                   {"这个周末", 0}, {"下周末", 1},    {"下个周末", 1},
                                                                   {"上周末", -1},  {"上个周末", -1}, {"下下周末", 2}};
  Longest<Moment> best;
  for (const auto& [w, offset] : kWeekends) {
    if (auto e = t_.chars(i, w)) {
      best(span_to(*e, w == "周末" ? named_weekend() : weekend_of(ref_.today + date::days(7 * offset))));
    }
  }
  if (auto h = holiday(i)) {
    if (auto e = t_.chars(skip_de(h->end), "周末")) best(span_to(*e, weekend_with(h->value)));
  }
  return best.best;
}

// The edges of a period: 月底, 月初, 月中, 下个月底, 明年初, 年底, 今年年底,
// 上旬 ..., of the period named before the edge word, else the reference's.
Maybe<Moment> Chinese::edge_of_period(std::size_t i) const {
  struct EdgeWord {
    std::string_view word;
    Grain unit;
    Edge edge;
  };
  static constexpr EdgeWord kEdges[] = {
      {"月底", Grain::kMonth, Edge::kEnd},   {"月末", Grain::kMonth, Edge::kEnd},
      {"月初", Grain::kMonth, Edge::kBegin}, {"月中", Grain::kMonth, Edge::kMiddle},
      {"底", Grain::kMonth, Edge::kEnd},     {"末", Grain::kMonth, Edge::kEnd},
      {"初", Grain::kMonth, Edge::kBegin},   {"年底", Grain::kYear, Edge::kEnd},
      {"年末", Grain::kYear, Edge::kEnd},    {"年初", Grain::kYear, Edge::kBegin},
      {"年中", Grain::kYear, Edge::kMiddle}, {"周初", Grain::kWeek, Edge::kBegin},
  };
  Longest<Moment> best;
  std::optional<Moment> period;
  Grain named = Grain::kNone;
  std::size_t k = i;
  if (auto m = month_ref(i)) {
    period = m->value;
    named = Grain::kMonth;
    k = m->end;
  } else if (auto y = year_ref(i)) {
    period = year_span(y->value);
    named = Grain::kYear;
    k = y->end;
  } else if (auto w = word(i, {"这周", "本周", "下周", "上周"})) {
    period = period_span(ref_, Grain::kWeek, t_.chars(i, "下周") ? 1 : t_.chars(i, "上周") ? -1 : 0);
    named = Grain::kWeek;
    k = *w;
  }
  k = skip_de(k);
  for (const auto& e : kEdges) {
    auto end = t_.chars(k, e.word);
    if (!end) continue;
    const bool bare = e.word == "底" || e.word == "末" || e.word == "初";
    std::optional<Moment> p;
    Grain unit = e.unit;
    if (named == Grain::kNone) {
      if (bare) continue;  // 底 alone names nothing
      // 大年初, 正月初: the lunar new year's days, no edge of a period.
      if (i > 0 && ((e.word == "年初" && t_.ch(i - 1, "大")) || (e.word == "月初" && t_.ch(i - 1, "正")))) continue;
      p = period_span(ref_, unit, 0);
    } else if (bare) {
      if (named == Grain::kWeek) continue;
      unit = named;
      p = period;
    } else {
      if (e.unit != named) continue;  // 今年月底
      p = period;
    }
    if (p) best(span_to(*end, period_edge(*p, unit, e.edge)));
  }
  // 上旬, 中旬, 下旬 of a month
  if (named == Grain::kMonth || named == Grain::kNone) {
    std::optional<Moment> p = named == Grain::kMonth ? period : period_span(ref_, Grain::kMonth, 0);
    static constexpr std::pair<std::string_view, int> kTenths[] = {{"上旬", 0}, {"中旬", 10}, {"下旬", 20}};
    for (const auto& [w, from] : kTenths) {
      if (auto end = t_.chars(k, w); end && p) {
        const date::local_days first = day_of(*p->start);
        const date::local_days after = day_of(*p->end);
        const auto start = first + date::days(from);
        best(span_to(*end, days_span(start, from == 20 ? (after - start).count() : 10)));
      }
    }
  }
  return best.best;
}

// 下一周, 上一个星期, 下一季度: the next or last period itself (下一个月
// and 下一年 are read with the months and years).
Maybe<Moment> Chinese::next_unit(std::size_t i) const {
  static constexpr std::pair<std::string_view, Grain> kUnits[] = {
      {"周", Grain::kWeek},   {"个星期", Grain::kWeek},    {"星期", Grain::kWeek},   {"个礼拜", Grain::kWeek},
      {"礼拜", Grain::kWeek}, {"个季度", Grain::kQuarter}, {"季度", Grain::kQuarter}};
  Longest<Moment> best;
  const int offset = t_.chars(i, "下一") ? 1 : t_.chars(i, "上一") ? -1 : 0;
  for (const auto& [w, unit] : kUnits) {
    // Not 下一周五, a weekday.
    if (auto e = t_.chars(i + 2, w); offset != 0 && e && !(unit == Grain::kWeek && weekday(i + 2))) {
      best(span_to(*e, period_span(ref_, unit, offset)));
    }
  }
  return best.best;
}

// Weeks counted in a month or a year: 十月第一周, 下个月最后一周,
// 2018年10月倒数第二周, 今年第一周; weekends in a month: 十月第一个周末.
Maybe<Moment> Chinese::counted_week(std::size_t i) const {
  Maybe<Moment> in = month_ref(i);
  if (!in) {
    if (auto y = year_ref(i)) {
      if (auto span = year_span(y->value)) in = Read<Moment>{y->end, *span};
    }
  }
  if (!in) return std::nullopt;
  std::size_t k = skip_de(in->end);
  int n = 0;
  if (auto last = word(k, {"最后一", "最后", "最末一"})) {
    n = -1;
    k = *last;
  } else if (auto from_end = t_.chars(k, "倒数第")) {
    if (auto num = number(*from_end)) {
      n = -num->value;
      k = num->end;
    }
  } else if (auto di = t_.chars(k, "第")) {
    if (auto num = number(*di)) {
      n = num->value;
      k = num->end;
    }
  }
  k = skip(k, {"个"});
  if (n == 0 || n < -53 || n > 53) return std::nullopt;
  if (auto e = t_.chars(k, "周末")) return span_to(*e, nth_weekend_of(in->value, n));
  if (auto e = word(k, {"周", "星期", "礼拜"}); e && !weekday(k)) return span_to(*e, nth_week_of(in->value, n));
  return std::nullopt;
}

// The last or next few units: 最近三天, 过去两天, 近一周, 未来三天, 接下来两周,
// 今后三天, 前两个月, 上两周, 下三天.
Maybe<Moment> Chinese::recent_units(std::size_t i) const {
  static constexpr std::pair<std::string_view, int> kDirections[] = {
      {"最近", -1}, {"过去", -1}, {"近", -1},  {"前", -1}, {"未来", 1}, {"接下来", 1},
      {"今后", 1},  {"后", 1},    {"往后", 1}, {"上", -1}, {"下", 1}};
  Longest<Moment> best;
  for (const auto& [w, sign] : kDirections) {
    auto k = t_.chars(i, w);
    if (!k) continue;
    // 下一周 is the next week, read above.
    if ((w == "上" || w == "下") && t_.chars(*k, "一")) continue;
    auto d = duration(skip(*k, {"的"}), true);
    if (!d) continue;
    best(span_to(d->end, recent_span(ref_, d->value, sign)));
  }
  return best.best;
}

}  // namespace vantorel::temporal::nl::chinese
