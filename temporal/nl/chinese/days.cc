// Chinese days: 今天, 明天 and their kin, weekdays of this, next or last
// week, dates written with 年月日 or in figures, a day counted in a month, and
// holidays.

#include <string>

#include "temporal/nl/chinese/reader.h"

#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::chinese {

using sentence::Longest;
using sentence::TokenKind;

Maybe<Holiday> chinese_holiday(const Tokens& t, std::size_t i) {
  Maybe<Holiday> h;
  for (const auto& name : place::chinese_holidays()) {
    if (auto e = t.chars(i, name.words); e && (!h || *e > h->end)) h = Read<Holiday>{*e, name.holiday};
  }
  return h;
}

std::vector<std::pair<std::string_view, Holiday>> chinese_holiday_names() {
  std::vector<std::pair<std::string_view, Holiday>> out;
  for (const auto& h : place::chinese_holidays()) out.emplace_back(h.words, h.holiday);
  return out;
}

std::optional<std::size_t> chinese_uncomputed_holiday(const Tokens& t, std::size_t i) {
  std::optional<std::size_t> best;
  for (std::string_view name : uncomputed_holiday_names()) {
    if (name.empty() || static_cast<unsigned char>(name[0]) < 0x80) continue;
    if (auto e = t.chars(i, name); e && (!best || *e > *best)) best = e;
  }
  return best;
}

Maybe<date::local_days> Chinese::read_day(std::size_t i) const {
  Longest<date::local_days> best;
  // 听日, 琴日, 寻日 and 噚日 are Cantonese.
  static constexpr std::pair<std::string_view, int> kDays[] = {
      {"今天", 0},  {"今日", 0},  {"明天", 1},    {"明日", 1}, {"后天", 2},   {"大后天", 3}, {"昨天", -1},
      {"昨日", -1}, {"前天", -2}, {"大前天", -3}, {"当天", 0}, {"次日", 1},   {"听日", 1},   {"琴日", -1},
      {"寻日", -1}, {"噚日", -1}, {"前日", -2},   {"后日", 2}, {"大后日", 3}, {"大前日", -3}};
  for (const auto& [w, days] : kDays) {
    if (auto k = t_.chars(i, w)) best(Read<date::local_days>{*k, ref_.today + date::days(days)});
  }
  // Northern colloquial days: 明儿, 后儿个, 大后儿; not the 儿 of 儿子 or 儿童
  // (聪明儿子, 以后儿童).
  static constexpr std::pair<std::string_view, int> kColloquialDays[] = {
      {"今儿", 0}, {"明儿", 1}, {"后儿", 2}, {"昨儿", -1}, {"前儿", -2}, {"大后儿", 3}, {"大前儿", -3}};
  for (const auto& [w, days] : kColloquialDays) {
    auto k = t_.chars(i, w);
    if (!k) continue;
    if (auto ge = t_.chars(*k, "个")) k = ge;
    bool word = true;
    for (std::string_view after : {"子", "童", "女", "孙", "科", "歌", "媳"}) word = word && !t_.chars(*k, after);
    if (word) best(Read<date::local_days>{*k, ref_.today + date::days(days)});
  }
  best(weekday(i));
  // 星期五，7月18日: the weekday first.
  if (auto wd = weekday(i)) {
    const std::size_t k = skip(wd->end, {"，", ","});
    Longest<date::local_days> on;
    on(written_date(k));
    on(t_.iso_date(k));
    on(slash_date(k));
    if (on.best) {
      const auto weekday_number = static_cast<unsigned>(date::weekday(wd->value).c_encoding());
      if (auto agreed = agreeing_date(on.best->value, weekday_number, year_in(k, on.best->end))) {
        best(Read<date::local_days>{on.best->end, *agreed});
      }
    }
  }
  best(with_weekday(i, written_date(i)));
  best(with_weekday(i, t_.iso_date(i)));
  best(with_weekday(i, slash_date(i)));
  best(holiday(i));
  best(lunar_day(i));
  best(with_holiday(written_date(i)));
  best(from_day(holiday(i)));
  best(from_day(written_date(i)));
  best(nth_in_month(i));
  best(relative_day(i));
  // 周五前一天, 明天的后一天, 12月25日前两天, 圣诞节第二天: any day counted from.
  best(from_day(best.best));
  return best.best;
}

