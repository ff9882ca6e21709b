// The Chinese grammar's moments (现在, a time joined to a day or a part of
// one), the class of each of its words for the fragment rule, and its entry
// point.

#include "temporal/nl/chinese/reader.h"

#include "base/text.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::chinese {

using sentence::Longest;
using sentence::TokenKind;

// 现在 and its kin; 宜家, 而家 and 依家 are Cantonese.
std::optional<std::size_t> Chinese::now_word(std::size_t i) const {
  return word(i, {"现在", "此刻", "此时", "目前", "当前", "眼下", "当下", "宜家", "而家", "依家", "尽快", "马上",
                  "立刻", "立即"});
}

// A point with a time: [day][的][part]clock.
Maybe<Moment> Chinese::timed(std::size_t i) const {
  Longest<Moment> best;
  if (auto c = clock(i)) best(next(c->end, c->value));
  // 北京时间下午3点, 东京时间明天上午10点: a place's time named before the time.
  if (auto z = zone_name(i)) {
    if (auto m = timed(z->end)) best(in_zone(*m, z->value));
  }
  // 午夜: midnight, the start of the next day.
  if (auto k = t_.chars(i, "午夜")) {
    TimeOfDay midnight = clock_time(0, 0);
    midnight.next_day = true;
    best(next(*k, midnight));
  }
  // 下午三点 (no day): the next such time.
  if (auto p = part(i)) {
    if (auto c = clock(skip_de(p->end))) {
      if (auto t = within_part(c->value, p->value)) best(next(c->end, *t));
    }
    if (p->value == PartOfDay::kNoon && t_.chars(i, "中午")) {
      best(next(p->end, clock_time(12, 0)));
    }
  }
  if (auto d = day(i)) {
    // 今天周三下午四点: today, then the weekday it is.
    if (d->value == ref_.today) {
      if (auto wd = weekday(d->end); wd && date::weekday(wd->value) == date::weekday(ref_.today)) {
        d->end = wd->end;
        if (auto p = part(d->end)) {
          if (auto c = clock(skip_de(p->end))) {
            if (auto t = within_part(c->value, p->value)) best(on_day(c->end, d->value, *t));
          }
        }
      }
    }
    std::size_t k = skip_de(skip(d->end, {"，", ","}));  // 明天，三点
    if (auto c = clock(k)) best(on_day(c->end, d->value, c->value));
    // 明天北京时间下午3点: the day, the zone, then the time of that day.
    if (auto z = zone_name(k)) {
      if (auto m = timed(z->end); m && m->value.clock && !m->value.clock_day) {
        Moment that_day = m->value;
        that_day.clock_day = d->value;
        best(in_zone(Read<Moment>{m->end, that_day}, z->value));
      }
    }
    // 周五聚餐晚上7点, 圣诞节聚餐晚上7点: a day, a few words of the
    // sentence, then a time is that day at that time.
    static constexpr std::string_view kStops[] = {"和", "或", "与", "跟", "及", "不", "没", "还", "每"};
    auto plain = [&](std::size_t at) {
      if (at >= t_.size() || !t_.joined(at) || t_[at].kind != TokenKind::kChar || t_[at].text.size() != 3) {
        return false;
      }
      for (auto s : kStops) {
        if (t_.ch(at, s)) return false;
      }
      return chinese_word_class(t_, at) == WordClass::kOther && !part(at) && !clock(at);
    };
    std::size_t words = d->end;
    while (words < d->end + 4 && plain(words)) ++words;
    if (words > d->end) {
      if (auto c = clock(words)) best(on_day(c->end, d->value, c->value));
      if (auto p = part(words)) {
        if (auto c = clock(skip_de(p->end))) {
          if (auto t = within_part(c->value, p->value)) best(on_day(c->end, d->value, *t));
        }
      }
    }
  }
  if (auto dp = day_part(i)) {
    std::size_t k = skip_de(dp->end);
    if (auto c = clock(k)) {
      if (auto t = within_part(c->value, dp->value.part)) best(on_day(c->end, dp->value.day, *t));
    }
    if (dp->value.part == PartOfDay::kNoon && dp->end >= 2 && t_.chars(dp->end - 2, "中午")) {
      // 明天中午 is noon, and the day a clock said later lies in
      // (明天中午吃饭12点半).
      if (auto noon = on_day(dp->end, dp->value.day, clock_time(12, 0))) {
        noon->value.day = dp->value.day;
        noon->value.part = PartOfDay::kNoon;
        best(std::move(noon));
      }
    }
  }
  return best.best;
}

