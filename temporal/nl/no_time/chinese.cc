// What Chinese writes with a day word or a clock's characters and means as
// something else: 一点 "a bit" (晚一点, 一点都不贵, 有一点累), and a name or
// a place that starts with a day word (周一鸣, 周六福, 国庆饭店, 五一广场,
// 赵五一早就到). Each is read from the dictionary's segmentation of the
// sentence and the parts of speech it gives (chinese_dictionary.h).

#include <initializer_list>
#include <string>
#include <string_view>

#include "temporal/nl/chinese/reader.h"
#include "temporal/nl/no_time/chinese_dictionary.h"
#include "temporal/nl/no_time/families.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::no_time {

using chinese::chinese_dictionary_word;
using chinese::chinese_holiday;
using chinese::digit_value;
using chinese::longest_chinese;
using sentence::TokenKind;

namespace {

bool one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

// The characters of `text`, three bytes each (the ones asked about here).
template <typename F>
bool every_character(std::string_view text, F&& f) {
  if (text.empty() || text.size() % 3 != 0) return false;
  for (std::size_t at = 0; at < text.size(); at += 3) {
    if (!f(text.substr(at, 3))) return false;
  }
  return true;
}

// A numeral or a piece of a clock said with 点 (十一点, 一点半, 一点钟,
// 一点多, 一点十分): what turns 一点 into an hour.
bool clock_piece(std::string_view c) {
  return one_of(c, {"零", "〇", "一", "二", "两", "三", "四", "五", "六", "七", "八", "九",
                    "十", "廿", "卅", "半", "钟", "分", "刻", "整", "多", "过", "时"});
}

// Words that set a time (到一点, 等到一点, 改到一点, 约一点, 在一点): an hour
// follows them, never "a bit".
bool sets_a_time(std::string_view w) {
  return one_of(w, {"到",   "至",   "等",   "等到", "直到", "改",   "改到", "定",     "定在", "约",
                    "约在", "是",   "在",   "于",   "从",   "过",   "截至", "推迟",   "推到", "提前",
                    "延迟", "延后", "挪到", "调到", "改成", "大约", "大概", "差不多", "左右"});
}

}  // namespace

// 一点 "a bit": in a longer word that is no clock (晚一点, 差一点, 多一点,
// 一点点, 一点儿); before 都 or 也 (一点都不贵, 一点也没变) or a noun (给我一点
// 时间); after an adjective or a verb that sets no time (慢一点, 有一点累, 吃
// 一点). An hour otherwise: after a word of time, a pronoun, a preposition
// or a verb that sets the time (下午一点, 我们一点见, 到一点), and inside a
// clock's word (十一点, 一点半, 一点钟).
std::optional<Span> a_bit(const Tokens& t, std::size_t i, const Reference&) {
  if (!t.ch(i, "一") || !t.ch(i + 1, "点") || !t.joined(i + 1)) return std::nullopt;
  const std::vector<Word> words = words_around(t, i, i + 2);
  const Word* w = word_holding(words, i);
  if (!w || w->first > i || w->end < i + 2) return std::nullopt;
  if (w->first != i || w->end != i + 2) {
    std::string rest;
    for (std::size_t k = w->first; k < w->end; ++k) {
      if (k < i || k >= i + 2) rest += t[k].text;
    }
    if (every_character(rest, clock_piece)) return std::nullopt;
    return Span{w->first, w->end};
  }
  const Word* before = i > 0 && t.joined(i) ? word_holding(words, i - 1) : nullptr;
  const Word* after = t.joined(i + 2) ? word_at(words, i + 2) : nullptr;
  if (after && (one_of(after->text, {"都", "也", "儿", "点"}) ||
                (after->tagged("n") && !every_character(after->text, clock_piece)))) {
    return Span{i, i + 2};
  }
  if (before && !sets_a_time(before->text) && (before->tagged("a") || before->tagged("v") || before->tagged("z"))) {
    return Span{i, i + 2};
  }
  return std::nullopt;
}