// A date followed by its holiday's name: 六月一号儿童节. The two must agree.
Maybe<date::local_days> Chinese::with_holiday(Maybe<date::local_days> d) const {
  if (!d) return d;
  auto h = chinese_holiday(t_, d->end);
  if (!h) return d;
  auto on = holiday_in_year(h->value, year_of(d->value), ref_.region);
  if (!on || *on != d->value) return std::nullopt;
  return Read<date::local_days>{h->end, d->value};
}

// A weekday or a count of days after or before a day: 圣诞节后的星期二,
// 国庆节后第一个周一, 感恩节前的星期五 (the n-th such weekday after it, or
// before it), 端午节前一天, 春节后三天.
Maybe<date::local_days> Chinese::from_day(Maybe<date::local_days> d) const {
  if (!d) return std::nullopt;
  // 第二天, 的第三天, 次日: the day after it, counted as its first.
  const std::size_t de = skip_de(d->end);
  if (auto di = t_.chars(de, "第")) {
    if (auto n = number(*di); n && n->value >= 2 && n->value <= 366) {
      if (auto e = word(n->end, {"天", "日"})) return Read<date::local_days>{*e, d->value + date::days(n->value - 1)};
    }
  }
  if (auto e = word(de, {"次日", "翌日"})) return Read<date::local_days>{*e, d->value + date::days(1)};
  // 前一天, 后三天, 的前两天
  for (const int sign : {1, -1}) {
    auto w = sign > 0 ? word(de, {"后", "以后", "之后"}) : word(de, {"前", "以前", "之前"});
    auto n = w ? number(skip_de(*w)) : std::nullopt;
    if (!n || n->value < 1 || n->value > 366) continue;
    if (auto e = word(n->end, {"天", "日"})) return Read<date::local_days>{*e, d->value + date::days(sign * n->value)};
  }
  const auto after = word(d->end, {"后", "以后", "之后"});
  const auto before = word(d->end, {"前", "以前", "之前"});
  if (!after && !before) return std::nullopt;
  const std::size_t k = skip_de(after ? *after : *before);
  const int sign = after ? 1 : -1;
  int nth = 1;
  std::size_t at = k;
  if (auto di = t_.chars(k, "第")) {
    auto n = number(*di);
    if (!n || n->value < 1 || n->value > 53) return std::nullopt;
    nth = n->value;
    at = skip(n->end, {"个"});
  }
  // Only a bare weekday: 下周一 after a day names no day.
  if (!word(at, {"周", "星期", "礼拜"})) return std::nullopt;
  auto wd = weekday(at);
  if (!wd) return std::nullopt;
  const auto number = static_cast<unsigned>(date::weekday(wd->value).c_encoding());
  const date::days weeks(7 * (nth - 1));
  const date::local_days day = sign > 0 ? weekday_after(d->value, number) + weeks
                                        : weekday_on_or_after(d->value - date::days(7), number) - weeks;
  return Read<date::local_days>{wd->end, day};
}

// A date followed by its weekday: 5月20日周一, 2024年5月20日（星期一）. The
// date says which day; the weekday adds nothing.
Maybe<date::local_days> Chinese::with_weekday(std::size_t i, Maybe<date::local_days> d) const {
  if (!d) return d;
  std::size_t k = skip(d->end, {"(", "（"});
  if (k != d->end && !t_.joined(k - 1)) return d;
  // 周一 itself, not 下周一.
  if (!word(k, {"周", "星期", "礼拜"})) return d;
  auto wd = weekday(k);
  if (!wd) return d;
  std::size_t end = wd->end;
  if (k != d->end) {
    auto close = word(end, {")", "）"});
    if (!close) return d;
    end = *close;
  }
  const auto weekday_number = static_cast<unsigned>(date::weekday(wd->value).c_encoding());
  auto agreed = agreeing_date(d->value, weekday_number, year_in(i, d->end));
  if (!agreed) return std::nullopt;
  return Read<date::local_days>{end, *agreed};
}