std::optional<Read<Moment>> chinese_reading(const Tokens& t, std::size_t i, const Reference& ref) {
  std::optional<Read<Moment>> read = Chinese(t, ref).longest(i);
  if (!read) return read;
  // A weekday without its week word before it, that is today's.
  std::optional<std::size_t> after;
  for (std::string_view w : {"周", "星期", "礼拜"}) {
    if (auto e = t.chars(i, w)) after = e;
  }
  if (!after || !t.joined(*after)) return read;
  const unsigned today = date::weekday(ref.today).c_encoding();
  std::optional<int> said = digit_value(t, *after);
  if (auto n = t.digits(*after, 1); !said && n) said = n->value;
  const bool todays = today == 0 ? t.ch(*after, "日") || t.ch(*after, "天") : said && *said == static_cast<int>(today);
  const Moment& m = read->value;
  const TimePoint* p = lead_point(m);
  if (!todays || !p || (!m.clock && !m.part) || day_of(*p) != ref.today + date::days(7)) return read;
  if (wall_clock(*p) - date::days(7) <= ref.now) return read;
  Chinese again(t, ref);
  again.read_todays_weekday_as_today();
  return again.longest(i);
}

std::optional<PartOfDay> chinese_part_said(const Tokens& t, std::size_t from, std::size_t to) {
  // Not the one-character parts: 早 and 晚 also say "early" and "late"
  // (早点, 太晚了).
  static constexpr std::pair<std::string_view, PartOfDay> kSaid[] = {
      {"早上", PartOfDay::kMorning},   {"早晨", PartOfDay::kMorning},   {"清晨", PartOfDay::kMorning},
      {"上午", PartOfDay::kMorning},   {"早饭", PartOfDay::kMorning},   {"早餐", PartOfDay::kMorning},
      {"中午", PartOfDay::kNoon},      {"午饭", PartOfDay::kNoon},      {"午餐", PartOfDay::kNoon},
      {"中饭", PartOfDay::kNoon},      {"下午", PartOfDay::kAfternoon}, {"傍晚", PartOfDay::kEvening},
      {"晚上", PartOfDay::kEvening},   {"晚饭", PartOfDay::kEvening},   {"晚餐", PartOfDay::kEvening},
      {"平安夜", PartOfDay::kEvening}, {"除夕", PartOfDay::kEvening},   {"聚餐", PartOfDay::kEvening}};
  std::optional<PartOfDay> said;
  for (std::size_t i = from; i < to && i < t.size(); ++i) {
    for (const auto& [word, part] : kSaid) {
      auto end = t.chars(i, word);
      if (end && *end > to) continue;
      if (!end) continue;
      if (t.ch(*end, "好") || t.ch(*end, "安")) continue;  // 早上好, 晚上好: a greeting
      if (said && *said != part) return std::nullopt;
      said = part;
    }
  }
  return said;
}

namespace {

// A Chinese character (the unified ideographs and their first extension).
bool is_han(const Tokens& t, std::size_t i) {
  if (i >= t.size() || t[i].kind != TokenKind::kChar) return false;
  char32_t cp = 0;
  if (base::decode_utf8_at(t[i].text, 0, cp) == 0) return false;
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF);
}

