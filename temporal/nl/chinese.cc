// The Chinese rule set, matched on the folded copy (traditional characters
// read as simplified ones). Phrases and what they mean:
//   现在, 此刻                                   the reference itself (second)
//   今天, 明天, 后天, 大后天, 昨天, 前天, 大前天      that day (day)
//   周X, 星期X, 礼拜X (X 一 .. 六, 日, 天), alone or
//   after 这 / 本 / 下 / 上 (also 这个 / 下个 / 上个)   bare: the nearest on or after today;
//                                                 else in the current / following /
//                                                 previous Monday-start week (day)
//   [YYYY年]M月D日, [YYYY年]M月D号, D号,
//   YYYY-MM-DD, YYYY/MM/DD                       that date; the reference's year and, for
//                                                D号 alone, its month (day)
//   N点, N点钟, N时, with 半, 一刻, 三刻, M分, 零M分
//   or M (ten or more) after it, and N:MM;
//   before it 上午 / 早上 (hours 1 .. 12 kept), 凌晨
//   (0 .. 11 kept, 12 is 0), 下午 / 晚上 (1 .. 11
//   plus 12, 12 .. 23 kept; 晚上十二点 is midnight,
//   00:00 of the next day), 中午 (11, 12 kept; 1, 2
//   plus 12);
//   中午 alone is 12:00                          on the reference date (hour, minute when
//                                                minutes are stated and not zero)
//   a day and a time: 明天下午三点, 下周五上午10点,
//   5月1日的晚上8点; 今晚 / 明晚 / 昨晚 and 今早 /
//   明早 before a time                            that day at that time
//   这周, 本周, 下周, 上周, 这个星期, 下个星期, 上星期,
//   … (礼拜 alike); 这个月, 本月, 下个月, 上个月;
//   本季度, 这个季度, 下个季度, 上个季度;
//   今年, 明年, 去年, 前年, 后年                    the first day of that unit at 00:00
//   N 秒(钟) / 分钟 / (个)小时 / (个)钟头 / 天 / 日 / 周 /
//   (个)星期 / (个)礼拜 / 个月 / 年, then 后 / 以后 / 之后
//   or 前 / 以前 / 之前; 半(个)小时 the same         the reference moved by N units
// Numbers are ASCII digits or Chinese numerals up to 99 (零 一 二 两 … 九 十).

#include <array>

#include "temporal/calendar_rule.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl {

namespace {

template <typename T>
using Maybe = std::optional<Read<T>>;

constexpr std::string_view kNumerals[] = {"零", "一", "二", "两", "三", "四", "五", "六", "七", "八", "九"};

bool numeral(const Tokens& t, std::size_t i) {
  if (i >= t.size() || t[i].kind != TokenKind::kChar) return false;
  for (auto n : kNumerals) {
    if (t[i].text == n) return true;
  }
  return false;
}

enum class DayPart { kMorning, kEarlyMorning, kNoon, kAfternoon, kEvening };

class Chinese {
 public:
  Chinese(const Tokens& t, const Reference& ref) : t_(t), ref_(ref) {}

  Maybe<TimePoint> longest(std::size_t i) const {
    Maybe<TimePoint> best;
    auto consider = [&](Maybe<TimePoint> m) {
      if (m && (!best || m->end > best->end)) best = m;
    };
    if (auto k = word(i, {"现在", "此刻"})) consider(Read<TimePoint>{*k, TimePoint{ref_.now, Grain::kSecond}});
    consider(period(i));
    consider(relative(i));
    auto d = day(i);
    if (d) consider(Read<TimePoint>{d->end, day_point(d->value)});
    if (auto c = clock(i)) consider(on_day(c->end, ref_.today, c->value));
    if (d) {
      std::size_t k = d->end;
      if (auto de = t_.chars(k, "的")) k = *de;
      if (auto c = clock(k)) consider(on_day(c->end, d->value, c->value));
    }
    // 今晚八点: a day and a part of it in one word.
    static constexpr std::pair<std::string_view, std::pair<int, DayPart>> kDayParts[] = {
        {"今晚", {0, DayPart::kEvening}},  {"明晚", {1, DayPart::kEvening}}, {"昨晚", {-1, DayPart::kEvening}},
        {"今早", {0, DayPart::kMorning}}, {"明早", {1, DayPart::kMorning}}};
    for (const auto& [w, what] : kDayParts) {
      auto k = t_.chars(i, w);
      if (!k) continue;
      if (auto c = hour_phrase(*k, what.second)) {
        consider(on_day(c->end, ref_.today + date::days(what.first), c->value));
      }
    }
    return best;
  }