// Whether tokens [from, end), a date, hold its year: 年 or a third number.
bool Chinese::year_in(std::size_t from, std::size_t end) const {
  int numbers = 0;
  for (std::size_t j = from; j < end && j < t_.size(); ++j) {
    if (t_.ch(j, "年")) return true;
    numbers += t_[j].kind == TokenKind::kDigits ? 1 : 0;
  }
  return numbers >= 3;
}

Maybe<date::local_days> Chinese::weekday(std::size_t i) const {
  static constexpr std::pair<std::string_view, int> kWhich[] = {
      {"这个", 0}, {"下个", 1}, {"上个", -1},  {"这", 0},   {"本", 0},      {"今", 0},
      {"下", 1},   {"上", -1},  {"下下个", 2}, {"下下", 2}, {"上上个", -2}, {"上上", -2}};
  std::optional<int> week;
  std::size_t k = i;
  for (const auto& [w, offset] : kWhich) {
    if (auto e = t_.chars(i, w); e && *e > k) {
      week = offset;
      k = *e;
    }
  }
  auto after = word(k, {"星期", "礼拜", "周"});
  if (!after || *after >= t_.size() || !t_.joined(*after)) return std::nullopt;
  std::optional<unsigned> wd;
  const std::string_view c = t_[*after].text;
  if (c == "日" || c == "天" || c == "末") {
    if (c == "末") return std::nullopt;
    wd = 0;
  } else if (auto d = digit_value(t_, *after); d && *d >= 1 && *d <= 6 && c != "两" && c != "零" && c != "〇") {
    wd = static_cast<unsigned>(*d);
  } else if (t_.is(*after, TokenKind::kDigits, "7")) {
    wd = 0;
  } else if (auto n = t_.digits(*after, 1); n && n->value >= 1 && n->value <= 6) {
    wd = static_cast<unsigned>(n->value);
  }
  if (!wd) return std::nullopt;
  date::local_days d = week ? weekday_in_week(ref_.today, *wd, *week) : named_weekday(*wd);
  return Read<date::local_days>{*after + 1, d};
}

