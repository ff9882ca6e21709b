// Chinese parts of the day (早上, 下午, 今晚) and times of day (三点半, 十点十五分,
// 15:30, 差五分三点).

#include <algorithm>
#include <string>

#include "temporal/nl/chinese/reader.h"
#include "temporal/nl/moment/names.h"

namespace vantorel::temporal::nl::chinese {

using sentence::Longest;
using sentence::TokenKind;

namespace {

constexpr std::pair<std::string_view, PartOfDay> kChineseParts[] = {
    {"早上", PartOfDay::kMorning},   {"早晨", PartOfDay::kMorning},      {"清晨", PartOfDay::kMorning},
    {"上午", PartOfDay::kMorning},   {"早", PartOfDay::kMorning},        {"中午", PartOfDay::kNoon},
    {"午间", PartOfDay::kNoon},      {"下午", PartOfDay::kAfternoon},    {"午后", PartOfDay::kAfternoon},
    {"傍晚", PartOfDay::kEvening},   {"晚上", PartOfDay::kEvening},      {"晚间", PartOfDay::kEvening},
    {"晚", PartOfDay::kEvening},     {"夜里", PartOfDay::kNight},        {"夜间", PartOfDay::kNight},
    {"夜晚", PartOfDay::kNight},     {"半夜", PartOfDay::kNight},        {"深夜", PartOfDay::kNight},
    {"夜", PartOfDay::kNight},       {"凌晨", PartOfDay::kEarlyMorning}, {"朝早", PartOfDay::kMorning},
    {"上昼", PartOfDay::kMorning},   {"下昼", PartOfDay::kAfternoon},    {"晏昼", PartOfDay::kAfternoon},
    {"挨晚", PartOfDay::kEvening},   {"夜晚黑", PartOfDay::kNight},      {"一大早", PartOfDay::kMorning},
    {"大清早", PartOfDay::kMorning},
};

}  // namespace

Maybe<PartOfDay> Chinese::part(std::size_t i) const {
  Maybe<PartOfDay> best;
  for (const auto& [w, p] : kChineseParts) {
    if (auto k = t_.chars(i, w); k && (!best || *k > best->end)) best = Read<PartOfDay>{*k, p};
  }
  return best;
}

// A day and a part of it: 今晚, 明早, 昨晚, 今天早上, 明天下午, 周一晚上,
// and a part alone (早上, 下午), which is today's.
Maybe<DayAndPart> Chinese::day_part(std::size_t i) const {
  Longest<DayAndPart> best;
  static constexpr std::pair<std::string_view, std::pair<int, PartOfDay>> kJoined[] = {
      {"今晚", {0, PartOfDay::kEvening}},   {"明晚", {1, PartOfDay::kEvening}},
      {"昨晚", {-1, PartOfDay::kEvening}},  {"今早", {0, PartOfDay::kMorning}},
      {"明早", {1, PartOfDay::kMorning}},   {"昨早", {-1, PartOfDay::kMorning}},
      {"今夜", {0, PartOfDay::kNight}},     {"昨夜", {-1, PartOfDay::kNight}},
      {"明夜", {1, PartOfDay::kNight}},     {"今天晚上", {0, PartOfDay::kEvening}},
      {"今晚黑", {0, PartOfDay::kEvening}}, {"听晚", {1, PartOfDay::kEvening}},
      {"琴晚", {-1, PartOfDay::kEvening}},  {"寻晚", {-1, PartOfDay::kEvening}},
      {"噚晚", {-1, PartOfDay::kEvening}},  {"今朝", {0, PartOfDay::kMorning}},
      {"听朝", {1, PartOfDay::kMorning}},   {"琴朝", {-1, PartOfDay::kMorning}}};
  for (const auto& [w, what] : kJoined) {
    if (auto k = t_.chars(i, w)) best(Read<DayAndPart>{*k, {ref_.today + date::days(what.first), what.second}});
  }
  if (auto p = part(i); p && p->end != i + 1) best(Read<DayAndPart>{p->end, {part_day(p->value), p->value}});
  if (auto d = day(i)) {
    if (auto p = part(skip_de(skip(d->end, {"，", ","})))) best(Read<DayAndPart>{p->end, {d->value, p->value}});
  }
  return best.best;
}

// A place's or a country's time named before a clock (北京时间, 东京时间,
// 紐約時間, 日本时间, 印度时间, 台湾时间): the index past 时间 and the place's
// zone, or the country: first a zone's own name in the Unicode locale
// data (日本时间, 中国标准时间), then a place of the database, then a
// country (台湾时间).
Maybe<TimeOfDay> Chinese::zone_name(std::size_t i) const { return chinese_zone_name(t_, i); }

bool ends_a_chinese_zone_name(const Tokens& t, std::size_t k) {
  const std::size_t shi = t.ch(k, "间") && k > 0 ? k - 1 : k;
  if (!t.chars(shi, "时间")) return false;
  const std::size_t most = std::max(moment::longest_chinese_place_name(), moment::longest_chinese_zone_time());
  for (std::size_t n = 1; n <= most && n <= shi; ++n) {
    if (auto z = chinese_zone_name(t, shi - n); z && z->end == shi + 2) return true;
  }
  return false;
}

Maybe<TimeOfDay> chinese_zone_name(const Tokens& t, std::size_t i) {
  // The characters up to 时, then 时间; no place's name holds 时.
  std::size_t k = i;
  const std::size_t most = i + std::max(moment::longest_chinese_place_name(), moment::longest_chinese_zone_time());
  while (k < t.size() && k < most && t[k].kind == TokenKind::kChar && (k == i || t.joined(k)) && t[k].text != "时") {
    ++k;
  }
  const auto end = t.chars(k, "时间");
  if (k == i || !end) return std::nullopt;
  std::string name;
  for (std::size_t c = i; c < k; ++c) name.append(t[c].text);
  TimeOfDay zone;
  if (auto named = moment::zone_time_named(name + "时间")) {
    // 日本时间, 澳大利亚东部时间; 中国标准时间 a fixed offset.
    if (named->fixed) {
      zone.zone_offset = *named->fixed * 60;
    } else {
      zone.zone_area = named->area;
    }
  } else if (auto area = moment::chinese_place_zone(name)) {
    zone.zone_area = *area;
  } else if (auto country = moment::chinese_country_named(name)) {
    zone.zone_country = *country;
  } else {
    return std::nullopt;
  }
  return Read<TimeOfDay>{*end, zone};
}

// A moment read with a clock, said in the zone of `zone` (北京时间下午3点): the
// same clock on the same day, or its next one, on that zone's clocks.
Maybe<Moment> Chinese::in_zone(const Read<Moment>& m, const TimeOfDay& zone) const {
  if (!m.value.clock || m.value.clock->zoned() || m.value.interval) return std::nullopt;
  TimeOfDay time = *m.value.clock;
  time.take_zone(zone);
  return m.value.clock_day ? on_day(m.end, *m.value.clock_day, time) : next(m.end, time);
}

Maybe<TimeOfDay> Chinese::clock(std::size_t i) const {
  const auto zone = zone_name(i);
  const std::size_t k = zone ? zone->end : skip(i, {"在"});
  auto c = hour_phrase(k);
  if (c && zone) c->value.take_zone(zone->value);
  // 三点左右, 三点前后: about three, read as three.
  if (c) {
    if (auto e = word(c->end, {"左右", "前后"})) c->end = *e;
  }
  return c;
}

// N点 and its forms; N:MM[:SS]; 差五分三点 (five to three).
Maybe<TimeOfDay> Chinese::hour_phrase(std::size_t i) const {
  if (auto cha = t_.chars(i, "差")) {
    auto m = number(*cha);
    if (!m || m->value < 1 || m->value > 59) return std::nullopt;
    std::size_t k = skip(m->end, {"分钟", "分"});
    if (k == m->end && !t_.chars(m->end, "刻")) return std::nullopt;
    const int minutes = k == m->end ? 15 * m->value : m->value;
    if (k == m->end) k = *t_.chars(m->end, "刻");
    auto h = hour_phrase(k);
    if (!h || h->value.minute != 0 || minutes >= 60) return std::nullopt;
    TimeOfDay t = h->value;
    const int total = (t.hour * 60 + 24 * 60 - minutes) % (24 * 60);
    TimeOfDay result = clock_time(total / 60, total % 60);
    result.twelve_hour = t.twelve_hour && result.hour >= 1 && result.hour <= 12;
    if (t.twelve_hour && result.hour == 0) {
      result.hour = 12;
      result.twelve_hour = true;
    }
    return Read<TimeOfDay>{h->end, result};
  }
  static constexpr std::string_view kColons[] = {":", "："};
  int hour = 0, minute = 0, second = -1;
  std::size_t end = 0;
  if (auto hm = t_.colon_time(i, kColons)) {
    std::tie(hour, minute) = hm->value;
    end = hm->end;
    for (auto c : kColons) {
      if (t_.ch(end, c) && t_.joined(end) && t_.joined(end + 1)) {
        if (auto s = t_.digits_exactly(end + 1, 2)) {
          second = s->value;
          end = s->end;
        }
      }
    }
  } else {
    auto n = number(i);
    if (!n) return std::nullopt;
    auto k = word(n->end, {"点", "时"});
    if (!k) return std::nullopt;
    hour = n->value;
    end = *k;
    if (auto e = word(end, {"钟", "整"})) {
      end = skip(*e, {"整"});
    } else if (auto half = t_.chars(end, "半")) {
      minute = 30;
      end = *half;
    } else if (auto quarter = word(end, {"一刻", "1刻"})) {
      minute = 15;
      end = skip(*quarter, {"钟"});
    } else if (auto quarters = word(end, {"三刻", "3刻"})) {
      minute = 45;
      end = skip(*quarters, {"钟"});
    } else if (auto c = t_.ch(*k - 1, "点") ? cantonese_minutes(end) : std::nullopt) {
      minute = c->value;
      end = c->end;
    } else if (auto m = minutes(end)) {
      minute = m->value;
      end = m->end;
      if (auto s = number(end)) {
        if (auto e = t_.chars(s->end, "秒")) {
          second = s->value;
          end = *e;
        }
      }
    }
  }
  if (hour > 24 || minute > 59 || second > 59) return std::nullopt;
  TimeOfDay time = clock_time(hour == 24 ? 0 : hour, minute, second);
  if (hour == 24) time.next_day = true;
  const bool zero = t_[i].kind == TokenKind::kDigits && t_[i].text.size() == 2 && t_[i].text[0] == '0';
  time.twelve_hour = hour >= 1 && hour <= 12 && !zero;
  return Read<TimeOfDay>{end, time};
}

// The minutes after 点: M分, 零M分, 过M分, or M of ten or more without 分;
// N个字 (Cantonese: five minutes each).
Maybe<std::int32_t> Chinese::minutes(std::size_t i) const {
  std::size_t k = i;
  bool zero = false, past = false;
  if (auto z = word(i, {"零", "〇"})) {
    k = *z;
    zero = true;
  } else if (auto p = t_.chars(i, "过")) {
    k = *p;
    past = true;
  }
  auto m = number(k);
  if (!m || (zero && m->value > 9)) return std::nullopt;
  if (auto fen = word(m->end, {"分钟", "分"})) return Read<std::int32_t>{*fen, m->value};
  if (auto zi = t_.chars(m->end, "个字"); zi && !zero && m->value < 12) return Read<std::int32_t>{*zi, 5 * m->value};
  if (past) return std::nullopt;  // 过 is said with 分
  if (zero || m->value < 10) {
    if (zero) return Read<std::int32_t>{m->end, m->value};
    return std::nullopt;
  }
  // 十点十五 but not 三点二十号 (a time then a day).
  if (word(m->end, {"号", "日"})) return std::nullopt;
  return Read<std::int32_t>{m->end, m->value};
}

// Cantonese minutes after 点, counted in the clock face's fives: 三点三
// is 3:15. After 搭 or 踏 any numeral of the face or 半 and 正 (三点踏三,
// 三点搭十一 3:55, 三点踏半 3:30, 三点搭正 3:00). A lone numeral that goes
// on into a number or a unit (三点五小时, 三点二十) is not one.
Maybe<std::int32_t> Chinese::cantonese_minutes(std::size_t i) const {
  if (auto step = word(i, {"搭", "踏"})) {
    if (auto e = t_.chars(*step, "半")) return Read<std::int32_t>{*e, 30};
    if (auto e = t_.chars(*step, "正")) return Read<std::int32_t>{*e, 0};
    auto n = t_.joined(*step) ? number(*step) : std::nullopt;
    if (!n || n->value < 1 || n->value > 11) return std::nullopt;
    return Read<std::int32_t>{n->end, 5 * n->value};
  }
  const std::size_t k = i;
  if (k >= t_.size() || t_[k].kind != TokenKind::kChar) return std::nullopt;
  auto n = digit_value(t_, k);
  if (!n || *n < 1 || *n > 9 || t_.ch(k, "两")) return std::nullopt;
  static constexpr std::string_view kGoesOn[] = {"十", "分", "秒", "小", "个", "天", "号", "日", "周", "月", "年",
                                                 "刻", "字", "钟", "倍", "次", "岁", "元", "块", "米", "点", "%"};
  if (t_.joined(k + 1)) {
    if (digit_value(t_, k + 1) || t_[k + 1].kind == TokenKind::kDigits) return std::nullopt;
    for (auto g : kGoesOn) {
      if (t_.ch(k + 1, g)) return std::nullopt;
    }
    // A digit that starts a word with what follows (七点一起吃饭, 三点一定到)
    // is that word's.
    if (t_[k + 1].kind == TokenKind::kChar &&
        chinese_dictionary_word(std::string(t_[k].text) + std::string(t_[k + 1].text))) {
      return std::nullopt;
    }
  }
  return Read<std::int32_t>{k + 1, 5 * *n};
}

}  // namespace vantorel::temporal::nl::chinese