 private:
  std::optional<std::size_t> word(std::size_t i, std::initializer_list<std::string_view> words) const {
    for (auto w : words) {
      if (auto k = t_.chars(i, w)) return k;
    }
    return std::nullopt;
  }

  Maybe<TimePoint> on_day(std::size_t end, date::local_days d, const TimeOfDay& time) const {
    auto p = at_time(d, time);
    if (!p) return std::nullopt;
    return Read<TimePoint>{end, *p};
  }

  // ASCII digits, or Chinese numerals cut to the shapes up to 99:
  // D十D, D十, 十D, 十, D.
  Maybe<std::int32_t> number(std::size_t i) const {
    if (auto n = t_.digits(i)) return n;
    auto joined_at = [&](std::size_t k) { return k == i || t_.joined(k); };
    std::size_t end = i;
    if (numeral(t_, i) && joined_at(i + 1) && t_.ch(i + 1, "十")) {
      end = joined_at(i + 2) && numeral(t_, i + 2) && !t_.ch(i + 2, "零") ? i + 3 : i + 2;
    } else if (t_.ch(i, "十")) {
      end = joined_at(i + 1) && numeral(t_, i + 1) && !t_.ch(i + 1, "零") ? i + 2 : i + 1;
    } else if (numeral(t_, i)) {
      end = i + 1;
    } else {
      return std::nullopt;
    }
    std::string_view text(t_[i].text.data(), t_[end - 1].text.data() + t_[end - 1].text.size() - t_[i].text.data());
    auto value = parse_chinese_number(text);
    if (!value) return std::nullopt;
    return Read<std::int32_t>{end, *value};
  }

  // ---- periods and relative times ----

  Maybe<TimePoint> period(std::size_t i) const {
    struct Period {
      std::string_view word;
      Grain unit;
      int offset;
    };
    static constexpr Period kPeriods[] = {
        {"这周", Grain::kWeek, 0},       {"本周", Grain::kWeek, 0},       {"下周", Grain::kWeek, 1},
        {"上周", Grain::kWeek, -1},      {"这星期", Grain::kWeek, 0},     {"本星期", Grain::kWeek, 0},
        {"下星期", Grain::kWeek, 1},     {"上星期", Grain::kWeek, -1},    {"这个星期", Grain::kWeek, 0},
        {"下个星期", Grain::kWeek, 1},   {"上个星期", Grain::kWeek, -1},  {"这礼拜", Grain::kWeek, 0},
        {"下礼拜", Grain::kWeek, 1},     {"上礼拜", Grain::kWeek, -1},    {"这个礼拜", Grain::kWeek, 0},
        {"下个礼拜", Grain::kWeek, 1},   {"上个礼拜", Grain::kWeek, -1},  {"这个月", Grain::kMonth, 0},
        {"本月", Grain::kMonth, 0},      {"下个月", Grain::kMonth, 1},    {"上个月", Grain::kMonth, -1},
        {"本季度", Grain::kQuarter, 0},  {"这个季度", Grain::kQuarter, 0}, {"下个季度", Grain::kQuarter, 1},
        {"上个季度", Grain::kQuarter, -1}, {"今年", Grain::kYear, 0},      {"明年", Grain::kYear, 1},
        {"去年", Grain::kYear, -1},      {"前年", Grain::kYear, -2},      {"后年", Grain::kYear, 2},
    };
    Maybe<TimePoint> best;
    for (const auto& p : kPeriods) {
      auto k = t_.chars(i, p.word);
      if (!k || (best && *k <= best->end)) continue;
      if (auto start = period_start(ref_, p.unit, p.offset)) best = Read<TimePoint>{*k, *start};
    }
    return best;
  }

