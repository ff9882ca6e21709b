#include "temporal/nl/fragment.h"

namespace vantorel::temporal::nl {

namespace {

constexpr int kMostJoining = 2;

bool counts(WordClass c) { return c == WordClass::kNumber || c == WordClass::kTimeWord; }
bool joins(WordClass c) { return c == WordClass::kJoining || c == WordClass::kBinding; }

// Whether the entity's edge token i, of class `c`, is a preposition or
// another word that is no time word ("on good friday", "starting monday"): a
// name against it is the sentence's ("diwali on friday": the day it falls
// on), no day made with the entity. Not "in": a name before "in 9 months" or
// "in 2025" is that name's day then ("diwali in 9 months").
bool plain_edge(const sentence::Tokens& tokens, std::size_t i, WordClass c) {
  if (tokens.word(i, "in")) return false;
  return joins(c) || (c == WordClass::kOther && tokens[i].kind == sentence::TokenKind::kWord);
}

// Whether the time word at token k belongs to a time set aside before it
// ("not friday", "not this friday", "except the 5th"): a negation across
// its other words, one of them plain, and at most two joining ones.
bool set_aside(const sentence::Tokens& tokens, std::size_t k, WordClassifier classify) {
  std::size_t j = k;
  bool plain = false;
  for (; j > 0; --j) {
    const WordClass c = classify(tokens, j - 1);
    if (c == WordClass::kOther && !plain) {
      plain = true;
    } else if (!counts(c)) {
      break;
    }
  }
  for (int skipped = 0; j > 0 && skipped < kMostJoining && joins(classify(tokens, j - 1)); ++skipped) --j;
  return j > 0 && classify(tokens, j - 1) == WordClass::kNegation;
}

// Whether the number at token k counts a thing the word after it names
// ("4 of us", "2 tickets", "the 2nd floor", "2 or 3 days of work"): an
// ordinary word, a unit or "of" follows it (or the number offered beside
// it), no time word.
bool counts_a_thing(const sentence::Tokens& tokens, std::size_t k, WordClassifier classify) {
  // An ordinal's suffix ("2nd"), and another number offered ("2 or 3").
  if (tokens.joined(k + 1) && tokens.word_in(k + 1, {"st", "nd", "rd", "th"})) ++k;
  if (k + 2 < tokens.size() && classify(tokens, k + 1) == WordClass::kChoice &&
      classify(tokens, k + 2) == WordClass::kNumber) {
    k += 2;
  }
  if (k + 1 >= tokens.size() || tokens.joined(k + 1)) return false;
  const WordClass next = classify(tokens, k + 1);
  if (next == WordClass::kBinding) return k + 2 < tokens.size() && tokens[k + 2].kind == sentence::TokenKind::kWord;
  return (next == WordClass::kOther || next == WordClass::kUnit) && tokens[k + 1].kind == sentence::TokenKind::kWord;
}

}  // namespace

bool is_fragment(const sentence::Tokens& tokens, std::size_t first, std::size_t end, WordClassifier classify) {
  if (first >= end || end > tokens.size()) return false;
  // The entity's own edge tokens, each classified once.
  const WordClass first_class = classify(tokens, first);
  const WordClass last_class = end - 1 == first ? first_class : classify(tokens, end - 1);
  const bool plain_start = plain_edge(tokens, first, first_class);
  const bool plain_end = plain_edge(tokens, end - 1, last_class);
  // A name the entity took a word of ("Islamic New Year 2018" read as
  // "Year 2018").
  for (std::size_t k = first; k < end; ++k) {
    const WordClass c = k == first ? first_class : k == end - 1 ? last_class : classify(tokens, k);
    if (c == WordClass::kName) return true;
  }
  // To the left; a time offered before it as another choice counts too ("3
  // or 4pm", "2 or 3 days").
  std::size_t k = first;
  bool bound = false, comma_before = false;
  for (int skipped = 0; k > 0; ++skipped) {
    const WordClass c = classify(tokens, k - 1);
    if ((joins(c) || c == WordClass::kChoice) && skipped < kMostJoining) {
      bound = bound || c == WordClass::kBinding;
      comma_before = comma_before || tokens.ch(k - 1, ",");
      --k;
      continue;
    }
    if (!plain_start && c == WordClass::kName && (skipped == 0 || bound)) return true;
    // A number that ends the clause before, after a word that it counts or
    // that names it, or alone ("gate 12, dinner at 4pm", "1204, dinner at
    // 4pm"), is that clause's.
    if (comma_before && c == WordClass::kNumber &&
        (k == 1 || tokens.ends_sentence(k - 2) ||
         (classify(tokens, k - 2) == WordClass::kOther && tokens[k - 2].kind == sentence::TokenKind::kWord))) {
      break;
    }
    // "not friday, saturday": the time set aside is no part of this one.
    if (c == WordClass::kTimeWord && skipped > 0 && set_aside(tokens, k - 1, classify)) break;
    if (counts(c) || c == WordClass::kWeakNumber || c == WordClass::kBoundUnit || c == WordClass::kNegation)
      return true;
    // A unit, or any word tied to the entity by "of", counted by a number
    // or time word at most two words before it: "3 days", "3 business
    // days", "the last weekday of the month".
    if (c == WordClass::kUnit || (bound && c == WordClass::kOther)) {
      for (std::size_t back = 2; back <= 3 && back <= k; ++back) {
        const WordClass before = classify(tokens, k - back);
        if (counts(before) || before == WordClass::kWeakNumber) return true;
      }
    }
    // A time that a word and "of" tie to one before it: "month" in "the
    // last friday of every month"; not a person ("the 3 of us").
    const bool person = tokens.word(k - 1, "us") || tokens.word(k - 1, "them") || tokens.word(k - 1, "you");
    if (c == WordClass::kOther && !person && k >= 3 && classify(tokens, k - 2) == WordClass::kBinding &&
        counts(classify(tokens, k - 3))) {
      return true;
    }
    break;
  }
  // To the right; after another choice a time word or a unit counts ("this
  // week or next", "tomorrow or the day after"), a number not: "in an hour
  // or two" starts in an hour.
  k = end;
  bound = false;
  bool chosen = false, comma = false;
  for (int skipped = 0; k < tokens.size(); ++skipped) {
    const WordClass c = classify(tokens, k);
    if ((joins(c) || c == WordClass::kChoice) && skipped < kMostJoining) {
      bound = bound || c == WordClass::kBinding;
      chosen = chosen || c == WordClass::kChoice;
      comma = comma || tokens.ch(k, ",");
      ++k;
      continue;
    }
    if (!plain_end && c == WordClass::kName && (skipped == 0 || bound)) return true;
    // A number after a comma that counts another thing opens a clause of its
    // own ("sunday at 11, 4 of us", "at 6, the first round is on me").
    if (comma && c == WordClass::kNumber && counts_a_thing(tokens, k, classify)) break;
    if (counts(c) && !(chosen && c == WordClass::kNumber)) return true;
    if (chosen && c == WordClass::kUnit) return true;
    // A unit tied to it by "of" that it was not read with: "the last friday
    // of every month", "the 1st of each quarter".
    if (bound && (c == WordClass::kUnit || (c == WordClass::kOther && tokens[k].kind == sentence::TokenKind::kWord &&
                                            classify(tokens, k + 1) == WordClass::kUnit))) {
      return true;
    }
    if ((c == WordClass::kUnit || c == WordClass::kBoundUnit) && k == end &&
        (last_class == WordClass::kNumber || last_class == WordClass::kWeakNumber)) {
      return true;
    }
    break;
  }
  return false;
}

}  // namespace vantorel::temporal::nl