// [YYYY年]M月D日 / M月D号, 下个月5号, D号 alone.
Maybe<date::local_days> Chinese::written_date(std::size_t i) const {
  Longest<date::local_days> best;
  // A month then a day.
  std::optional<std::int64_t> year;
  std::size_t k = i;
  if (auto y = year_ref(i)) {
    year = y->value;
    k = y->end;
  }
  if (auto m = number(k); m && m->value >= 1 && m->value <= 12) {
    if (auto e = t_.chars(m->end, "月")) {
      if (auto d = number(*e)) {
        auto end = word(d->end, {"日", "号"});
        if (!end && numeral_day_ends(d->end, false)) end = d->end;
        if (end) {
          if (auto date = year ? civil_date(*year, m->value, d->value) : yearless(m->value, d->value)) {
            best(Read<date::local_days>{*end, *date});
          }
        }
      }
    }
  }
  // A named month then a day: 下个月5号, 下个月的5号.
  if (auto m = month_ref(i)) {
    std::size_t p = skip_de(m->end);
    if (auto d = number(p)) {
      if (auto end = word(d->end, {"日", "号"})) {
        const date::local_days first = day_of(*m->value.start);
        if (auto date = civil_date(year_of(first), month_of(first), d->value)) {
          best(Read<date::local_days>{*end, *date});
        }
      }
    }
  }
  // D号 alone: a day of this month, or of the next when it has passed. Not
  // a numbered building, line, gate, room or locker (5号楼, 3号线, 2号柜).
  static constexpr std::string_view kNumbered[] = {"楼",   "线", "门", "馆",   "厅",   "房",   "室",   "床",   "车",
                                                   "口",   "位", "桌", "台",   "窗",   "机",   "站",   "仓",   "库",
                                                   "栋",   "幢", "座", "单元", "码头", "展位", "包厢", "病房", "选手",
                                                   "球员", "柜", "箱", "舱",   "屋",   "院"};
  auto numbered = [&](std::size_t k) {
    for (auto thing : kNumbered) {
      if (t_.chars(k, thing)) return true;
    }
    return false;
  };
  // Nor a house number after its building or floor (8楼5号, 3栋2单元5号).
  auto in_an_address = [&](std::size_t k) {
    for (auto thing : kNumbered) {
      std::size_t chars = 0;
      for (unsigned char c : thing) chars += (c & 0xC0) != 0x80 ? 1 : 0;
      if (k < chars + 1 || !t_.chars(k - chars, thing)) continue;
      const std::size_t before = k - chars - 1;
      if (t_[before].kind == TokenKind::kDigits || number(before)) return true;
    }
    return false;
  };
  if (!t_.inside_number(i) && !in_an_address(i)) {
    if (auto d = number(i)) {
      if (auto end = word(d->end, {"号"}); end && !numbered(*end)) {
        if (auto date = monthless(d->value)) {
          best(Read<date::local_days>{*end, *date});
        }
      }
    }
  }
  return best.best;
}

// Whether a day of the month written after its month without 日 or 号
// (一月二十, 二月十四, 12月25) ends at token k: no numeral, unit or count
// goes on from it (一月二十多天, 三月五个人), and its last numeral starts no
// word with what follows (五月一起去). A day of one numeral (五月三) ends
// only where the run of characters does, unless `lone_digit` says a digit
// alone is a day there (正月初三回家).
bool Chinese::numeral_day_ends(std::size_t k, bool lone_digit) const {
  if (k >= t_.size() || !t_.joined(k)) return true;
  // 十四次日, 十五第二天: the day counted from.
  if (t_.chars(k, "次日") || t_.chars(k, "第")) return true;
  if (t_[k].kind == TokenKind::kDigits) return false;
  // A numeral goes on from it, unless it starts a word (十四一起吃饭).
  if (digit_value(t_, k) || t_.ch(k, "十")) {
    return k + 1 < t_.size() && t_.joined(k + 1) && t_[k + 1].kind == TokenKind::kChar &&
           chinese_dictionary_word(std::string(t_[k].text) + std::string(t_[k + 1].text));
  }
  // 二月十四晚上八点: the day's time after it.
  if (part(k) && part(k)->end > k + 1) return true;
  static constexpr std::string_view kGoesOn[] = {"个", "天", "月", "年", "周", "点", "时", "分", "秒", "岁", "元",
                                                 "块", "万", "千", "百", "亿", "次", "人", "名", "位", "度", "米",
                                                 "多", "余", "来", "几", "倍", "条", "张", "本", "件", "页", "期",
                                                 "届", "楼", "层", "路", "%",  "％", ".",  ":",  "：", "/",  "-"};
  for (std::string_view g : kGoesOn) {
    if (t_.ch(k, g)) return false;
  }
  if (lone_digit) return true;
  const bool single = !t_.ch(k - 1, "十") && (k < 2 || !t_.joined(k - 1) || !number(k - 2));
  if (single && t_[k - 1].kind == TokenKind::kChar && t_[k].kind == TokenKind::kChar && t_[k].text.size() == 3) {
    const auto lead = static_cast<unsigned char>(t_[k].text[0]);
    if (lead >= 0xE4 && lead <= 0xE9) return false;  // a Chinese character goes on from it
  }
  if (t_[k - 1].kind == TokenKind::kChar && t_[k].kind == TokenKind::kChar &&
      chinese_dictionary_word(std::string(t_[k - 1].text) + std::string(t_[k].text))) {
    return false;
  }
  return true;
}

