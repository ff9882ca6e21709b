#include "lexicon/segmenter.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "base/text.h"
#include "lexicon/dictionary.h"

namespace vantorel::lexicon {

namespace {

bool is_ascii_alnum(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

bool is_han(char32_t c) {
  if (c >= 0x4E00 && c <= 0x9FD5) return true;
  if (is_ascii_alnum(c)) return true;
  switch (c) {
    case U'+': case U'#': case U'&': case U'.': case U'_': case U'%': case U'-':
      return true;
    default:
      return false;
  }
}

// One character of the text: where it starts, its length and its value
// (an invalid byte is a character of one byte that is no letter).
struct Char {
  std::size_t pos;
  std::size_t len;
  char32_t cp;
};

std::vector<Char> chars_of(std::string_view text) {
  std::vector<Char> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    std::size_t len = base::decode_utf8_at(text, pos, cp);
    if (len == 0) {
      len = 1;
      cp = 0xFFFD;
    }
    out.push_back({pos, len, cp});
    pos += len;
  }
  return out;
}

struct State {
  const Dictionary* dict = nullptr;
  double log_total = 0;
};

// Built once per process, on first use; later calls wait for the one build.
const State& state() {
  static std::once_flag once;
  static State built;
  std::call_once(once, [] {
    const Dictionary& dict = Dictionary::embedded();
    built.log_total = std::log(static_cast<double>(dict.total()));
    built.dict = &dict;
  });
  return built;
}

void cut_han_run(std::string_view text, const std::vector<Char>& chars, std::size_t first, std::size_t last,
                 std::vector<std::string_view>& out) {
  const State& s = state();
  const Dictionary& dict = *s.dict;
  const std::size_t n = last - first;
  auto byte_at = [&](std::size_t i) { return i < chars.size() ? chars[i].pos : text.size(); };
  auto piece = [&](std::size_t from, std::size_t to) {  // characters [from, to) of the run
    std::size_t b = byte_at(first + from);
    return text.substr(b, byte_at(first + to) - b);
  };

  // For every start, the ends (inclusive character index) of its words and
  // their frequencies.
  struct End {
    std::size_t end;
    std::uint32_t freq;
  };
  std::vector<std::vector<End>> ends(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t from = 0;  // words with the current prefix start here or later
    for (std::size_t i = k; i < n; ++i) {
      std::string_view frag = piece(k, i + 1);
      from = dict.lower_bound(frag, from);
      if (from == dict.size() || !dict.word(from).starts_with(frag)) break;  // no word goes on like this
      if (dict.word(from) == frag && dict.frequency(from) > 0) ends[k].push_back({i, dict.frequency(from)});
    }
    if (ends[k].empty()) ends[k].push_back({k, 1});
  }

  // The best route from each position to the end of the run.
  std::vector<double> score(n + 1, 0.0);
  std::vector<std::size_t> choice(n, 0);
  for (std::size_t idx = n; idx-- > 0;) {
    double best = -std::numeric_limits<double>::infinity();
    for (const End& e : ends[idx]) {
      double value = std::log(static_cast<double>(e.freq)) - s.log_total + score[e.end + 1];
      if (value >= best) {  // ends ascend: a tie goes to the longer word
        best = value;
        choice[idx] = e.end;
      }
    }
    score[idx] = best;
  }

  std::size_t pending = 0, pending_len = 0;  // a run of single ASCII letters or digits
  auto flush = [&] {
    if (pending_len > 0) out.push_back(piece(pending, pending + pending_len));
    pending_len = 0;
  };
  for (std::size_t x = 0; x < n;) {
    std::size_t y = choice[x] + 1;
    if (y - x == 1 && is_ascii_alnum(chars[first + x].cp)) {
      if (pending_len == 0) pending = x;
      ++pending_len;
    } else {
      flush();
      out.push_back(piece(x, y));
    }
    x = y;
  }
  flush();
}

}  // namespace

std::vector<std::string_view> segment(std::string_view text) {
  std::vector<std::string_view> out;
  std::vector<Char> chars = chars_of(text);
  for (std::size_t i = 0; i < chars.size();) {
    if (is_han(chars[i].cp)) {
      std::size_t j = i;
      while (j < chars.size() && is_han(chars[j].cp)) ++j;
      cut_han_run(text, chars, i, j, out);
      i = j;
      continue;
    }
    if (chars[i].cp == U'\r' && i + 1 < chars.size() && chars[i + 1].cp == U'\n') {
      out.push_back(text.substr(chars[i].pos, 2));
      i += 2;
      continue;
    }
    out.push_back(text.substr(chars[i].pos, chars[i].len));
    ++i;
  }
  return out;
}

}  // namespace vantorel::lexicon