namespace {

// Words said after a name that make it one (周一鸣先生, 周日新老师).
bool title(std::string_view w) {
  return one_of(w, {"先生", "女士",   "小姐", "老师", "经理", "总",   "医生", "同学", "师傅", "教授",
                    "主任", "律师",   "老板", "阿姨", "叔叔", "大夫", "总监", "部长", "局长", "校长",
                    "书记", "董事长", "主席", "科长", "处长", "所长", "院长", "博士", "同志", "总裁"});
}

// Words of a place that a name before them names (国庆饭店, 五一广场, 五一路).
bool place(std::string_view w) {
  return one_of(w, {"路",   "大道",   "大街",   "街",     "广场", "中路", "东路", "西路", "南路", "北路", "巷",
                    "小区", "大厦",   "大桥",   "桥",     "村",   "站",   "公园", "新村", "花园", "饭店", "酒店",
                    "宾馆", "大酒店", "商场",   "商城",   "超市", "市场", "医院", "学校", "中学", "小学", "大学",
                    "影院", "剧院",   "电影院", "体育馆", "银行", "餐厅", "饭馆", "书店", "公司", "集团", "大楼",
                    "食堂", "礼堂",   "剧场",   "车站",   "机场", "码头", "胡同", "里弄", "社区", "工厂", "厂"});
}

// Adjectives that say how or when an act is done (周五早来, 周五快交):
// the act's, no name; and the words that start the next person's name (周一
// 小王会来, 老张).
bool manner(std::string_view w) {
  return one_of(w, {"早", "快", "慢", "少", "全", "整", "准", "晚", "先", "再", "小", "老", "阿"});
}

// Whether the word can be a character of a given name: no word of a closed
// class (a pronoun, an adverb, a preposition, a particle, a numeral, a word
// of place or time, a measure word), no manner, and no verb the sentence
// would use on its own (见, 来, 去, 开: frequent verbs) unless a title
// follows it (周一围先生).
bool given_name(const Word& g, bool titled) {
  // One Chinese character (a bound one, "x" to the dictionary, is often a
  // name's: 婷).
  if (g.end != g.first + 1 || g.text.size() != 3 || static_cast<unsigned char>(g.text[0]) < 0xE4 ||
      static_cast<unsigned char>(g.text[0]) > 0xE9 || manner(g.text)) {
    return false;
  }
  for (std::string_view closed : {"r", "d", "p", "c", "u", "y", "m", "f", "t", "q", "e", "o", "k", "h"}) {
    if (g.tagged(closed)) return false;
  }
  constexpr std::uint32_t kCommonVerb = 5000;
  return titled || !(g.tagged("v") && g.frequency >= kCommonVerb);
}

// Whether a person's name says what follows it: a verb, an adverb, a
// preposition, 的, a title or a time (周一鸣说, 周六强也来, 周一鸣在吗, 周六福的
// 金子, 周一鸣先生, 周一鸣下午3点来), or a word of one character the
// dictionary holds alone (周一航问: the dictionary tags 问 a noun), not a
// particle that ends the sentence (吧, 吗, 了).
bool after_a_name(const Tokens& t, const Word* next, const Reference& ref) {
  if (!next) return false;
  // (A phrase the dictionary holds whole is one too: 打电话.)
  if (next->tagged("v") || next->tagged("d") || next->tagged("p") || next->tagged("t") || next->tagged("l") ||
      next->text == "的" || title(next->text)) {
    return true;
  }
  if (next->end == next->first + 1 && next->frequency > 0 && !next->tagged("y") && !next->tagged("u") &&
      !next->tagged("e") && !next->tagged("o") && !next->tagged("x") && !next->tagged("nr")) {
    return true;
  }
  return longest_chinese(t, next->first, ref).has_value();
}

}  // namespace

