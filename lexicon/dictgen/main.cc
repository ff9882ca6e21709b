// vantorel_dictgen: turns the Chinese word dictionary ("word frequency tag"
// per line) into the sorted table the word segmenter embeds.
//
//   vantorel_dictgen DICT.txt OUT.bin OUT.cc
//
// OUT.bin (host byte order; the table is built and read on the same machine):
//   "VJDICT3\0"                  8 bytes
//   total frequency              u64 (every line counted, repeats included)
//   word count n                 u32
//   bytes of word text           u32
//   sample stride k              u32 (64)
//   sample count m               u32 (ceil(n / k))
//   samples                      u64 x m: the first 8 bytes of every k-th
//                                word, zero-padded, read big-endian
//   bytes of the tag names       u32
//   offsets                      u32 x (n + 1), into the word text
//   frequencies                  u32 x n
//   tags                         u8 x n: the word's part of speech, an index
//                                into the tag names (0: none given)
//   word text                    the words, sorted by bytes, back to back
//   tag names                    each name (the dictionary's own: "n", "v",
//                                "nr", ...) followed by a zero byte; the
//                                first is empty
// The samples let a lookup narrow its search to k words from a 40 KB array
// before it touches the large arrays, so a fresh process reads few pages.
// OUT.cc embeds OUT.bin with the assembler's .incbin (compiles in no time,
// unlike a multi-megabyte initialiser).
//
// A word given on several lines keeps the frequency and tag of its last line. A line
// that is not "word frequency" or "word frequency tag" (a frequency being a
// decimal integer below 2^32, a word valid UTF-8) stops the build with the
// file, the line number and the reason.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "lexicon/dictgen/embed_blob.h"

namespace {

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t sp = line.find(' ', start);
    fields.push_back(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return fields;
}

template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: vantorel_dictgen DICT.txt OUT.bin OUT.cc\n";
    return 2;
  }
  const std::string dict_path = argv[1];
  std::ifstream in(dict_path, std::ios::binary);
  if (!in) {
    std::cerr << "vantorel_dictgen: cannot open " << dict_path << "\n";
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  struct Entry {
    std::uint32_t freq = 0;
    std::uint8_t tag = 0;
  };
  std::map<std::string, Entry> words;
  // The parts of speech in the order first seen; 0 is none.
  std::vector<std::string> tag_names{""};
  std::map<std::string, std::uint8_t, std::less<>> tag_index{{"", 0}};
  std::uint64_t total = 0;
  std::size_t line_no = 0;
  auto fail = [&](std::string_view reason) {
    std::cerr << "vantorel_dictgen: " << dict_path << ":" << line_no << ": " << reason << "\n";
    return 1;
  };
  for (std::size_t start = 0; start < text.size();) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + start, nl - start);
    start = nl + 1;
    ++line_no;
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto fields = split_spaces(line);
    if (fields.size() < 2 || fields.size() > 3) return fail("expected \"word frequency\" or \"word frequency tag\"");
    std::string_view word = fields[0];
    std::string_view freq = fields[1];
    if (word.empty()) return fail("empty word");
    if (!vantorel::base::is_valid_utf8(word)) return fail("word is not valid UTF-8");
    if (freq.empty() || freq.size() > 10 || freq.find_first_not_of("0123456789") != std::string_view::npos) {
      return fail("frequency is not a decimal integer");
    }
    std::uint64_t value = std::stoull(std::string(freq));
    if (value > UINT32_MAX) return fail("frequency does not fit 32 bits");
    const std::string_view tag = fields.size() == 3 ? fields[2] : std::string_view();
    if (tag.find('\0') != std::string_view::npos) return fail("tag holds a zero byte");
    auto known = tag_index.find(tag);
    if (known == tag_index.end()) {
      if (tag_names.size() > UINT8_MAX) return fail("more than 255 different tags");
      known = tag_index.emplace(std::string(tag), static_cast<std::uint8_t>(tag_names.size())).first;
      tag_names.emplace_back(tag);
    }
    words[std::string(word)] = Entry{static_cast<std::uint32_t>(value), known->second};
    total += value;
  }
  if (words.empty()) {
    std::cerr << "vantorel_dictgen: " << dict_path << ": no words\n";
    return 1;
  }

  std::string strings;
  std::vector<std::uint32_t> offsets, freqs;
  std::string tags;
  for (const auto& [word, entry] : words) {
    offsets.push_back(static_cast<std::uint32_t>(strings.size()));
    freqs.push_back(entry.freq);
    tags += static_cast<char>(entry.tag);
    strings += word;
  }
  std::string tag_text;
  for (const auto& name : tag_names) tag_text += name + '\0';
  offsets.push_back(static_cast<std::uint32_t>(strings.size()));

  constexpr std::uint32_t kStride = 64;
  std::vector<std::uint64_t> samples;
  {
    std::size_t i = 0;
    for (const auto& entry : words) {
      if (i++ % kStride != 0) continue;
      std::uint64_t key = 0;
      for (std::size_t b = 0; b < 8; ++b) {
        key = (key << 8) | (b < entry.first.size() ? static_cast<unsigned char>(entry.first[b]) : 0u);
      }
      samples.push_back(key);
    }
  }

  std::string blob("VJDICT3\0", 8);
  put<std::uint64_t>(blob, total);
  put<std::uint32_t>(blob, static_cast<std::uint32_t>(words.size()));
  put<std::uint32_t>(blob, static_cast<std::uint32_t>(strings.size()));
  put<std::uint32_t>(blob, kStride);
  put<std::uint32_t>(blob, static_cast<std::uint32_t>(samples.size()));
  put<std::uint32_t>(blob, static_cast<std::uint32_t>(tag_text.size()));
  for (auto key : samples) put(blob, key);
  for (auto o : offsets) put(blob, o);
  for (auto f : freqs) put(blob, f);
  blob += tags;
  blob += strings;
  blob += tag_text;

  const std::string bin_path = argv[2];
  {
    std::ofstream out(bin_path, std::ios::binary | std::ios::trunc);
    out << blob;
    if (!out) {
      std::cerr << "vantorel_dictgen: cannot write " << bin_path << "\n";
      return 1;
    }
  }

  const std::string cc_path = argv[3];
  const std::string header = "// Generated by vantorel_dictgen from " + dict_path +
                             "; do not edit.\n"
                             "// The word table of the Chinese word segmenter, embedded whole. Its words\n"
                             "// and frequencies come from the jieba dictionary, MIT licence: see\n"
                             "// lexicon/DICTIONARY_LICENSE.\n";
  if (!vantorel::lexicon::write_embedding(cc_path, bin_path, "vantorel_jieba_dict", header)) {
    std::cerr << "vantorel_dictgen: cannot write " << cc_path << "\n";
    return 1;
  }
  return 0;
}