// M/D
Maybe<date::local_days> Chinese::slash_date(std::size_t i) const {
  auto month = t_.digits(i, 2);
  if (!month || t_.inside_number(i) || !t_.ch(i + 1, "/") || !t_.joined(i + 1) || !t_.joined(i + 2)) {
    return std::nullopt;
  }
  auto d = t_.digits(i + 2, 2);
  if (!d || (t_.ch(i + 3, "/") && t_.joined(i + 3))) return std::nullopt;
  auto date = yearless(month->value, d->value);
  if (!date) return std::nullopt;
  return Read<date::local_days>{i + 3, *date};
}

// 十月第一个周一, 下个月的最后一个周五, 这个月的最后一天, 下个月第一天,
// 今年最后一个周五, 明年第一天, 本季度最后一个周一 (written with 星期 such
// phrases are left to the resolver's own rule).
Maybe<date::local_days> Chinese::nth_in_month(std::size_t i) const {
  auto m = month_ref(i);
  if (!m) {
    if (auto y = year_ref(i)) {
      if (auto span = year_span(y->value)) m = Read<Moment>{y->end, *span};
    } else if (word(i, {"本", "这", "下", "上"})) {
      // 本季度, 下个季度: the quarters the periods read.
      if (auto q = period(i); q && q->value.start && q->value.start->grain == Grain::kQuarter) m = q;
    }
  }
  if (!m) return std::nullopt;
  std::size_t k = skip_de(m->end);
  std::optional<int> n;
  if (auto last = word(k, {"最后一个", "最后1个", "最后一", "最后", "最末一个"})) {
    n = -1;
    k = *last;
  } else if (auto di = t_.chars(k, "第")) {
    auto num = number(*di);
    if (!num) return std::nullopt;
    n = num->value;
    k = skip(num->end, {"个"});
  } else if (auto from_end = t_.chars(k, "倒数第")) {  // 五月倒数第五天
    auto num = number(*from_end);
    if (!num || num->value < 1) return std::nullopt;
    n = -num->value;
    k = skip(num->end, {"个"});
  } else {
    return std::nullopt;
  }
  const date::local_days first = day_of(*m->value.start);
  const date::local_days after = day_of(*m->value.end);
  if (auto e = word(k, {"天", "日"})) {
    date::local_days d = *n < 0 ? after + date::days(*n) : first + date::days(*n - 1);
    if (*n == 0 || d >= after || d < first) return std::nullopt;
    return Read<date::local_days>{*e, d};
  }
  auto wd = weekday(k);
  if (!wd) return std::nullopt;
  const unsigned weekday_number = static_cast<unsigned>(date::weekday(wd->value).c_encoding());
  // Counted from the period's first day, or back from its last.
  const date::local_days d =
      *n > 0 ? weekday_on_or_after(first, weekday_number) + date::days(7 * (*n - 1))
             : weekday_on_or_after(after - date::days(7), weekday_number) - date::days(7 * (-*n - 1));
  if (d < first || d >= after) return std::nullopt;
  return Read<date::local_days>{wd->end, d};
}

// 春节, 今年中秋节, 明年端午节, 2025年春节; alone, the next one.
Maybe<date::local_days> Chinese::holiday(std::size_t i) const {
  std::optional<std::int64_t> year;
  std::size_t k = i;
  if (auto y = year_ref(i)) {
    year = y->value;
    k = skip_de(y->end);
  }
  auto h = chinese_holiday(t_, k);
  if (!h) return std::nullopt;
  // 五一 and 七夕 read as numbers elsewhere only with a unit after them.
  std::optional<date::local_days> d = year ? holiday_in_year(h->value, *year, ref_.region) : named_holiday(h->value);
  if (!d) return std::nullopt;
  return Read<date::local_days>{h->end, *d};
}

}  // namespace vantorel::temporal::nl::chinese
