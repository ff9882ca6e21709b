#include "temporal/nl/fragment.h"

namespace vantorel::temporal::nl {

namespace {

constexpr int kMostJoining = 2;

bool counts(WordClass c) { return c == WordClass::kNumber || c == WordClass::kTimeWord; }
bool joins(WordClass c) { return c == WordClass::kJoining || c == WordClass::kBinding; }

// A word the grammar does not know at `c`, met after `skipped` joining words
// of which one `bound` across: a name (开斋节) makes one with the entity
// right against it on either side; a modifier right before it (good friday);
// either across a binding word (the night of power).
bool names(WordClass c, int skipped, bool bound, bool before) {
  if (c == WordClass::kName) return skipped == 0 || bound;
  if (c == WordClass::kModifier) return (before && skipped == 0) || bound;
  return false;
}

// Whether the entity's edge token i, of class `c`, is a preposition or
// another word that is no time word ("on good friday", "starting monday"): a
// word against it is the sentence's ("closed on good friday"), no name made
// with the entity. Not "in": a name before "in 9 months" or "in 2025" is
// that name's day then ("diwali in 9 months").
bool plain_edge(const Tokens& tokens, std::size_t i, WordClass c) {
  if (tokens.word(i, "in")) return false;
  return joins(c) || (c == WordClass::kOther && tokens[i].kind == TokenKind::kWord);
}

// Whether the entity opens (token i, of class `c`) with a word no name is
// made with: a name takes a bare weekday, unit, part of the day or year
// ("good friday", "ramadan 2018", 黑色星期五), never "next friday",
// "tomorrow", 明天, 下周五 or a clock time, so a word before those is the
// sentence's ("meet next friday").
bool opens_without_name(const Tokens& tokens, std::size_t i, WordClass c) {
  static constexpr std::string_view kDeictic[] = {
      "next", "this", "last", "coming", "previous", "following", "upcoming", "current", "tomorrow", "tmr", "tmrw",
      "today", "tonight", "tonite", "yesterday", "now", "今", "明", "昨", "前", "后", "大", "下", "上", "这", "本",
      "去", "次", "当", "听", "琴", "寻", "噚"};
  for (auto word : kDeictic) {
    if (tokens[i].text == word) return true;
  }
  // Digits other than a year, and Chinese numerals, start a clock time or a
  // count.
  if (tokens[i].kind == TokenKind::kDigits) return tokens[i].text.size() != 4;
  return tokens[i].kind == TokenKind::kChar && (c == WordClass::kNumber || c == WordClass::kWeakNumber);
}

}  // namespace

bool is_fragment(const Tokens& tokens, std::size_t first, std::size_t end, WordClassifier classify) {
  if (first >= end || end > tokens.size()) return false;
  // The entity's own edge tokens, each classified once.
  const WordClass first_class = classify(tokens, first);
  const WordClass last_class = end - 1 == first ? first_class : classify(tokens, end - 1);
  const bool plain_start = plain_edge(tokens, first, first_class) || opens_without_name(tokens, first, first_class);
  const bool plain_end = plain_edge(tokens, end - 1, last_class);
  // To the left.
  std::size_t k = first;
  bool bound = false;
  for (int skipped = 0; k > 0; ++skipped) {
    const WordClass c = classify(tokens, k - 1);
    if (joins(c) && skipped < kMostJoining) {
      bound = bound || c == WordClass::kBinding;
      --k;
      continue;
    }
    if (!plain_start && names(c, skipped, bound, true)) return true;
    if (counts(c) || c == WordClass::kWeakNumber || c == WordClass::kBoundUnit) return true;
    if (c == WordClass::kUnit) {
      // Counted by a number at most two words before it: "3 days", "3
      // business days".
      for (std::size_t back = 2; back <= 3 && back <= k; ++back) {
        const WordClass before = classify(tokens, k - back);
        if (counts(before) || before == WordClass::kWeakNumber) return true;
      }
    }
    break;
  }
  // To the right.
  k = end;
  bound = false;
  for (int skipped = 0; k < tokens.size(); ++skipped) {
    const WordClass c = classify(tokens, k);
    if (joins(c) && skipped < kMostJoining) {
      bound = bound || c == WordClass::kBinding;
      ++k;
      continue;
    }
    if (!plain_end && names(c, skipped, bound, false)) return true;
    if (counts(c)) return true;
    if ((c == WordClass::kUnit || c == WordClass::kBoundUnit) && k == end &&
        (last_class == WordClass::kNumber || last_class == WordClass::kWeakNumber)) {
      return true;
    }
    break;
  }
  return false;
}

}  // namespace vantorel::temporal::nl