// A day word that starts a person's name or a place's: the day a surname
// begins (周一鸣下午3点来, 周日新来了, 周六福的金子) when a character of a
// given name follows it and what follows that is what follows a name; a
// holiday or a weekday before a word of a place (国庆饭店门口见, 五一路). A day
// with the next word of its sentence stays (周一见, 周一开会, 周六我来, 周一鸣笛,
// 五一放假, 国庆节). The dictionary says which character is a surname (周) and
// what each word is.
std::optional<Span> named_by_a_day(const Tokens& t, std::size_t i, const Reference& ref) {
  // The day word: a weekday (周一, 周日, 星期三, 礼拜天) or a holiday (国庆, 五一).
  auto weekday_end = [&](std::size_t k) -> std::optional<std::size_t> {
    const auto d = digit_value(t, k);
    if (t.joined(k) && ((d && *d >= 1 && *d <= 7) || t.ch(k, "日") || t.ch(k, "天"))) return k + 1;
    return std::nullopt;
  };
  std::optional<std::size_t> day_end;
  if (t.ch(i, "周")) {
    day_end = weekday_end(i + 1);
  } else if ((t.ch(i, "星") && t.ch(i + 1, "期")) || (t.ch(i, "礼") && t.ch(i + 1, "拜"))) {
    day_end = t.joined(i + 1) ? weekday_end(i + 2) : std::nullopt;
  } else if (auto h = chinese_holiday(t, i)) {
    day_end = h->end;
  }
  // Not the second half of another word of time (下周一, 每周日).
  if (!day_end || !t.joined(*day_end) || (i > 0 && t.joined(i) && longest_chinese(t, i - 1, ref))) return std::nullopt;
  const std::size_t e = *day_end;
  const std::vector<Word> words = words_around(t, i, e);
  // The day word starts a word of the sentence (not 每周|一).
  const Word* first = word_holding(words, i);
  if (!first || first->first != i) return std::nullopt;
  // A weekday's two characters, a surname and a numeral (周一, 周日): a
  // name's first two.
  const bool surname_first = t.ch(i, "周") && e == i + 2 && surname(t[i].text);
  const Word* last = word_holding(words, e - 1);
  if (last && last->end > e) {
    // The dictionary joins the day's last character to what follows
    // (五一路, 五一广场; 周/五峰, 周/日军): the rest is a place's word, or the
    // rest of a name.
    std::string rest;
    for (std::size_t k = e; k < last->end; ++k) rest += t[k].text;
    if (place(rest)) return Span{i, last->end};
    if (!surname_first || last->first != e - 1) return std::nullopt;
    const Word* after = t.joined(last->end) ? word_at(words, last->end) : nullptr;
    return after_a_name(t, after, ref) ? std::optional<Span>(Span{i, last->end}) : std::nullopt;
  }
  const Word* next = word_at(words, e);
  if (!next) return std::nullopt;
  if (place(next->text)) return Span{i, e};
  const Word* after = t.joined(next->end) ? word_at(words, next->end) : nullptr;
  if (!surname_first || !given_name(*next, after && title(after->text))) return std::nullopt;
  if (!after_a_name(t, after, ref)) return std::nullopt;
  return Span{i, next->end};
}

// A name that ends in 五 (赵五, 老五) before 一 of a word (一早, 一起, 一直):
// 赵五一早就到 is no May Day. The name is a surname (the dictionary's), or
// 老, 小 or 阿 before a number.
std::optional<Span> name_ending_in_wu(const Tokens& t, std::size_t i, const Reference&) {
  if (!t.ch(i + 1, "五") || !t.ch(i + 2, "一") || !t.joined(i + 1) || !t.joined(i + 2) || !t.joined(i + 3)) {
    return std::nullopt;
  }
  if (i >= t.size() || t[i].kind != TokenKind::kChar) return std::nullopt;
  // 周五 before 一起 is Friday.
  if (t.ch(i, "周") || (i > 0 && t.joined(i) && (t.ch(i - 1, "星") || t.ch(i - 1, "礼")))) return std::nullopt;
  if (i + 3 >= t.size() || t[i + 3].kind != TokenKind::kChar) return std::nullopt;
  if (!one_of(t[i].text, {"老", "小", "阿"}) && !surname(t[i].text)) return std::nullopt;
  if (!chinese_dictionary_word(std::string(t[i + 2].text) + std::string(t[i + 3].text))) return std::nullopt;
  return Span{i, i + 2};
}

// 现在 said of how things are, not of the moment something is done: before
// 的 (现在的年轻人, "the young of these days"), after 到 or 直到 (到现在还没吃饭,
// "until now"), or before what tells a state: a word of thinking or being,
// of degree or of negation, or an adjective (我现在觉得挺好, 现在是冬天, 你现在在哪,
// 现在还没好, 现在很忙, 他现在累了). 现在 before an act is the moment (现在出发, 现在就走, 我现在过来).
std::optional<Span> now_of_these_days(const Tokens& t, std::size_t i, const Reference&) {
  if (!t.ch(i, "现") || !t.ch(i + 1, "在") || !t.joined(i + 1)) return std::nullopt;
  const Span span{i, i + 2};
  const std::vector<Word> words = words_around(t, i, i + 2);
  const Word* now = word_at(words, i);
  if (!now || now->end != i + 2) return std::nullopt;
  const Word* before = i > 0 && t.joined(i) ? word_holding(words, i - 1) : nullptr;
  if (before && one_of(before->text, {"到", "直到", "至今", "截至", "截止", "迄今"})) return span;
  const Word* after = t.joined(i + 2) ? word_at(words, i + 2) : nullptr;
  if (!after) return std::nullopt;
  // An adjective tells a state too (他现在累了, 现在忙).
  if (after->tagged("a") || one_of(after->text, {"的", "觉得", "感觉", "认为", "知道", "是", "有",   "在",   "还",
                                                 "没", "没有", "不",   "已经", "挺",   "很", "太",   "真",   "真的",
                                                 "好", "也",   "都",   "正",   "正在", "只", "只有", "应该", "可能"})) {
    return span;
  }
  return std::nullopt;
}

}  // namespace vantorel::temporal::nl::no_time
