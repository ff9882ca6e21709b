/*
 * Lower-cases UTF-8 text in two passes: the bytes are decoded into units, then each unit is mapped
 * and encoded again. The units are kept in a vector because the form of a capital sigma depends on
 * its neighbours on both sides. Pure ASCII input skips both passes.
 */
#include "base/unicode_case.h"
#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace vantorel::base {

namespace {

#include "base/unicode_case_table.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kCapitalIWithDot = 0x0130;
constexpr char32_t kCombiningDotAbove = 0x0307;
// Lies above U+10FFFF, the last code point, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// One decoded unit of the input: a code point, or one byte that is not part
// of a valid UTF-8 sequence (cp == kInvalid).
struct Unit {
  char32_t cp;
  std::size_t pos;
  std::size_t len;
};

// Needs ranges sorted and not overlapping: the search finds the first range starting after `cp`,
// so only the one before it can hold `cp`. With ranges 10-20 and 30-40, 25 finds 30-40, steps back
// to 10-20 and fails 25 <= 20.
template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  if (it == std::begin(ranges)) return false;
  --it;
  return cp <= it->last;
}

bool is_cased(char32_t cp) { return cp != kInvalid && in_ranges(kCased, cp); }
bool is_case_ignorable(char32_t cp) { return cp != kInvalid && in_ranges(kCaseIgnorable, cp); }

// ASCII is handled by arithmetic ('A' 65 becomes 97); the rest needs kLowerMap sorted by `from`. A
// code point without an entry is returned as it is.
char32_t simple_lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  auto it = std::lower_bound(std::begin(kLowerMap), std::end(kLowerMap), cp,
                             [](const LowerEntry& e, char32_t c) { return e.from < c; });
  if (it != std::end(kLowerMap) && it->from == cp) return it->to;
  return cp;
}

// A capital sigma is final when a cased letter precedes it and none follows
// it, case-ignorable code points (apostrophes, combining marks...) skipped.
bool is_final_sigma(const std::vector<Unit>& units, std::size_t i) {
  bool cased_before = false;
  for (std::size_t j = i; j-- > 0;) {
    // Tested before is_cased, so a code point in both tables is skipped. An invalid byte is in
    // neither and ends the word.
    if (is_case_ignorable(units[j].cp)) continue;
    cased_before = is_cased(units[j].cp);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t j = i + 1; j < units.size(); ++j) {
    if (is_case_ignorable(units[j].cp)) continue;
    return !is_cased(units[j].cp);
  }
  return true;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Pure ASCII needs no context.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : text) out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
    return out;
  }
  std::vector<Unit> units;
  // Each unit covers at least one byte, so the byte count is an upper bound.
  units.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp;
    std::size_t len = base::decode_utf8_at(text, pos, cp);
    if (len == 0) {
      units.push_back({kInvalid, pos, 1});
      // Moving on by a single byte lets decoding resume at the next valid character.
      pos += 1;
    } else {
      units.push_back({cp, pos, len});
      pos += len;
    }
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    if (u.cp == kInvalid) {
      out.append(text.substr(u.pos, u.len));
    } else if (u.cp == kCapitalSigma) {
      // Looks at the decoded input, not at `out`: in "ΑΣ" the sigma follows a cased letter and
      // ends the text, so it becomes final.
      base::append_utf8(out, is_final_sigma(units, i) ? kFinalSigma : simple_lower(u.cp));
    } else if (u.cp == kCapitalIWithDot) {
      // Two bytes of input become three here, so `out` can outgrow its reservation.
      base::append_utf8(out, 'i');
      base::append_utf8(out, kCombiningDotAbove);
    } else {
      base::append_utf8(out, simple_lower(u.cp));
    }
  }
  return out;
}

}  // namespace vantorel::base
