#pragma once
// What the Chinese dictionary (lexicon/dictionary.h, made from jieba's) says
// of the words around a reading: the segmentation of the text and each
// word's part of speech and frequency. The Chinese vetoes of this room read
// the sentence through it, not through lists of the words seen.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/nl/chinese/reader.h"
#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::no_time {

// A word of the segmentation, with what the dictionary says of it: its part
// of speech ("v" a verb, "a" an adjective, "n" a noun, "t" a word of time,
// "nr" a person's name, "r" a pronoun, "d" an adverb, "p" a preposition,
// "uj" the particle 的 ...; empty for a word it does not hold) and how often
// it is used.
struct Word {
  std::size_t first = 0;
  std::size_t end = 0;
  std::string text;
  std::string_view tag;
  std::uint32_t frequency = 0;
  bool tagged(std::string_view prefix) const { return tag.starts_with(prefix) && !tag.empty(); }
};

// The dictionary's entry for `text`: its tag and frequency (empty and 0
// when it holds none).
Word dictionary_entry(std::string_view text);

// Whether the dictionary uses `character` as a surname: of the many words
// of three characters it starts (at least 200), four in five are persons'
// names (周, 张, 李; not 明, 高, 国).
bool surname(std::string_view character);

// The words of the run of characters around tokens [first, end), each with
// its entry.
std::vector<Word> words_around(const Tokens& t, std::size_t first, std::size_t end);

// The word of `words` that starts at token k, if one does.
const Word* word_at(const std::vector<Word>& words, std::size_t k);
// The word of `words` that holds token k, if one does.
const Word* word_holding(const std::vector<Word>& words, std::size_t k);

}  // namespace vantorel::temporal::nl::no_time
