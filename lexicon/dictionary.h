#pragma once
// The word table of the Chinese word segmenter: every dictionary word with
// its frequency, sorted by bytes, and the sum of all frequencies. It is made
// at build time from the jieba dictionary (lexicon/dictgen/) and
// embedded in the binary, so nothing is loaded or built at run time; lookups
// are binary searches. Immutable and safe to share between threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vantorel::lexicon {

class Dictionary {
 public:
  // The embedded table; its header is checked once, on first use.
  static const Dictionary& embedded();

  std::size_t size() const { return count_; }
  std::uint64_t total() const { return total_; }
  std::string_view word(std::size_t i) const;
  std::uint32_t frequency(std::size_t i) const;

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
  const char* strings_ = nullptr;
  std::size_t count_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace vantorel::lexicon
