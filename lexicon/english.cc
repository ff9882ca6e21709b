/*
 * Finds a word by binary search in a table embedded in the binary and gathers its row into an
 * EnglishWord. The first call to either public function checks the header and sets the column
 * pointers; later calls share that one Table. The returned lemma views the embedded bytes, so it
 * stays valid for the whole run.
 */
#include "lexicon/english.h"

#include <cstring>
#include <stdexcept>

#include "lexicon/embedded_bytes.h"

// The table's bytes, put in by the generated wordnet_data.cc.
extern "C" const unsigned char vantorel_wordnet_data[];
extern "C" const unsigned char vantorel_wordnet_end[];

namespace vantorel::lexicon {

namespace {

constexpr std::size_t kEnglishHeader = 8 + 4 + 4;

struct Table {
  std::size_t count = 0;
  const unsigned char* offsets = nullptr;
  const unsigned char* lemmas = nullptr;
  const unsigned char* senses = nullptr;
  const unsigned char* tags = nullptr;
  const unsigned char* noun_files = nullptr;
  const unsigned char* verb_files = nullptr;
  const char* strings = nullptr;

  Table() {
    const unsigned char* data = vantorel_wordnet_data;
    const auto size = static_cast<std::size_t>(vantorel_wordnet_end - vantorel_wordnet_data);
    // The generator and this reader are built together: a table that does
    // not fit its header is a broken build.
    if (size < kEnglishHeader || std::memcmp(data, "VWNLEX2\0", 8) != 0)
      throw std::logic_error("english table: bad header");
    count = load_embedded<std::uint32_t>(data + 8);
    const std::size_t string_bytes = load_embedded<std::uint32_t>(data + 12);
    // The last two 2 * count terms are the 16-bit tags and the two one-byte file columns together:
    // 10 words with 100 string bytes need 16 + 44 + 40 + 80 + 20 + 20 + 100 = 320.
    if (size != kEnglishHeader + 4 * (count + 1) + 4 * count + 8 * count + 2 * count + 2 * count + string_bytes) {
      throw std::logic_error("english table: size does not match its header");
    }
    offsets = data + kEnglishHeader;
    lemmas = offsets + 4 * (count + 1);
    senses = lemmas + 4 * count;
    tags = senses + 8 * count;
    noun_files = tags + 2 * count;
    verb_files = noun_files + count;
    strings = reinterpret_cast<const char*>(verb_files + count);
  }

  // Needs i < count; the extra last offset gives the final word its end.
  std::string_view word(std::size_t i) const {
    const auto begin = load_embedded<std::uint32_t>(offsets + 4 * i);
    const auto end = load_embedded<std::uint32_t>(offsets + 4 * (i + 1));
    return {strings + begin, end - begin};
  }
};

const Table& table() {
  // If the constructor throws, the next call tries again.
  static const Table t;
  return t;
}

}  // namespace

EnglishWord english_word(std::string_view word) {
  const Table& t = table();
  std::size_t lo = 0, hi = t.count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (t.word(mid) < word) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The count test must come first: word(count) would read past the offsets.
  if (lo == t.count || t.word(lo) != word) return {};
  EnglishWord w;
  w.tags = load_embedded<std::uint16_t>(t.tags + 2 * lo);
  w.senses = load_embedded<std::uint64_t>(t.senses + 8 * lo);
  w.noun_file = static_cast<LexFile>(t.noun_files[lo]);
  w.verb_file = static_cast<LexFile>(t.verb_files[lo]);
  // The lemma is stored as a row index into this same table.
  w.lemma = t.word(load_embedded<std::uint32_t>(t.lemmas + 4 * lo));
  return w;
}

std::size_t english_word_count() { return table().count; }

}  // namespace vantorel::lexicon
