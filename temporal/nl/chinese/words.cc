// A Chinese date word that is part of a longer word is no date: 五月天 (a
// band), 一会儿, 风靡一时, 长征二号. Chinese writes no spaces, so the word a
// character belongs to comes from the dictionary's segmentation of the text
// around the reading (lexicon/segmenter.h): a reading whose edge falls inside
// a word reaching past it read characters of another word. A word that ends
// past the reading but starts inside it is left out and the reading tried
// again before it (明天下午茶 is tomorrow, not tomorrow afternoon).
//
// A compound of a date word without numerals and a word of its own
// (今天|天气, 春节|假期, 元旦|假期) keeps the date: the dictionary holds it
// whole, yet it says the day; so does a date word with one character that
// only places it (七点|时, 春天|里, 每|周五). A numeral's reading inside
// any other word (一时 "for a while", 百分之五点, 二号 of a satellite's name)
// never does.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "lexicon/dictionary.h"
#include "lexicon/segmenter.h"
#include "temporal/nl/chinese/reader.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::chinese {

using sentence::Token;
using sentence::TokenKind;

bool chinese_dictionary_word(std::string_view text) {
  if (text.size() < 6) return false;
  const lexicon::Dictionary& dict = lexicon::Dictionary::embedded();
  const std::size_t at = dict.lower_bound(text);
  return at < dict.size() && dict.word(at) == text && dict.frequency(at) > 0;
}

namespace {

// How far the segmented window reaches on either side of a reading, in
// characters: further than any dictionary word that could cross its edge.
constexpr std::size_t kWordReach = 8;

// Characters a Chinese word is made of: the segmenter's own run (Chinese
// characters, ASCII letters and digits), written without a space.
bool in_word_run(const Tokens& t, std::size_t i) {
  if (i >= t.size()) return false;
  const std::string_view s = t[i].text;
  if (t[i].kind == TokenKind::kDigits) return true;
  if (t[i].kind == TokenKind::kWord) return true;
  if (s.size() != 3) return false;
  const auto b = static_cast<unsigned char>(s[0]);
  return b >= 0xE4 && b <= 0xE9;  // U+4E00 to U+9FFF
}

bool numeral_token(const Tokens& t, std::size_t i) {
  return t[i].kind == TokenKind::kDigits || digit_value(t, i).has_value() || t.ch(i, "十") || t.ch(i, "廿") ||
         t.ch(i, "卅") || t.ch(i, "百");
}

// The bytes of tokens [from, to) in the folded text; empty unless both ends
// are views into that one text (a token rewritten to another word is not).
std::string_view bytes_of(const Tokens& t, std::size_t from, std::size_t to) {
  const Token& a = t[from];
  const Token& b = t[to - 1];
  if (a.text.size() != a.end - a.begin || b.text.size() != b.end - b.begin ||
      b.text.data() - a.text.data() != static_cast<std::ptrdiff_t>(b.begin - a.begin)) {
    return {};
  }
  return {a.text.data(), b.end - a.begin};
}

// The dictionary's segmentation of tokens [from, to), which lie joined in
// one run. A word's end that falls inside a token (a run of digits the
// segmenter split) ends the list there: words of whole tokens only.
std::vector<DictWord> words_of(const Tokens& t, std::size_t from, std::size_t to) {
  std::vector<DictWord> out;
  std::size_t token = from;
  for (std::string_view piece : lexicon::segment(bytes_of(t, from, to))) {
    const char* piece_end = piece.data() + piece.size();
    std::size_t k = token;
    while (k < to && t[k].text.data() + t[k].text.size() < piece_end) ++k;
    if (k >= to || t[k].text.data() + t[k].text.size() != piece_end) return out;
    out.push_back(DictWord{token, k + 1});
    token = k + 1;
  }
  return out;
}

// The words of the run around tokens [first, end).
std::vector<DictWord> words_around(const Tokens& t, std::size_t first, std::size_t end) {
  std::size_t from = first;
  while (from > 0 && first - from < kWordReach && t.joined(from) && in_word_run(t, from - 1)) --from;
  std::size_t to = end;
  while (to < t.size() && to - end < kWordReach && t.joined(to) && in_word_run(t, to)) ++to;
  return words_of(t, from, to);
}

// Whether a word that starts at token `first` starts inside the clock or the
// date whose unit is token k: at the unit itself (点|交, 号|外, 日|本), or, of
// a clock, at a piece of its minutes (点|半开, 点二十|分手, 点|一刻不停).
bool inside_a_clock_or_date(const Tokens& t, std::size_t k, std::size_t first) {
  if (k == 0 || !t.joined(k) || !numeral_token(t, k - 1)) return false;
  const bool clock = t.ch(k, "点") || t.ch(k, "时");
  if (!clock && !t.ch(k, "号") && !t.ch(k, "日")) return false;
  if (first == k) return true;
  if (!clock) return false;
  for (std::size_t j = k + 1; j <= first; ++j) {
    if (!numeral_token(t, j) && !t.ch(j, "半") && !t.ch(j, "刻") && !t.ch(j, "分") && !t.ch(j, "钟") &&
        !t.ch(j, "秒") && !t.ch(j, "过")) {
      return false;
    }
  }
  return true;
}

enum class WordEdge { kClear, kInside, kCompound };

// What word `w`, which crosses an edge of the reading [first, end), does to
// it. Only a word whose part inside the reading is whole words of the
// reading's own segmentation counts: the segmentation of a longer text may
// cut through a word the grammar read right (星期|一带 of 星期一带孩子).
WordEdge crossing(const Tokens& t, std::size_t first, std::size_t end, const DictWord& w,
                  const std::vector<DictWord>& own) {
  const std::size_t in_first = std::max(first, w.first), in_end = std::min(end, w.end);
  // One character of the reading at its start is too little to tell (一下下|周五);
  // at its end it is a word of the reading's own that the next word takes
  // (七点一|起 of 七点一起吃饭).
  if (in_end - in_first < 2 && w.first < first) return WordEdge::kClear;
  bool starts = in_first == first, ends = in_end == end;
  for (const DictWord& o : own) {
    starts = starts || o.first == in_first;
    ends = ends || o.end == in_end;
  }
  if (!starts || !ends) return WordEdge::kClear;
  // A clock or a date ends at its unit (点, 点半, 点十分, 点一刻, 5号, 25日):
  // a word that starts at that unit or after it (点|交房租, 点半|开会, 号|外出,
  // 日|本) starts the sentence's next word, whatever the dictionary joins.
  if (w.first > first && w.end > end) {
    for (std::size_t k = first + 1; k <= w.first; ++k) {
      if (inside_a_clock_or_date(t, k, w.first)) return WordEdge::kClear;
    }
  }
  // One character that only places the time it stands by (七点|时, 春天|里,
  // 本月|份, 十一点|多, 国庆|日; 每|周五, 本|月份) makes no new word of it,
  // whatever the dictionary holds.
  if (w.end == end + 1 && w.first >= first) {
    for (std::string_view suffix : {"时", "里", "份", "多", "日", "节", "前", "后", "中", "初", "底", "末", "夜"}) {
      if (t.ch(end, suffix)) return WordEdge::kClear;
    }
  }
  if (w.first + 1 == first && w.end <= end) {
    for (std::string_view prefix : {"每", "本", "这", "上", "下"}) {
      if (t.ch(w.first, prefix)) return WordEdge::kClear;
    }
  }
  for (std::size_t k = in_first; k < in_end; ++k) {
    if (numeral_token(t, k)) return WordEdge::kInside;
  }
  // The part of the word outside the reading, on one side only.
  if (w.first < first && w.end > end) return WordEdge::kInside;
  const std::string_view outside = w.first < first ? bytes_of(t, w.first, first) : bytes_of(t, end, w.end);
  const bool compound = chinese_dictionary_word(outside) && chinese_dictionary_word(bytes_of(t, in_first, in_end));
  return compound ? WordEdge::kCompound : WordEdge::kInside;
}

}  // namespace

