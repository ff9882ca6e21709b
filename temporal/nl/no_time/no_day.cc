// A part of the day, a meal, a weekend or "day" said of no day: what a
// thought is about ("think about lunch"), always ("works day and night",
// "no rest day nor night"), any one ("spend a weekend in Beverly Hills and
// you will ..."), the part of a recurring event ("the high point of the
// evening is a comedy routine"), a count of days ("in a single day"). What
// is said of the time, a noun's and a verb's sense (sentence/meaning.h)
// and the clause's own verb decide, not the time word: "lunch tomorrow?",
// "see you at lunch", "let's do lunch", "what are you doing this weekend",
// "the rest of the evening is free" keep their day.

#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/families.h"
#include "temporal/nl/no_time/sentence_words.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/english_words.h"
#include "temporal/nl/sentence/meaning.h"
#include "temporal/nl/sentence/tense.h"

namespace vantorel::temporal::nl::no_time {

using english::kMonths;
using english::kWeekdays;
using english::kWhich;
using english::longest_english;
using english::lookup;
using sentence::TokenKind;

namespace {

// Whether the word at k is a time or a meal by its sense that names no day
// of its own: a part of the day or a meal, which the grammar reads alone
// as a part ("night", "lunch"), or a time it reads as nothing alone
// ("day", "weeks"); not a named day ("sunday", "christmas"), nor one that
// is also an adverb of when ("tonight", "tomorrow": noun_of_a_time_or_meal).
bool part_of_no_day(const Tokens& t, std::size_t k, const Reference& ref) {
  if (!sentence::noun_of_a_time_or_meal(t, k) || lookup(kWeekdays, t, k) || lookup(kMonths, t, k)) return false;
  const auto read = longest_english(t, k, ref);
  return !read || read->value.part;
}

// Whether the word before k says which day or which one ("this morning and
// night", "tomorrow day and night", "friday night"): a day is named.
bool said_which(const Tokens& t, std::size_t k, const Reference& ref) {
  return k > 0 && (lookup(kWhich, t, k - 1) || t.word_in(k - 1, {"that", "these", "those"}) ||
                   t[k - 1].kind == TokenKind::kDigits || longest_english(t, k - 1, ref));
}

// "day and night", "night and day", "day nor night", "morning, noon and
// night": two or more times of the day joined, each said of none, are
// always.
std::optional<Span> always(const Tokens& t, std::size_t i, const Reference& ref) {
  if (!part_of_no_day(t, i, ref) || said_which(t, i, ref)) return std::nullopt;
  std::size_t k = i + 1;
  while (t.ch(k, ",") && part_of_no_day(t, k + 1, ref)) k += 2;
  if (t.ch(k, ",")) ++k;
  if (t.word_in(k, {"and", "or", "nor"}) && part_of_no_day(t, k + 1, ref) && !t.joined(k + 1)) {
    return Span{i, k + 2};
  }
  return std::nullopt;
}

// "think about lunch", "worrying about dinner", "wondering about the evening":
// the topic of a thought or a feeling, where its clause names no time of
// its own ("remember lunch is at 1").
std::optional<Span> topic(const Tokens& t, std::size_t i, const Reference& ref) {
  if (i < 2 || !part_of_no_day(t, i, ref)) return std::nullopt;
  std::size_t k = i - 1;
  if (t.word_in(k, {"the", "my", "our", "your"})) --k;
  if (k == 0 || !t.word_in(k, {"about", "of"}) || !sentence::verb_of_thought(t, k - 1)) return std::nullopt;
  const Clause c = clause_around(t, i);
  if (names_a_time(t, c.from, c.to, k + 1, i + 1, ref)) return std::nullopt;
  return Span{i, i + 1};
}

// "spend a weekend in Beverly Hills": a weekend of any one ("on a saturday
// night" is said_of_any's). One wished for is the coming one ("have a
// great weekend"), and "any weekend plans?" asks of the coming one.
std::optional<Span> any_weekend(const Tokens& t, std::size_t i) {
  if (i == 0 || !t.word(i, "weekend") || !t.word(i - 1, "a")) return std::nullopt;
  return Span{i, i + 1};
}

// "the high point of the evening is a comedy routine", "the best part of
// the day is a walk": what an evening of any one holds, told in the present
// with no time of its own; not a stretch of one ("the rest of the evening
// is free", "the end of the day"), nor what will be ("the highlight of the
// evening will be").
std::optional<Span> part_of_any_one(const Tokens& t, std::size_t i, const Reference& ref) {
  if (i < 3 || !t.word(i - 1, "the") || !t.word(i - 2, "of") || !part_of_no_day(t, i, ref) ||
      !sentence::english_tags(t, i - 3).is(lexicon::EnglishTag::kNoun) || sentence::noun_of_a_stretch(t, i - 3)) {
    return std::nullopt;
  }
  const Clause c = clause_around(t, i);
  const auto f = finite_verb(t, i + 1, c.to);
  if (!f || f->form != VerbForm::kPresent) return std::nullopt;
  if (names_a_time(t, c.from, c.to, i - 1, i + 1, ref)) return std::nullopt;
  return Span{i, i + 1};
}

// "in a single day", "every single day", "not a single day": a count of
// days, not the day of singles.
std::optional<Span> single_day(const Tokens& t, std::size_t i) {
  if (i == 0 || !t.word(i, "single") || !t.word(i + 1, "day") ||
      !t.word_in(i - 1, {"a", "every", "each", "one", "no", "any"})) {
    return std::nullopt;
  }
  return Span{i, i + 2};
}

}  // namespace

std::optional<Span> day_of_none(const Tokens& t, std::size_t i, const Reference& ref) {
  if (i >= t.size() || t[i].kind != TokenKind::kWord) return std::nullopt;
  if (auto s = single_day(t, i)) return s;
  if (auto s = any_weekend(t, i)) return s;
  if (auto s = always(t, i, ref)) return s;
  if (auto s = topic(t, i, ref)) return s;
  return part_of_any_one(t, i, ref);
}

}  // namespace vantorel::temporal::nl::no_time
