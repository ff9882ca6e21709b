#pragma once
// The word table of the Chinese word segmenter: every dictionary word with
// its frequency and its part of speech, sorted by bytes, and the sum of all
// frequencies. It is made
// at build time from the jieba dictionary (lexicon/dictgen/) and
// embedded in the binary, so nothing is loaded or built at run time; lookups
// are binary searches. Immutable and safe to share between threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::lexicon {

class Dictionary {
 public:
  // The embedded table; its header is checked once, on first use.
  static const Dictionary& embedded();

  std::size_t size() const { return count_; }
  std::uint64_t total() const { return total_; }
  std::string_view word(std::size_t i) const;
  std::uint32_t frequency(std::size_t i) const;
  // The word's part of speech as the dictionary writes it ("n" a noun, "v"
  // a verb, "a" an adjective, "d" an adverb, "r" a pronoun, "p" a
  // preposition, "t" a word of time, "nr" a person's name, "ns" a place's,
  // ...); empty where none is given.
  std::string_view tag(std::size_t i) const;
  // The index of the word `text` itself, if the table holds it.
  std::optional<std::size_t> find(std::string_view text) const;

  // The index of the first word not less than `text` (bytes compared),
  // searching from `from`; size() when there is none.
  std::size_t lower_bound(std::string_view text, std::size_t from = 0) const;

 private:
  Dictionary(const unsigned char* data, std::size_t size);

  // The range of word indexes [lo, hi) that holds lower_bound(text).
  std::pair<std::size_t, std::size_t> narrow(std::string_view text) const;

  const unsigned char* samples_ = nullptr;
  std::size_t sample_count_ = 0;
  std::size_t stride_ = 1;
  const unsigned char* offsets_ = nullptr;
  const unsigned char* freqs_ = nullptr;
  const unsigned char* tags_ = nullptr;
  const char* strings_ = nullptr;
  // The names the tags index, read once (a few dozen).
  std::vector<std::string_view> tag_names_;
  std::size_t count_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace vantorel::lexicon