std::vector<DictWord> chinese_words_around(const Tokens& t, std::size_t first, std::size_t end) {
  return words_around(t, first, end);
}

std::optional<Read<Moment>> longest_chinese(const Tokens& tokens, std::size_t i, const Reference& ref) {
  // The 下 of 一下 ("a moment": 记一下周五) says no next week.
  if (i > 0 && tokens.ch(i, "下") && tokens.ch(i - 1, "一") && tokens.joined(i) &&
      (tokens.ch(i + 1, "周") || tokens.ch(i + 1, "星") || tokens.ch(i + 1, "礼") || tokens.ch(i + 1, "个") ||
       tokens.ch(i + 1, "下"))) {
    return std::nullopt;
  }
  std::optional<Read<Moment>> read = chinese_reading(tokens, i, ref);
  if (!read || !in_word_run(tokens, i)) return read;
  std::vector<Token> shorter;
  for (;;) {
    const std::vector<DictWord> words = words_around(tokens, i, read->end);
    std::vector<DictWord> own;
    std::optional<DictWord> cut;
    for (const DictWord& w : words) {
      const bool at_first = w.first < i && w.end > i;
      const bool at_end = w.first < read->end && w.end > read->end;
      if (!at_first && !at_end) continue;
      if (own.empty()) own = words_of(tokens, i, read->end);
      if (crossing(tokens, i, read->end, w, own) != WordEdge::kInside) continue;
      if (at_first || w.first <= i) return std::nullopt;
      cut = w;
    }
    if (!cut) return read;
    // Read again from the same token without the word that crossed the end.
    shorter.assign(&tokens[0], &tokens[0] + cut->first);
    const Tokens before(shorter);
    read = chinese_reading(before, i, ref);
    if (!read) return read;
  }
}

}  // namespace vantorel::temporal::nl::chinese
