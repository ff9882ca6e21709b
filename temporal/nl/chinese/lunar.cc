// Days of the Chinese lunar year said by their number: 正月初三, 正月十五,
// 大年初五, 年初二, and 初N said of the new year (春节初三, 过年的初二). A
// day so said without its year is the next one, or looking back the last
// one, as a holiday of that calendar is.

#include "temporal/nl/chinese/reader.h"

namespace vantorel::temporal::nl::chinese {

// The day of the first lunar month at token i: [year][的]正月[初]N,
// 大年初N, 年初N, or a word for the new year, then 初N.
Maybe<date::local_days> Chinese::lunar_day(std::size_t i) const {
  std::optional<std::int64_t> year;
  std::size_t k = i;
  if (auto y = year_ref(i)) {
    year = y->value;
    k = skip_de(y->end);
  }
  const auto first_month = t_.chars(k, "正月");
  // 正月 takes a day with or without 初; the new year's words only 初N.
  std::optional<std::size_t> chu;
  if (first_month) {
    chu = t_.chars(skip_de(*first_month), "初");
  } else if (auto said = word(k, {"大年", "年", "春节", "过年", "新年", "农历新年"})) {
    chu = t_.chars(skip_de(*said), "初");
    if (!chu) return std::nullopt;
  } else {
    return std::nullopt;
  }
  auto n = number(chu ? *chu : skip_de(*first_month));
  if (!n || n->value < 1 || n->value > 30 || (chu && n->value > 10)) return std::nullopt;
  // 正月十五 is the fifteenth; 年初三个月 counts months, 正月十五万 money.
  if (!numeral_day_ends(n->end, true)) return std::nullopt;
  const std::size_t end = skip(n->end, {"日", "号"});
  std::optional<date::local_days> d;
  if (year) {
    d = lunar_to_gregorian(*year, 1, n->value);
  } else {
    // The next such day, or the last one looking back.
    for (std::int64_t y = reference_year() - 1; y <= reference_year() + 1; ++y) {
      auto on = lunar_to_gregorian(y, 1, n->value);
      if (!on) continue;
      if (naming_back() ? *on <= ref_.today : *on >= ref_.today && !d) d = on;
    }
  }
  if (!d) return std::nullopt;
  return Read<date::local_days>{end, *d};
}

}  // namespace vantorel::temporal::nl::chinese