// Whether token i lies in the name of a country, church, people, faith or
// calendar written straight before a holiday, a weekday or a name ending in
// 日 (韩国独立日, 圣周日, 泰国宋干日), where the whole is no name the grammar
// knows (墨西哥独立日, 东正教圣诞节, 圣周五): the phrase names that
// country's or church's own day.
bool qualifies_a_day(const Tokens& t, std::size_t i) {
  auto weekday_at = [&](std::size_t k) {
    for (std::string_view w : {"周", "星期", "礼拜"}) {
      auto e = t.chars(k, w);
      if (!e || !t.joined(*e)) continue;
      if (auto d = digit_value(t, *e); d && *d >= 1 && *d <= 6) return true;
      if (t.ch(*e, "日") || t.ch(*e, "天")) return true;
      if (auto n = t.digits(*e, 1); n && n->value >= 1 && n->value <= 7) return true;
    }
    return false;
  };
  auto name_ending_in_ri = [&](std::size_t k) {
    for (std::size_t j = k; j < k + 4 && is_han(t, j) && t.joined(j); ++j) {
      if (j > k && t.ch(j, "日")) return true;
    }
    return false;
  };
  for (std::size_t from = i >= 4 ? i - 4 : 0; from <= i; ++from) {
    for (std::string_view q : holiday_qualifier_names()) {
      if (q.empty() || static_cast<unsigned char>(q[0]) < 0x80) continue;
      auto e = t.chars(from, q);
      if (!e || *e <= i || !t.joined(*e)) continue;
      if (!chinese_holiday(t, *e) && !weekday_at(*e) && !name_ending_in_ri(*e)) continue;
      bool known = false;
      for (std::size_t s = from >= 3 ? from - 3 : 0; s <= from && !known; ++s) {
        auto h = chinese_holiday(t, s);
        known = h && h->end > *e;
      }
      if (!known) return true;
    }
  }
  return false;
}

// Whether token i starts a word for a place of business written straight
// after a weekday or a month (星期五餐厅, 周五酒吧, 五月酒店): the two are
// the place's name, and the day in it is no date. A day and a place with a
// word between (周五去餐厅) are not.
bool names_a_place(const Tokens& t, std::size_t i) {
  static constexpr std::string_view kPlaces[] = {"餐厅",   "餐馆",   "饭店", "酒店", "酒吧", "咖啡馆",
                                                 "咖啡厅", "茶餐厅", "茶馆", "影院", "影城", "书店",
                                                 "超市",   "商场",   "广场", "会所", "酒楼"};
  if (i < 2 || !t.joined(i)) return false;
  bool place = false;
  for (std::string_view p : kPlaces) place = place || t.chars(i, p).has_value();
  if (!place) return false;
  const bool weekday_number = digit_value(t, i - 1) || t.ch(i - 1, "日") || t.ch(i - 1, "天");
  const bool weekday = weekday_number && (t.ch(i - 2, "周") || t.ch(i - 2, "期") || t.ch(i - 2, "拜"));
  return weekday || t.ch(i - 1, "月");
}

}  // namespace

