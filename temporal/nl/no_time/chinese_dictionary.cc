// The Chinese dictionary's words around a reading; see chinese_dictionary.h.

#include "temporal/nl/no_time/chinese_dictionary.h"

#include "lexicon/dictionary.h"

namespace vantorel::temporal::nl::no_time {

using chinese::chinese_words_around;
using chinese::DictWord;

// Joins the segmenter's token spans to the embedded dictionary's tags and frequencies. The list
// words_around builds is what word_at and word_holding search by token index; they return pointers
// into the caller's vector, valid only while it stays unchanged.
Word dictionary_entry(std::string_view text) {
  Word w;
  w.text = std::string(text);
  const lexicon::Dictionary& dict = lexicon::Dictionary::embedded();
  if (auto i = dict.find(text)) {
    w.tag = dict.tag(*i);
    w.frequency = dict.frequency(*i);
  }
  return w;
}

bool surname(std::string_view character) {
  constexpr std::size_t kNames = 200;
  const lexicon::Dictionary& dict = lexicon::Dictionary::embedded();
  std::size_t words = 0, names = 0;
  for (std::size_t i = dict.lower_bound(character); i < dict.size() && dict.word(i).starts_with(character); ++i) {
    // Sizes are in bytes: a three-byte UTF-8 character counts words of nine bytes, and one of
    // another length counts none.
    if (dict.word(i).size() != 3 * character.size() || character.size() != 3) continue;
    ++words;
    if (dict.tag(i) == "nr") ++names;
  }
  // Four fifths in whole numbers: of 200 words, 160 names pass (800 >= 800), 159 fail (795).
  return words >= kNames && names * 5 >= words * 4;
}

std::vector<Word> words_around(const Tokens& t, std::size_t first, std::size_t end) {
  std::vector<Word> out;
  for (const DictWord& d : chinese_words_around(t, first, end)) {
    std::string text;
    for (std::size_t k = d.first; k < d.end; ++k) text += t[k].text;
    Word w = dictionary_entry(text);
    // The entry comes from text alone, so its token span is set here.
    w.first = d.first;
    w.end = d.end;
    out.push_back(std::move(w));
  }
  return out;
}

const Word* word_at(const std::vector<Word>& words, std::size_t k) {
  for (const Word& w : words) {
    if (w.first == k) return &w;
  }
  return nullptr;
}

const Word* word_holding(const std::vector<Word>& words, std::size_t k) {
  for (const Word& w : words) {
    // A word over [2, 4) holds tokens 2 and 3, not 4.
    if (w.first <= k && k < w.end) return &w;
  }
  return nullptr;
}

}  // namespace vantorel::temporal::nl::no_time
