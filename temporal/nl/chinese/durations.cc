// Chinese durations (三天, 一个半小时, 四分之三小时) and the moments they count
// to from now (三天后, 过两天).

#include "temporal/nl/chinese/reader.h"

namespace vantorel::temporal::nl::chinese {

// A count of units: 三天, 两个小时, 半小时, 一个半小时, 一天半, 0.5小时,
// 四分之三小时, 一刻钟; with `bare_month`, also 两月 (after 前 / 近, where
// 三月 cannot be March). 两月 always counts months: a month is never 两.
Maybe<Duration> Chinese::duration(std::size_t i, bool bare_month) const {
  static constexpr std::pair<std::string_view, Grain> kUnits[] = {
      {"秒钟", Grain::kSecond}, {"秒", Grain::kSecond}, {"分钟", Grain::kMinute},   {"分", Grain::kMinute},
      {"个小时", Grain::kHour}, {"小时", Grain::kHour}, {"个钟头", Grain::kHour},   {"钟头", Grain::kHour},
      {"个钟", Grain::kHour},   {"天", Grain::kDay},    {"日", Grain::kDay},        {"周", Grain::kWeek},
      {"个星期", Grain::kWeek}, {"星期", Grain::kWeek}, {"个礼拜", Grain::kWeek},   {"礼拜", Grain::kWeek},
      {"个月", Grain::kMonth},  {"年", Grain::kYear},   {"个季度", Grain::kQuarter}};
  auto unit_at = [&](std::size_t k) -> Maybe<Grain> {
    Maybe<Grain> best;
    for (const auto& [w, u] : kUnits) {
      if (auto e = t_.chars(k, w); e && (!best || *e > best->end)) best = Read<Grain>{*e, u};
    }
    return best;
  };
  auto counted = [&](std::size_t end, Grain unit, std::int64_t num, std::int64_t den) -> Maybe<Duration> {
    auto d = fraction_of(unit, num, den);
    if (!d) return std::nullopt;
    return Read<Duration>{end, *d};
  };
  // 半小时, 半个月, 半天, 半年
  if (auto half = t_.chars(i, "半")) {
    std::size_t k = skip(*half, {"个"});
    auto unit = unit_at(k);
    if (!unit && k != *half) unit = unit_at(*half);
    if (!unit) return std::nullopt;
    return counted(unit->end, unit->value, 1, 2);
  }
  // 四分之三小时
  if (auto den = number(i)) {
    if (auto zhi = t_.chars(den->end, "分之")) {
      auto num = number(*zhi);
      if (!num || den->value == 0) return std::nullopt;
      std::size_t k = skip(num->end, {"个"});
      auto unit = unit_at(k);
      if (!unit) return std::nullopt;
      return counted(unit->end, unit->value, num->value, den->value);
    }
  }
  // 0.5小时, 1.5天
  if (auto whole = t_.digits(i); whole && t_.ch(i + 1, ".") && t_.joined(i + 1) && t_.joined(i + 2)) {
    auto frac = t_.digits(i + 2);
    if (!frac || t_[i + 2].text.size() > 3) return std::nullopt;
    std::int64_t den = 1;
    for (std::size_t c = 0; c < t_[i + 2].text.size(); ++c) den *= 10;
    std::size_t k = skip(i + 3, {"个"});
    auto unit = unit_at(k);
    if (!unit) return std::nullopt;
    return counted(unit->end, unit->value, whole->value * den + frac->value, den);
  }
  auto n = number(i);
  // 几个小时, 几天: a few, three, as "a few" is in English; never 几点 or 几号.
  if (!n && t_.ch(i, "几") && unit_at(i + 1)) n = Read<std::int32_t>{i + 1, 3};
  if (!n) return std::nullopt;
  // 一个半小时, 两个半月
  if (auto ge = t_.chars(n->end, "个")) {
    if (auto half = t_.chars(*ge, "半")) {
      auto unit = unit_at(*half);
      if (!unit) return std::nullopt;
      return counted(unit->end, unit->value, 2 * std::int64_t{n->value} + 1, 2);
    }
  }
  // 一刻钟, 三刻钟
  if (auto quarter = t_.chars(n->end, "刻钟")) return counted(*quarter, Grain::kMinute, 15 * std::int64_t{n->value}, 1);
  auto unit = unit_at(n->end);
  if (!unit && (bare_month || t_.ch(i, "两")) && t_.chars(n->end, "月")) unit = Read<Grain>{n->end + 1, Grain::kMonth};
  // 两季度 after 前 / 近 counts quarters; 三季度 alone is the third one.
  if (auto e = t_.chars(n->end, "季度"); !unit && e && (bare_month || t_.ch(i, "两"))) {
    unit = Read<Grain>{*e, Grain::kQuarter};
  }
  if (!unit) return std::nullopt;
  // 一天半, 两年半
  if (auto half = t_.chars(unit->end, "半")) {
    if (auto d = counted(*half, unit->value, 2 * std::int64_t{n->value} + 1, 2)) return d;
  }
  return Read<Duration>{unit->end, Duration{n->value, unit->value}};
}

// 三天后, 两小时前, 半小时以后, 过两天, 再过三天
Maybe<Moment> Chinese::relative(std::size_t i) const {
  std::size_t k = i;
  bool ahead_word = false;
  if (auto e = word(i, {"再过", "过"})) {
    k = *e;
    ahead_word = true;
  }
  auto d = duration(k);
  if (!d) return std::nullopt;
  std::optional<std::size_t> end;
  int sign = 0;
  if ((end = word(d->end, {"以后", "之后", "后", "过后"}))) {
    sign = 1;
  } else if ((end = word(d->end, {"以前", "之前", "前"}))) {
    sign = -1;
  } else if (ahead_word) {
    end = d->end;
    sign = 1;
  } else {
    return std::nullopt;
  }
  if (ahead_word && sign < 0) return std::nullopt;
  return moved(*end, ref_.now, d->value, sign);
}

}  // namespace vantorel::temporal::nl::chinese