  Maybe<TimePoint> relative(std::size_t i) const {
    static constexpr std::pair<std::string_view, Grain> kUnits[] = {
        {"秒钟", Grain::kSecond},   {"秒", Grain::kSecond},     {"分钟", Grain::kMinute},
        {"个小时", Grain::kHour},   {"小时", Grain::kHour},     {"个钟头", Grain::kHour},
        {"钟头", Grain::kHour},     {"天", Grain::kDay},        {"日", Grain::kDay},
        {"周", Grain::kWeek},       {"个星期", Grain::kWeek},   {"星期", Grain::kWeek},
        {"个礼拜", Grain::kWeek},   {"礼拜", Grain::kWeek},     {"个月", Grain::kMonth},
        {"年", Grain::kYear},
    };
    std::optional<std::size_t> after_unit;
    Grain unit = Grain::kNone;
    std::int64_t n = 0;
    // 半小时后: half an hour.
    if (auto k = word(i, {"半个小时", "半小时", "半个钟头", "半钟头"})) {
      after_unit = k;
      unit = Grain::kMinute;
      n = 30;
    } else if (auto count = number(i)) {
      for (const auto& [w, u] : kUnits) {
        if (auto k = t_.chars(count->end, w)) {
          after_unit = k;
          unit = u;
          n = count->value;
          break;
        }
      }
    }
    if (!after_unit) return std::nullopt;
    std::optional<std::size_t> end;
    int sign = 0;
    if ((end = word(*after_unit, {"以后", "之后", "后"}))) {
      sign = 1;
    } else if ((end = word(*after_unit, {"以前", "之前", "前"}))) {
      sign = -1;
    } else {
      return std::nullopt;
    }
    auto p = shifted(ref_, unit, sign * n);
    if (!p) return std::nullopt;
    return Read<TimePoint>{*end, *p};
  }

  // ---- days ----

  Maybe<date::local_days> day(std::size_t i) const {
    Maybe<date::local_days> best;
    auto consider = [&](Maybe<date::local_days> m) {
      if (m && (!best || m->end > best->end)) best = m;
    };
    static constexpr std::pair<std::string_view, int> kDays[] = {
        {"今天", 0}, {"明天", 1}, {"后天", 2}, {"大后天", 3}, {"昨天", -1}, {"前天", -2}, {"大前天", -3}};
    for (const auto& [w, days] : kDays) {
      if (auto k = t_.chars(i, w)) consider(Read<date::local_days>{*k, ref_.today + date::days(days)});
    }
    consider(weekday(i));
    consider(written_date(i));
    consider(t_.iso_date(i));
    return best;
  }

  Maybe<date::local_days> weekday(std::size_t i) const {
    static constexpr std::pair<std::string_view, int> kWhich[] = {
        {"这个", 0}, {"下个", 1}, {"上个", -1}, {"这", 0}, {"本", 0}, {"下", 1}, {"上", -1}};
    std::optional<int> week;
    std::size_t k = i;
    for (const auto& [w, offset] : kWhich) {
      if (auto e = t_.chars(i, w)) {
        week = offset;
        k = *e;
        break;
      }
    }
    auto after = word(k, {"星期", "礼拜", "周"});
    if (!after || *after >= t_.size() || !t_.joined(*after)) return std::nullopt;
    auto wd = parse_weekday(t_[*after].text);
    if (!wd) return std::nullopt;
    date::local_days d = week ? weekday_in_week(ref_.today, *wd, *week) : weekday_on_or_after(ref_.today, *wd);
    return Read<date::local_days>{*after + 1, d};
  }

  // [YYYY年]M月D日 / M月D号 / D号
  Maybe<date::local_days> written_date(std::size_t i) const {
    date::year_month_day today(ref_.today);
    std::int64_t year = static_cast<int>(today.year());
    std::size_t k = i;
    if (auto y = t_.digits_exactly(i, 4)) {
      auto e = t_.chars(y->end, "年");
      if (!e) return std::nullopt;
      year = y->value;
      k = *e;
    }
    auto first = number(k);
    if (!first) return std::nullopt;
    if (auto e = t_.chars(first->end, "月")) {
      auto d = number(*e);
      if (!d) return std::nullopt;
      auto end = word(d->end, {"日", "号"});
      if (!end) return std::nullopt;
      auto date = civil_date(year, first->value, d->value);
      if (!date) return std::nullopt;
      return Read<date::local_days>{*end, *date};
    }
    // D号 alone: a day of the reference month.
    if (k != i) return std::nullopt;
    auto end = t_.chars(first->end, "号");
    if (!end) return std::nullopt;
    auto date = civil_date(year, static_cast<unsigned>(today.month()), first->value);
    if (!date) return std::nullopt;
    return Read<date::local_days>{*end, *date};
  }

