// Chinese spans that are no time: see chinese_spans.h. Each reader below
// judges the span at one token and gives its end, or nothing.

#include "temporal/nl/chinese_spans.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "temporal/nl/chinese.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl {

namespace {

using Span = std::pair<std::size_t, std::size_t>;

std::optional<std::size_t> any_of(const Tokens& t, std::size_t i, std::initializer_list<std::string_view> words) {
  std::optional<std::size_t> best;
  for (std::string_view w : words) {
    if (auto e = t.chars(i, w); e && (!best || *e > *best)) best = e;
  }
  return best;
}

bool is_han(const Tokens& t, std::size_t i) {
  return i < t.size() && t[i].kind == TokenKind::kChar && t[i].text.size() == 3 &&
         static_cast<unsigned char>(t[i].text[0]) >= 0xE4 && static_cast<unsigned char>(t[i].text[0]) <= 0xE9;
}

bool clause_mark(const Tokens& t, std::size_t k) {
  if (t.ends_sentence(k)) return true;
  for (std::string_view mark : {"，", ",", "、", "；", ";", "：", ":"}) {
    if (t.ch(k, mark)) return true;
  }
  return false;
}

// A verb that moves a time to another (改到, 推迟到, 提前到, 挪到): the end
// of the verb.
std::optional<std::size_t> change_verb(const Tokens& t, std::size_t i) {
  return any_of(t, i, {"改到",   "改成",   "改为",   "改在",   "改至",   "改期到", "改期至", "推迟到", "推迟至",
                       "推到",   "推后到", "延后到", "延迟到", "延期到", "延期至", "顺延到", "顺延至", "提前到",
                       "提前至", "挪到",   "挪至",   "移到",   "换到",   "换成",   "调到",   "调整到", "调至"});
}

// What a time read at [first, end) says of a day and of a clock, as token
// spans: the day's words before the clock's.
struct Parts {
  std::optional<Span> day;
  std::optional<Span> clock;
};

Parts parts_of(const Tokens& t, std::size_t first, std::size_t end, const Moment& m, const Reference& ref) {
  Parts p;
  const bool has_day = m.day || m.clock_day;
  if (!m.clock) {
    if (has_day) p.day = Span{first, end};
    return p;
  }
  if (!has_day) {
    p.clock = Span{first, end};
    return p;
  }
  // The clock is the reading that ends with the whole and names no day.
  for (std::size_t k = first + 1; k < end; ++k) {
    auto r = longest_chinese(t, k, ref);
    if (r && r->end == end && r->value.clock && !r->value.clock_day && !r->value.day) {
      p.day = Span{first, k};
      p.clock = Span{k, end};
      return p;
    }
  }
  p.day = Span{first, end};
  return p;
}

// 把会议从三点改到四点, 明天三点的会改到四点, 会议从周三改到周四: what the
// change moves to replaces the same part (its day, its clock) of each time
// its clause names before the verb; a part it does not name stays (下午3点的
// 会改到周四 is Thursday at 15:00).
void moved_from(const Tokens& t, const Reference& ref, std::vector<Span>& out) {
  for (std::size_t v = 0; v < t.size(); ++v) {
    auto verb_end = change_verb(t, v);
    if (!verb_end) continue;
    auto to = longest_chinese(t, *verb_end, ref);
    if (!to) continue;
    const bool to_day = to->value.day || to->value.clock_day;
    const bool to_clock = to->value.clock.has_value();
    std::size_t from = v;
    while (from > 0 && !clause_mark(t, from - 1)) --from;
    for (std::size_t k = from; k < v;) {
      // 从周三, 由三点: the time it moves from.
      if (t.ch(k, "从") || t.ch(k, "由")) {
        ++k;
        continue;
      }
      auto r = longest_chinese(t, k, ref);
      if (!r || r->end > v) {
        ++k;
        continue;
      }
      const Parts p = parts_of(t, k, r->end, r->value, ref);
      if (to_day && p.day) out.push_back(*p.day);
      if (to_clock && p.clock) out.push_back(*p.clock);
      k = r->end;
    }
  }
}

// A weekday that starts a name of three characters (周一航, 周六强), the
// person then saying or coming: 周一航说明天来. Not a word of the sentence
// after the day (周六我来, 周六再说, 周六都来, 周六早上来).
std::optional<std::size_t> name_with_weekday(const Tokens& t, std::size_t i) {
  if (!t.ch(i, "周") || !t.joined(i + 1) || !t.joined(i + 2)) return std::nullopt;
  if (i > 0 && t.joined(i) && is_han(t, i - 1)) {
    for (std::string_view which : {"下", "上", "这", "本", "每", "个"}) {
      if (t.ch(i - 1, which)) return std::nullopt;
    }
  }
  const auto d = digit_value(t, i + 1);
  if (!((d && *d >= 1 && *d <= 6) || t.ch(i + 1, "日") || t.ch(i + 1, "天"))) return std::nullopt;
  const std::size_t given = i + 2;
  if (!is_han(t, given) || digit_value(t, given) || chinese_word_class(t, given) != WordClass::kOther) {
    return std::nullopt;
  }
  static constexpr std::string_view kNotNames[] = {
      "我", "你", "他", "她", "它", "您", "咱", "大", "都", "也", "就", "才", "再", "还", "又", "要", "会", "能", "可",
      "先", "去", "来", "说", "讲", "问", "到", "在", "跟", "和", "与", "同", "给", "让", "叫", "把", "被", "将", "已",
      "刚", "正", "别", "不", "没", "只", "得", "的", "见", "早", "晚", "上", "下", "中", "午", "前", "后", "左", "右",
      "吧", "吗", "呢", "啊", "哦", "开", "有", "是", "全", "整", "一", "两", "几", "每", "那", "这", "哪", "怎", "什",
      "应", "该", "最", "好", "请", "准", "按", "从", "等", "看", "谈", "聊", "约", "过", "回", "出", "放", "休", "加",
      "值", "考", "交", "发", "做", "买", "吃", "喝", "玩", "走", "以", "自", "起", "之", "内", "外", "间", "里"};
  for (std::string_view w : kNotNames) {
    if (t.ch(given, w)) return std::nullopt;
  }
  // 以来, 起来: the name's character starts no word with what follows.
  if (is_han(t, given + 1) && chinese_dictionary_word(std::string(t[given].text) + std::string(t[given + 1].text))) {
    return std::nullopt;
  }
  std::size_t k = given + 1;
  if (auto adverb = any_of(t, k, {"也", "刚", "刚才", "已经", "就", "又", "还", "会", "要", "明天", "今天"}))
    k = *adverb;
  if (!t.joined(k)) return std::nullopt;
  if (!any_of(t, k,
              {"说", "讲", "问", "告诉", "来", "到", "过来", "回来", "打电话", "发消息", "通知", "提醒", "答应", "表示",
               "回复"})) {
    return std::nullopt;
  }
  return given + 1;
}

// A holiday or a date that names a street, a square or a place (五一路,
// 五一大道, 五一广场, 国庆路): the place, no day.
std::optional<std::size_t> place_named_by_a_day(const Tokens& t, std::size_t i) {
  auto h = chinese_holiday(t, i);
  if (!h || !t.joined(h->end)) return std::nullopt;
  if (auto e = any_of(t, h->end, {"路", "大道", "大街", "街",   "广场", "中路", "东路", "西路", "南路", "北路",
                                  "巷", "小区", "大厦", "大桥", "桥",   "村",   "站",   "公园", "新村", "花园"})) {
    return e;
  }
  return std::nullopt;
}

// A name that ends in 五 (赵五, 老五) before 一 of a word (一早, 一起, 一直):
// 赵五一早就到 is no May Day.
std::optional<std::size_t> name_ending_in_wu(const Tokens& t, std::size_t i) {
  if (!t.ch(i + 1, "五") || !t.ch(i + 2, "一") || !t.joined(i + 1) || !t.joined(i + 2) || !t.joined(i + 3)) {
    return std::nullopt;
  }
  static constexpr std::string_view kSurnames[] = {
      "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林",
      "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹", "彭", "曾", "肖", "田", "董", "袁", "潘", "蒋",
      "蔡", "余", "杜", "叶", "程", "苏", "魏", "吕", "丁", "任", "沈", "姚", "卢", "姜", "崔", "钟", "谭", "陆", "汪",
      "范", "金", "石", "廖", "贾", "夏", "韦", "付", "方", "白", "邹", "孟", "熊", "秦", "邱", "江", "尹", "薛", "闫",
      "段", "雷", "侯", "龙", "史", "陶", "黎", "贺", "顾", "毛", "郝", "龚", "邵", "钱", "严", "武", "戴", "莫", "孔",
      "汤", "温", "康", "施", "牛", "樊", "葛", "邢", "齐", "乔", "伍", "庞", "颜", "倪", "庄", "聂", "章", "鲁", "岳",
      "翟", "殷", "詹", "申", "欧", "耿", "关", "焦", "俞", "柳", "祝", "包", "宁", "舒", "阮", "柯", "纪", "梅", "童",
      "凌", "毕", "裴", "霍", "涂", "苗", "谷", "翁", "骆", "蓝", "辛", "靳", "管", "柴", "鲍", "喻", "祁", "蒲", "房",
      "滕", "屈", "饶", "艾", "尤", "穆", "卓", "缪", "褚", "娄", "窦", "戚", "岑", "费", "冷", "晏", "卫", "米", "柏",
      "瞿", "佟", "臧", "邬", "卞", "姬", "栾", "甄", "老", "小", "阿"};
  // 周五 before 一起 is Friday.
  if (t.ch(i, "周") || (i > 0 && t.joined(i) && (t.ch(i - 1, "星") || t.ch(i - 1, "礼")))) return std::nullopt;
  bool name = false;
  for (std::string_view s : kSurnames) name = name || t.ch(i, s);
  if (!name || !is_han(t, i + 3)) return std::nullopt;
  if (!chinese_dictionary_word(std::string(t[i + 2].text) + std::string(t[i + 3].text))) return std::nullopt;
  return i + 2;
}

// A day refused (周六不方便, 周六我没空, 明天恐怕不行): the day is not the one
// meant. The refusal follows in the same clause, with at most a few words
// between.
std::optional<std::size_t> refused(const Tokens& t, std::size_t end) {
  std::size_t k = end;
  for (int words = 0; words < 2; ++words) {
    if (auto e = any_of(t, k,
                        {"的话", "我", "我们", "他", "她", "可能", "恐怕", "真的", "实在", "确实", "应该", "都", "也",
                         "就", "那天", "这边"})) {
      k = *e;
    }
  }
  return any_of(t, k,
                {"不方便", "不太方便", "不行", "不太行", "不可以", "没空", "没有空", "没时间", "没有时间", "不在",
                 "有事", "来不了", "去不了", "不合适", "不太合适", "排满了", "约满了", "不能来", "不能去"});
}

void refused_days(const Tokens& t, const Reference& ref, std::vector<Span>& out) {
  for (std::size_t i = 0; i < t.size();) {
    auto r = longest_chinese(t, i, ref);
    if (!r) {
      ++i;
      continue;
    }
    if ((r->value.day || r->value.clock_day) && refused(t, r->end)) out.push_back(Span{i, r->end});
    i = r->end;
  }
}

}  // namespace

void set_aside_chinese_spans(std::vector<Token>& tokens, const Reference& ref) {
  std::vector<Span> spans;
  {
    const Tokens t(tokens);
    for (std::size_t i = 0; i < t.size(); ++i) {
      for (auto reader : {name_with_weekday, place_named_by_a_day, name_ending_in_wu}) {
        if (auto e = reader(t, i)) spans.push_back(Span{i, *e});
      }
    }
  }
  // What a change moves from, and a refused day, are read over the text
  // with the names above set aside.
  auto apply = [&] {
    for (const auto& [first, end] : spans) {
      for (std::size_t k = first; k < end && k < tokens.size(); ++k) {
        tokens[k].kind = TokenKind::kWord;
        tokens[k].plain = true;
      }
    }
    spans.clear();
  };
  apply();
  moved_from(Tokens(tokens), ref, spans);
  refused_days(Tokens(tokens), ref, spans);
  apply();
}

}  // namespace vantorel::temporal::nl
