#include "lexicon/dictionary.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "lexicon/embedded_bytes.h"

// The table's bytes, put in by the generated jieba_dict_data.cc.
extern "C" const unsigned char vantorel_jieba_dict_data[];
extern "C" const unsigned char vantorel_jieba_dict_end[];

namespace vantorel::lexicon {

namespace {

constexpr std::size_t kHeader = 8 + 8 + 4 + 4 + 4 + 4 + 4;

// The first 8 bytes of a text, zero-padded, as a big-endian number: keys
// compare as the texts' prefixes do.
std::uint64_t key_of(std::string_view text) {
  std::uint64_t key = 0;
  for (std::size_t b = 0; b < 8; ++b) key = (key << 8) | (b < text.size() ? static_cast<unsigned char>(text[b]) : 0u);
  return key;
}

}  // namespace

Dictionary::Dictionary(const unsigned char* data, std::size_t size) {
  // The generator and this reader are built together; a table that does not
  // fit its header is a broken build, not a run-time condition.
  if (size < kHeader || std::memcmp(data, "VJDICT3\0", 8) != 0) throw std::logic_error("word table: bad header");
  total_ = load_embedded<std::uint64_t>(data + 8);
  count_ = load_embedded<std::uint32_t>(data + 16);
  std::size_t string_bytes = load_embedded<std::uint32_t>(data + 20);
  stride_ = load_embedded<std::uint32_t>(data + 24);
  sample_count_ = load_embedded<std::uint32_t>(data + 28);
  const std::size_t tag_bytes = load_embedded<std::uint32_t>(data + 32);
  std::size_t need = kHeader + 8 * sample_count_ + 4 * (count_ + 1) + 4 * count_ + count_ + string_bytes + tag_bytes;
  if (size != need || stride_ == 0 || sample_count_ != (count_ + stride_ - 1) / stride_ || tag_bytes == 0 ||
      data[size - 1] != 0) {
    throw std::logic_error("word table: size does not match its header");
  }
  samples_ = data + kHeader;
  offsets_ = samples_ + 8 * sample_count_;
  freqs_ = offsets_ + 4 * (count_ + 1);
  tags_ = freqs_ + 4 * count_;
  strings_ = reinterpret_cast<const char*>(tags_ + count_);
  // The tag names, each ended by a zero byte.
  const char* names = strings_ + string_bytes;
  for (std::size_t at = 0; at < tag_bytes && tag_names_.size() < 256;) {
    const std::string_view name(names + at);
    tag_names_.push_back(name);
    at += name.size() + 1;
  }
}

const Dictionary& Dictionary::embedded() {
  static std::once_flag once;
  alignas(Dictionary) static unsigned char storage[sizeof(Dictionary)];
  static const Dictionary* instance = nullptr;
  std::call_once(once, [] {
    std::size_t size = static_cast<std::size_t>(vantorel_jieba_dict_end - vantorel_jieba_dict_data);
    instance = new (storage) Dictionary(vantorel_jieba_dict_data, size);
  });
  return *instance;
}

std::string_view Dictionary::word(std::size_t i) const {
  std::uint32_t begin = load_embedded<std::uint32_t>(offsets_ + 4 * i);
  std::uint32_t end = load_embedded<std::uint32_t>(offsets_ + 4 * (i + 1));
  return {strings_ + begin, end - begin};
}

std::uint32_t Dictionary::frequency(std::size_t i) const { return load_embedded<std::uint32_t>(freqs_ + 4 * i); }

std::string_view Dictionary::tag(std::size_t i) const {
  const std::size_t index = tags_[i];
  return index < tag_names_.size() ? tag_names_[index] : std::string_view();
}

std::optional<std::size_t> Dictionary::find(std::string_view text) const {
  const std::size_t at = lower_bound(text);
  if (at < count_ && word(at) == text) return at;
  return std::nullopt;
}

std::pair<std::size_t, std::size_t> Dictionary::narrow(std::string_view text) const {
  const std::uint64_t key = key_of(text);
  auto sample = [&](std::size_t j) { return load_embedded<std::uint64_t>(samples_ + 8 * j); };
  // a: the first sample whose key is not below the text's; every sample
  // before it is a word below the text.
  std::size_t lo = 0, hi = sample_count_;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (sample(mid) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  const std::size_t a = lo;
  // b: the first sample whose key is above the text's: a word above the text.
  hi = sample_count_;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (sample(mid) <= key)
      lo = mid + 1;
    else
      hi = mid;
  }
  const std::size_t b = lo;
  std::size_t first = a == 0 ? 0 : (a - 1) * stride_ + 1;
  std::size_t last = b == sample_count_ ? count_ : std::min(count_, b * stride_);
  return {first, last};
}

std::size_t Dictionary::lower_bound(std::string_view text, std::size_t from) const {
  auto [lo, hi] = narrow(text);
  if (from >= hi) return from;
  lo = std::max(lo, from);
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (word(mid) < text) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace vantorel::lexicon