  // ---- times of day ----

  Maybe<TimeOfDay> clock(std::size_t i) const {
    static constexpr std::pair<std::string_view, DayPart> kParts[] = {
        {"上午", DayPart::kMorning}, {"早上", DayPart::kMorning},   {"凌晨", DayPart::kEarlyMorning},
        {"中午", DayPart::kNoon},    {"下午", DayPart::kAfternoon}, {"晚上", DayPart::kEvening}};
    for (const auto& [w, part] : kParts) {
      auto k = t_.chars(i, w);
      if (!k) continue;
      if (auto c = hour_phrase(*k, part)) return c;
      if (part == DayPart::kNoon) return Read<TimeOfDay>{*k, clock_time(12, 0)};
      return std::nullopt;
    }
    return hour_phrase(i, std::nullopt);
  }

  // N点 and its forms, read in a part of the day when one is given.
  Maybe<TimeOfDay> hour_phrase(std::size_t i, std::optional<DayPart> part) const {
    static constexpr std::string_view kColons[] = {":", "："};
    int hour = 0;
    int minute = 0;
    std::size_t end = 0;
    if (auto hm = t_.colon_time(i, kColons)) {
      std::tie(hour, minute) = hm->value;
      end = hm->end;
    } else {
      auto n = number(i);
      if (!n) return std::nullopt;
      auto k = word(n->end, {"点", "时"});
      if (!k) return std::nullopt;
      hour = n->value;
      end = *k;
      if (auto e = t_.chars(end, "钟")) {
        end = *e;
      } else if (auto half = t_.chars(end, "半")) {
        minute = 30;
        end = *half;
      } else if (auto quarter = t_.chars(end, "一刻")) {
        minute = 15;
        end = *quarter;
      } else if (auto quarters = t_.chars(end, "三刻")) {
        minute = 45;
        end = *quarters;
      } else if (auto m = minutes(end)) {
        minute = m->value;
        end = m->end;
      }
    }
    if (hour > 23 || minute > 59) return std::nullopt;
    TimeOfDay time = clock_time(hour, minute);
    if (!part) return Read<TimeOfDay>{end, time};
    switch (*part) {
      case DayPart::kMorning:
        if (hour < 1 || hour > 12) return std::nullopt;
        break;
      case DayPart::kEarlyMorning:
        if (hour > 12) return std::nullopt;
        if (hour == 12) time.hour = 0;  // 凌晨十二点半 is 00:30
        break;
      case DayPart::kNoon:
        if (hour == 1 || hour == 2) {
          time.hour += 12;
        } else if (hour != 11 && hour != 12) {
          return std::nullopt;
        }
        break;
      case DayPart::kAfternoon:
      case DayPart::kEvening:
        if (hour < 1) return std::nullopt;
        if (hour == 12 && *part == DayPart::kEvening) {
          time.hour = 0;  // 晚上十二点 is midnight, 00:00 of the next day
          time.next_day = true;
        }
        if (hour < 12) time.hour += 12;
        break;
    }
    return Read<TimeOfDay>{end, time};
  }

  // The minutes after 点: M分, 零M分, or M of ten or more without 分.
  Maybe<std::int32_t> minutes(std::size_t i) const {
    std::size_t k = i;
    bool zero = false;
    if (auto z = t_.chars(i, "零")) {
      k = *z;
      zero = true;
    }
    auto m = number(k);
    if (!m || (zero && m->value > 9)) return std::nullopt;
    if (auto fen = t_.chars(m->end, "分")) return Read<std::int32_t>{*fen, m->value};
    if (zero || m->value < 10) return std::nullopt;
    return Read<std::int32_t>{m->end, m->value};
  }

  const Tokens& t_;
  const Reference& ref_;
};

}  // namespace

std::optional<Read<TimePoint>> longest_chinese(const Tokens& tokens, std::size_t i, const Reference& ref) {
  return Chinese(tokens, ref).longest(i);
}

}  // namespace vantorel::temporal::nl