namespace {

// Whether a negation starts at token j, one that says what follows it in
// its clause is not meant (不要周五, 不要安排在周五, 别在周五, 没有安排在周五):
// not 不 of a question (是不是, 要不要) nor of a word (不过, 不错), not 别 of
// a word (特别, 别的, 别人). One that a verb after it turns into its
// opposite (别忘了, 不要错过, 别迟到) says the time is meant.
bool negation_at(const Tokens& t, std::size_t j) {
  std::size_t end = j;
  if (t.ch(j, "不")) {
    if (j > 0 && j + 1 < t.size() && t.joined(j + 1) && t[j - 1].text == t[j + 1].text) return false;
    for (std::string_view verb : {"要", "用", "是", "在", "能", "想", "必", "需", "会", "可", "准", "许"}) {
      if (t.ch(j + 1, verb) && t.joined(j + 1)) end = j + 2;
    }
  } else if (t.ch(j, "没")) {
    if ((t.ch(j + 1, "有") || t.ch(j + 1, "在")) && t.joined(j + 1)) end = j + 2;
  } else if (t.ch(j, "勿") || t.ch(j, "甭")) {
    end = j + 1;
  } else if (t.ch(j, "别")) {
    for (std::string_view before : {"特", "区", "分", "告", "级", "类", "性", "识", "离", "个", "差", "辨",
                                    "派", "鉴", "道", "送", "临", "永", "诀", "惜", "判", "各", "甄"}) {
      if (j > 0 && t.ch(j - 1, before) && t.joined(j)) return false;
    }
    for (std::string_view after : {"的", "人", "处", "墅", "名", "称", "针", "扭", "致", "具", "字", "号"}) {
      if (t.ch(j + 1, after) && t.joined(j + 1)) return false;
    }
    end = j + 1;
  }
  if (end == j) return false;
  if (t.ch(end, "要") || t.ch(end, "再")) ++end;
  for (std::string_view opposite : {"忘", "错", "耽", "误", "迟", "漏", "晚"}) {
    if (t.ch(end, opposite)) return false;
  }
  return true;
}

// Whether token i lies after a negation in its clause: a time there is
// the one not meant. A clause ends at its punctuation, and at 而 or 但
// that turn to what is meant (不是周四而是周五).
bool in_negated_clause(const Tokens& t, std::size_t i) {
  constexpr std::size_t kReach = 10;
  for (std::size_t j = i + 1; j-- > 0 && i - j < kReach;) {
    if (t[j].kind != TokenKind::kChar) continue;
    for (std::string_view stop : {"，", "。", "！", "？", "；", "、", ",", ".", "!", "?", ";", "而", "但"}) {
      if (t[j].text == stop) return false;
    }
    if (negation_at(t, j)) return true;
  }
  return false;
}

// A 大 before a day word it makes further off (大后天, 大前儿) that the
// grammar does not read with it (大大后天): the day changed is not known.
bool further_off(const Tokens& t, std::size_t i) {
  if (!t.ch(i, "大") || !t.joined(i + 1)) return false;
  if (t.ch(i + 1, "大")) return true;
  if (!t.ch(i + 1, "后") && !t.ch(i + 1, "前")) return false;
  return t.joined(i + 2) && (t.ch(i + 2, "天") || t.ch(i + 2, "日") || t.ch(i + 2, "儿"));
}

WordClass chinese_word_class_alone(const Tokens& t, std::size_t i);

}  // namespace

WordClass chinese_word_class(const Tokens& t, std::size_t i) {
  if (i < t.size() && t[i].no_time) return WordClass::kOther;
  const WordClass c = chinese_word_class_alone(t, i);
  if (c != WordClass::kOther || i >= t.size()) return c;
  if (further_off(t, i)) return WordClass::kTimeWord;
  // A zone's name (美国时间) changes what a time beside it means.
  if ((t.ch(i, "时") || t.ch(i, "间")) && ends_a_chinese_zone_name(t, i)) return WordClass::kTimeWord;
  if (chinese_zone_name(t, i)) return WordClass::kTimeWord;
  return in_negated_clause(t, i) ? WordClass::kNegation : c;
}

