// Chinese numbers in figures or numerals, and the years and months they
// name (今年, 2025年, 下个月, 三月).

#include "temporal/nl/chinese/reader.h"

namespace vantorel::temporal::nl::chinese {

using sentence::TokenKind;

namespace {

constexpr std::pair<std::string_view, int> kDigits[] = {{"零", 0}, {"〇", 0}, {"一", 1}, {"二", 2},
                                                        {"两", 2}, {"三", 3}, {"四", 4}, {"五", 5},
                                                        {"六", 6}, {"七", 7}, {"八", 8}, {"九", 9}};

}  // namespace

std::optional<int> digit_value(const Tokens& t, std::size_t i) {
  if (i >= t.size() || t[i].kind != TokenKind::kChar) return std::nullopt;
  for (const auto& [c, v] : kDigits) {
    if (t[i].text == c) return v;
  }
  return std::nullopt;
}

// ASCII digits, or Chinese numerals up to 99: D十D, D十, 十D, 十, D, and
// 廿 (20), 卅 (30) with a digit after them or alone.
Maybe<std::int32_t> Chinese::number(std::size_t i) const {
  if (auto n = t_.digits(i)) return n;
  auto joined_at = [&](std::size_t k) { return k == i || t_.joined(k); };
  if (t_.ch(i, "廿") || t_.ch(i, "卅")) {
    const int tens = t_.ch(i, "廿") ? 20 : 30;
    auto d1 = joined_at(i + 1) ? digit_value(t_, i + 1) : std::nullopt;
    if (d1 && *d1 != 0 && !t_.ch(i + 1, "两")) return Read<std::int32_t>{i + 2, tens + *d1};
    return Read<std::int32_t>{i + 1, tens};
  }
  auto d0 = digit_value(t_, i);
  if (d0 && joined_at(i + 1) && t_.ch(i + 1, "十")) {
    auto d2 = joined_at(i + 2) ? digit_value(t_, i + 2) : std::nullopt;
    if (d2 && *d2 != 0 && *d0 != 0) return Read<std::int32_t>{i + 3, *d0 * 10 + *d2};
    if (*d0 == 0) return std::nullopt;
    return Read<std::int32_t>{i + 2, *d0 * 10};
  }
  if (t_.ch(i, "十")) {
    auto d1 = joined_at(i + 1) ? digit_value(t_, i + 1) : std::nullopt;
    if (d1 && *d1 != 0) return Read<std::int32_t>{i + 2, 10 + *d1};
    return Read<std::int32_t>{i + 1, 10};
  }
  if (d0) return Read<std::int32_t>{i + 1, *d0};
  return std::nullopt;
}

// A year: four ASCII digits, or four numerals read digit by digit (二〇二四).
Maybe<std::int32_t> Chinese::year_number(std::size_t i) const {
  if (auto y = t_.digits_exactly(i, 4); y && !t_.inside_number(i)) return y;
  int value = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    auto d = digit_value(t_, k);
    if (!d || (k > i && !t_.joined(k)) || t_[k].text == "两") return std::nullopt;
    value = value * 10 + *d;
  }
  return Read<std::int32_t>{i + 4, value};
}

// A year named by a word or written out: 今年, 明年, 去年, 前年, 后年,
// 2025年.
Maybe<std::int32_t> Chinese::year_ref(std::size_t i) const {
  // 出年 and 旧年 are Cantonese.
  static constexpr std::pair<std::string_view, int> kYears[] = {
      {"今年", 0},  {"明年", 1}, {"去年", -1}, {"前年", -2},   {"后年", 2},   {"本年", 0},   {"来年", 1},   {"下年", 1},
      {"上年", -1}, {"出年", 1}, {"旧年", -1}, {"大前年", -3}, {"大后年", 3}, {"下一年", 1}, {"上一年", -1}};
  for (const auto& [w, offset] : kYears) {
    if (auto k = t_.chars(i, w)) return Read<std::int32_t>{*k, reference_year() + offset};
  }
  if (auto y = year_number(i)) {
    if (auto k = t_.chars(y->end, "年")) return Read<std::int32_t>{*k, y->value};
  }
  // Two digits before a month: 74年10月31日.
  if (auto y = t_.digits_exactly(i, 2); y && !t_.inside_number(i)) {
    if (auto k = t_.chars(y->end, "年")) {
      if (auto m = number(*k); m && t_.chars(m->end, "月")) return Read<std::int32_t>{*k, two_digit_year(y->value)};
    }
  }
  return std::nullopt;
}

// A month as a period: 这个月, 下个月, 上个月, 本月, 下下个月, 三月,
// 明年三月, 2025年3月.
Maybe<Moment> Chinese::month_ref(std::size_t i) const {
  static constexpr std::pair<std::string_view, int> kMonthWords[] = {
      {"这个月", 0},   {"本月", 0},      {"当月", 0},   {"这月", 0},     {"下个月", 1},
      {"下月", 1},     {"上个月", -1},   {"上月", -1},  {"下下个月", 2}, {"上上个月", -2},
      {"下一个月", 1}, {"上一个月", -1}, {"下一月", 1}, {"上一月", -1}};
  Maybe<Moment> best;
  for (const auto& [w, offset] : kMonthWords) {
    if (auto k = t_.chars(i, w); k && (!best || *k > best->end)) {
      if (auto m = period_span(ref_, Grain::kMonth, offset)) best = Read<Moment>{*k, *m};
    }
  }
  if (best) return best;
  std::optional<std::int64_t> year;
  std::size_t k = i;
  if (auto y = year_ref(i)) {
    year = y->value;
    k = y->end;
  }
  auto m = number(k);
  if (!m || m->value < 1 || m->value > 12 || t_.ch(k, "两")) return std::nullopt;
  auto e = t_.chars(m->end, "月");
  if (!e || t_.chars(*e, "份").has_value()) {
    if (!e) return std::nullopt;
  }
  std::size_t end = skip(*e, {"份"});
  // A month alone is this year's unless it has passed.
  std::int64_t y = year.value_or(named_month_year(static_cast<unsigned>(m->value)));
  auto span = month_span(y, m->value);
  if (!span) return std::nullopt;
  return Read<Moment>{end, *span};
}

}  // namespace vantorel::temporal::nl::chinese