namespace {

WordClass chinese_word_class_alone(const Tokens& t, std::size_t i) {
  // 个 counts what follows it: 三个周五以后.
  static constexpr std::string_view kUnitChars[] = {"年", "月", "日", "号", "天", "周", "点", "时",
                                                    "分", "秒", "刻", "钟", "旬", "季", "拜", "个"};
  // 礼拜 of a church service (教堂礼拜, 做礼拜) names no week and no weekday:
  // no weekday after it, and no count or 上, 下, 这 before it (两个礼拜,
  // 下礼拜).
  auto service_at = [&](std::size_t k) {
    if (!t.ch(k, "礼") || !t.ch(k + 1, "拜") || !t.joined(k + 1)) return false;
    if (t.joined(k + 2) && (digit_value(t, k + 2) || t.ch(k + 2, "日") || t.ch(k + 2, "天") ||
                            (k + 2 < t.size() && t[k + 2].kind == TokenKind::kDigits))) {
      return false;
    }
    if (k == 0 || !t.joined(k)) return true;
    for (std::string_view before : {"个", "几", "每", "上", "下", "这", "本", "今", "半"}) {
      if (t.ch(k - 1, before)) return false;
    }
    return !digit_value(t, k - 1) && !t.ch(k - 1, "十") && t[k - 1].kind != TokenKind::kDigits;
  };
  auto unit_at = [&](std::size_t k) {
    if (k >= t.size() || t[k].kind != TokenKind::kChar) return false;
    // 期 is a unit in 星期 only: 假期 and 到期 are words of their own.
    if (t[k].text == "期") return k > 0 && t.ch(k - 1, "星");
    if (t[k].text == "拜" && k > 0 && service_at(k - 1)) return false;
    for (auto u : kUnitChars) {
      if (t[k].text == u) return true;
    }
    return t[k].text == "小" && t.ch(k + 1, "时");  // 小时
  };
  auto numeral_at = [&](std::size_t k) {
    if (k >= t.size()) return false;
    if (t[k].kind == TokenKind::kDigits) return true;
    return digit_value(t, k).has_value() || t.ch(k, "十") || t.ch(k, "廿") || t.ch(k, "卅") || t.ch(k, "百");
  };
  if (i >= t.size()) return WordClass::kOther;
  // A holiday's name the grammar does not compute, whichever of its
  // characters this is.
  for (std::size_t from = i >= 6 ? i - 6 : 0; from <= i; ++from) {
    if (auto end = chinese_uncomputed_holiday(t, from); end && *end > i) return WordClass::kName;
  }
  if (qualifies_a_day(t, i)) return WordClass::kName;
  if (names_a_place(t, i)) return WordClass::kName;
  // 每天 and 每日 before a clock time say it recurs, and count nothing: the
  // clock is its next one (每天早上8点). 一下 is "a moment", no count (记一下周五).
  if ((t.ch(i, "天") || t.ch(i, "日")) && i > 0 && t.ch(i - 1, "每") && t.joined(i)) return WordClass::kOther;
  if (t.ch(i, "一") && t.ch(i + 1, "下") && t.joined(i + 1)) return WordClass::kOther;
  const std::string_view w = t[i].text;
  if (t[i].kind == TokenKind::kWord) {
    return w == "am" || w == "pm" ? WordClass::kTimeWord : WordClass::kOther;
  }
  if (numeral_at(i)) {
    if (t[i].kind == TokenKind::kDigits) return WordClass::kNumber;
    // A numeral counts when a unit of time follows its run (下个月廿号, 两个月),
    // not in 一起 or 两个人.
    std::size_t k = i;
    while (numeral_at(k) && (k == i || t.joined(k))) ++k;
    if (t.ch(k, "个") && t.joined(k)) ++k;
    // 周 that starts a weekday (王五周五, not 三周五天) is counted by no numeral.
    const bool weekday_after =
        t.ch(k, "周") && t.joined(k + 1) &&
        (t.ch(k + 1, "日") || t.ch(k + 1, "天") || t.ch(k + 1, "末") ||
         (digit_value(t, k + 1) && *digit_value(t, k + 1) >= 1 && *digit_value(t, k + 1) <= 6)) &&
        !unit_at(k + 2);
    // A count of days off (元旦三天假, 放七天假) measures the leave, not the
    // day beside it.
    const bool leave = t.ch(k, "天") && t.ch(k + 1, "假") && t.joined(k + 1);
    if (unit_at(k) && !t.ch(k, "个") && t.joined(k) && !weekday_after && !leave) return WordClass::kNumber;
    // An age after a year (他今年二十五岁) counts the years of a life: the
    // year beside it is no date.
    std::size_t run = i;
    while (run > 0 && numeral_at(run - 1) && t.joined(run)) --run;
    if (t.ch(k, "岁") && t.joined(k) && run > 0 && t.ch(run - 1, "年") && t.joined(run)) return WordClass::kNumber;
    // One numeral from 二 to 九 that ends a word begun by another character
    // (王五, 李四, 大三, 高二) counts nothing: 王五明天来 is tomorrow. Not 一 or
    // 两, which start ordinary words (一上午, 两下), unless a weekday follows
    // (刘一周五见); nor a numeral after a word that numbers what follows it
    // (第, 周, 初, 星期, 礼拜).
    if (k == i + 1 && i > 0 && t.joined(i) && is_han(t, i - 1) && !numeral_at(i - 1) && !unit_at(i - 1) &&
        ((!t.ch(i, "一") && !t.ch(i, "两")) || weekday_after) && !t.ch(i, "十") && !t.ch(i, "百") &&
        !t.ch(i - 1, "第") && !t.ch(i - 1, "初") && !t.ch(i - 1, "期") && digit_value(t, i) &&
        !(i > 1 && (t.ch(i - 2, "星") || t.ch(i - 2, "礼")))) {  // 星其五: a weekday's slip
      return WordClass::kOther;
    }
    return WordClass::kWeakNumber;
  }
  // A unit that counts nothing and ends no word (周 and 年 in 2027年周年节,
  // 月 in 2027年月光节; not 天 in 明天) may start a name; what is no name
  // stays a unit (below).
  auto free_unit = [&](std::size_t k) {
    if (!unit_at(k)) return false;
    if (k == 0 || !t.joined(k)) return true;
    if (numeral_at(k - 1) || t.ch(k - 1, "个")) return false;
    return unit_at(k - 1) || !is_han(t, k - 1);
  };
  if (unit_at(i) && !free_unit(i)) return WordClass::kBoundUnit;
  // 20%: a number of per cent is no time.
  if (w == "%" || w == "％") return WordClass::kBoundUnit;
  // 后 and 前 after a unit count from it (一年后的三月); 倒数 and 第 before a
  // counted day or week pick one out (五月倒数第五天).
  if ((w == "后" || w == "前") && i > 0 && t.joined(i) && unit_at(i - 1)) return WordClass::kTimeWord;
  if (w == "倒" && t.ch(i + 1, "数")) return WordClass::kTimeWord;
  if (w == "第" && numeral_at(i + 1)) {
    std::size_t k = i + 1;
    while (numeral_at(k) && t.joined(k)) ++k;
    if (t.ch(k, "个")) ++k;
    for (auto u : {"天", "日", "周", "星", "礼", "季", "月", "年"}) {
      if (t.ch(k, u)) return WordClass::kTimeWord;
    }
  }
  // 午 of a meal or a nap is the sentence's (明天午饭一起吃); of 午后 or 午时 a time.
  if (w == "午" &&
      (t.ch(i + 1, "饭") || t.ch(i + 1, "餐") || t.ch(i + 1, "休") || t.ch(i + 1, "睡") || t.ch(i + 1, "觉"))) {
    return WordClass::kOther;
  }
  if (w == "午" || w == "晨") return WordClass::kTimeWord;
  // 星期 and 礼拜 name a weekday, as 周 counts one.
  if ((w == "星" && t.ch(i + 1, "期") && t.joined(i + 1)) ||
      (w == "礼" && t.ch(i + 1, "拜") && t.joined(i + 1) && !service_at(i))) {
    return WordClass::kTimeWord;
  }
  static constexpr std::string_view kJoining[] = {"的", "到", "至", "-", "~", "～", "－", "—"};
  // A comma between a weekday and a date joins them (星期五，7月18日); one
  // between two whole expressions only lists them.
  if ((w == "，" || w == ",") && i >= 2 && (t.ch(i - 2, "周") || t.ch(i - 2, "期") || t.ch(i - 2, "拜")) &&
      i + 1 < t.size() && (t[i + 1].kind == TokenKind::kDigits || numeral_at(i + 1))) {
    return WordClass::kJoining;
  }
  for (auto j : kJoining) {
    if (w == j) return WordClass::kJoining;
  }
  if ((w == "/" || w == "." || w == ":" || w == "：") && t.joined(i) && t.joined(i + 1)) return WordClass::kJoining;
  // 除了周五, 除开周五, 除周五外: the time after it is not meant.
  if ((w == "除" && !t.ch(i + 1, "非")) || ((w == "了" || w == "开" || w == "去") && i > 0 && t.ch(i - 1, "除"))) {
    return WordClass::kNegation;
  }
  // 最后 picks the last of a period (今年最后一天): never "the day after".
  if (w == "最" && t.ch(i + 1, "后") && t.joined(i + 1)) return WordClass::kTimeWord;
  // 周五或周六, 或者, 或是, 还是, 要么: another time offered; not 或许 (maybe).
  if ((w == "或" && !t.ch(i + 1, "许")) || ((w == "者" || w == "是") && i > 0 && t.ch(i - 1, "或")) ||
      (w == "还" && t.ch(i + 1, "是")) || (w == "是" && i > 0 && t.ch(i - 1, "还")) ||
      (w == "要" && t.ch(i + 1, "么")) || (w == "么" && i > 0 && t.ch(i - 1, "要"))) {
    return WordClass::kChoice;
  }
  if (!is_han(t, i)) return WordClass::kOther;
  // A holiday's name, whichever of its characters this is.
  for (std::size_t from = i >= 7 ? i - 7 : 0; from <= i; ++from) {
    if (auto h = chinese_holiday(t, from); h && h->end > i) return WordClass::kTimeWord;
  }
  // A run of characters that ends in 节 or 期 names a festival or a season
  // the grammar does not know (开斋节, 大斋期) on either side of a time; 的,
  // 在, the words that join two phrases and a holiday's name end such a run.
  // A name that covers a later character of the run but not i starts within
  // it, so the run asks only whether one starts at each character.
  static constexpr std::string_view kSeparators[] = {"的", "在", "于", "从", "到", "至", "和", "与", "跟", "及", "或"};
  auto separates = [&](std::size_t k) {
    for (auto sep : kSeparators) {
      if (t.ch(k, sep)) return true;
    }
    return false;
  };
  if (separates(i)) return WordClass::kOther;
  // 节 that starts a word (节目, 节日, 节假日) ends no name, nor a word that
  // only says a festival is kept (过节, 放节); 期 ends a name of three
  // characters or more (大斋期, not 假期, 到期 or 延期) that is not 期间.
  static constexpr std::string_view kWordsAfterJie[] = {"目", "日", "假", "奏", "拍", "约",
                                                        "省", "俭", "能", "制", "点"};
  // The first characters of the everyday words that end in 期: 星期, 日期,
  // 假期, 学期, 到期 ...
  static constexpr std::string_view kPeriodWords[] = {
      "星", "日", "周", "假", "学", "时", "长", "短", "定", "到", "延", "过", "预", "初", "末", "中", "后",
      "前", "同", "工", "档", "排", "限", "逾", "近", "远", "早", "晚", "暑", "寒", "分", "花", "婚", "孕",
      "经", "任", "刑", "账", "帐", "一", "二", "三", "本", "上", "下", "这", "每", "该", "如", "为", "无"};
  static constexpr std::string_view kKeeping[] = {"过", "放", "休", "逢", "每", "整", "全", "各", "这", "那"};
  auto ends_name = [&](std::size_t from, std::size_t k) {
    if (t.ch(k, "期")) {
      for (auto word : kPeriodWords) {
        if (t.ch(k - 1, word)) return false;
      }
      return k - from >= 2 && !(t.ch(k + 1, "间") && t.joined(k + 1));
    }
    if (!t.ch(k, "节")) return false;
    for (auto next : kWordsAfterJie) {
      if (t.ch(k + 1, next) && t.joined(k + 1)) return false;
    }
    for (auto keep : kKeeping) {
      if (t.ch(from, keep)) return false;
    }
    return true;
  };
  // A name that ends at i itself may start before it (开斋节 before 星期一);
  // one that ends after i starts at i, after the entity.
  std::size_t from = i;
  // A unit of time (明天, 2018年) is no part of a name; one that counts
  // nothing may start one (周年节), not end one that started before it.
  auto in_name = [&](std::size_t k) {
    return is_han(t, k) && !separates(k) && !chinese_holiday(t, k) && (!unit_at(k) || free_unit(k));
  };
  while (from > 0 && i - from < 5 && t.joined(from) && in_name(from - 1) && !unit_at(from - 1)) --from;
  for (std::size_t k = i; k < i + 6 && (k == i || t.joined(k)) && in_name(k); ++k) {
    if (ends_name(k == i ? from : i, k)) return WordClass::kName;
  }
  return unit_at(i) ? WordClass::kBoundUnit : WordClass::kOther;
}

}  // namespace

}  // namespace vantorel::temporal::nl::chinese
