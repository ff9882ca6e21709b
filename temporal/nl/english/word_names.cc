// Names of days, months and seasons that a sentence uses as ordinary words
// or as a person's name ("the kids sat", "tell april", "prices fall",
// "Bill Nye", "summer2024"), told from the same names said as dates.

#include <algorithm>
#include <iterator>
#include <string_view>

#include "temporal/nl/english/reader.h"
#include "temporal/nl/english/settle_words.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

namespace {

// The names of days and months that are also ordinary words or given names.
constexpr std::string_view kWordNames[] = {"sat",   "sun", "wed",   "mon",  "mar",   "may",
                                           "march", "jan", "april", "june", "august"};

// A word after which a name is a noun or a person's name ("the sun", "we
// sat", "tell april", "hey mon").
bool is_determiner_or_pronoun(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"the", "a",  "an",   "my", "your", "his",  "her", "our", "their", "its", "i",  "he",
                       "she", "we", "they", "it", "to",   "with", "and", "for", "dear",  "hi",  "hey"});
}

// A weekday's short form ("mon standup at 10", "10am call w/ sam sat")
// that opens or closes a sentence saying a clock time: the day that time
// is on. Used as a word, the name stands inside the sentence after its
// subject or an article ("the sun rose at 6", "at noon we sat down"), or
// is joined to the word beside it ("c'mon", "sun's").
bool opens_or_closes_a_timed_sentence(const Tokens& t, std::size_t i) {
  if (!lookup(kWeekdays, t, i) || (i > 0 && t.joined(i)) || t.joined(i + 1)) return false;
  std::size_t first = i, end = i + 1;
  while (first > 0 && !t.ends_sentence(first - 1)) --first;
  while (end < t.size() && !t.ends_sentence(end)) ++end;
  auto has_word = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (t[k].kind != TokenKind::kChar) return true;
    }
    return false;
  };
  const bool opens = !has_word(first, i);
  const bool closes = !has_word(i + 1, end) && !(i > 0 && is_determiner_or_pronoun(t, i - 1));
  if (!opens && !closes) return false;
  for (std::size_t k = first; k < end; ++k) {
    if (k != i && english_clock_at(t, k)) return true;
  }
  return false;
}

// A short form that the word after it shows to be a word of the sentence,
// opening it or not: "we'd" written "wed" ("wed love to come"), "sat" the
// verb ("sat in the car", "sat down"), "sun" the noun ("sun is out"), "mon"
// in French ("mon ami").
bool used_as_a_word(const Tokens& t, std::size_t i) {
  const std::size_t k = i + 1;
  if (t.word(i, "wed")) {
    return t.word_in(k, {"love",   "like",   "be",     "have",     "need",       "want",  "go",      "get",
                         "better", "rather", "prefer", "probably", "definitely", "never", "already", "also",
                         "just",   "all",    "both",   "really",   "appreciate", "enjoy", "come",    "can"});
  }
  if (t.word(i, "sat")) {
    return t.word_in(
        k, {"in",     "on",   "down",   "up",     "at",    "with",     "there", "by",      "around", "outside",
            "inside", "next", "beside", "behind", "alone", "together", "back",  "quietly", "for",    "through"});
  }
  if (t.word(i, "sun")) {
    if ((t.ch(k, "'") || t.ch(k, "’")) && t.joined(k) && t.word(k + 1, "s")) return true;
    return t.word_in(k, {"is",    "was",  "rose",    "rises", "set",   "sets", "came",  "comes", "shines",  "shining",
                         "shone", "goes", "went",    "will",  "has",   "had",  "beats", "burns", "cream",   "screen",
                         "block", "tan",  "glasses", "light", "shine", "rise", "dress", "hat",   "bathing", "burn"});
  }
  if (t.word(i, "mon")) {
    return t.word_in(k, {"ami", "amie", "amour", "dieu", "cher", "cherie", "chéri", "chérie", "frere", "frère", "petit",
                         "coeur", "cœur", "pote"});
  }
  return false;
}

}  // namespace

namespace settle {

bool is_word_name(const Token& token) {
  if (token.kind != TokenKind::kWord) return false;
  return std::find(std::begin(kWordNames), std::end(kWordNames), token.text) != std::end(kWordNames);
}

// Whether the name at token i stands where a date is meant: a number or a
// clock time beside it, a word before it that a date follows, a part of
// the day or a week after it, another date it is joined to, or the name
// (nearly) alone.
bool shows_a_date(const Tokens& t, std::size_t i) {
  // Nothing but marks after it, or words that only end a message ("sat?
  // lol").
  const bool last = [&] {
    for (std::size_t k = i + 1; k < t.size(); ++k) {
      if (t[k].kind != TokenKind::kChar && !no_time::message_tail(t, k)) return false;
    }
    return true;
  }();
  // A number before it ("5 april", "the 5th june"), or after it, across a
  // comma or "the" ("march 15", "june, 2027", "april the 3rd").
  if (i > 0 && (t[i - 1].kind == TokenKind::kDigits || (t.joined(i - 1) && t.word_in(i - 1, {"st", "nd", "rd", "th"}) &&
                                                        i >= 2 && t[i - 2].kind == TokenKind::kDigits))) {
    return true;
  }
  const std::size_t after = t.ch(i + 1, ",") || t.word(i + 1, "the") ? i + 2 : i + 1;
  if (number_at(t, after)) return true;
  // A weekday's short name before a month and its day ("Sat Jan 30",
  // "wed, jun 9").
  if (lookup(kWeekdays, t, i)) {
    const std::size_t month = t.ch(i + 1, ",") || t.ch(i + 1, ".") ? i + 2 : i + 1;
    if (lookup(kMonths, t, month) && number_at(t, month + 1)) return true;
  }
  // A weekday's short name with its dot before a date in figures ("mon.
  // 11/02", "wed. 09/06").
  if (lookup(kWeekdays, t, i) && t.ch(i + 1, ".") && t.joined(i + 1) && number_at(t, i + 2) &&
      (t.ch(i + 3, "/") || t.ch(i + 3, "-")) && t.joined(i + 3)) {
    return true;
  }
  // "sun at 3", "sat @ 10am", "mon at three", and a clock's bound or range
  // after it ("sat between 8am and noon", "wed by 5pm", "mon after 3")
  if (english_clock_at(t, i + 1)) return true;
  if (used_as_a_word(t, i)) return false;
  if (t.word_in(i + 1, {"between", "from"}) && number_at(t, i + 2)) return true;
  if (t.word_in(i + 1, {"morning", "afternoon", "arvo", "evening", "night", "nite", "am", "pm"})) return true;
  if (t.word_in(i + 1, {"next", "this", "last"}) && t.word(i + 2, "week")) return true;
  // "june next year", "june of next year", "march of 2014"
  const std::size_t of = t.word(i + 1, "of") ? i + 2 : i + 1;
  if (t.word_in(of, {"next", "this", "last"}) && t.word(of + 1, "year")) return true;
  if (of != i + 1 && of < t.size() && t[of].kind == TokenKind::kDigits && t[of].text.size() == 4) return true;
  // "march after next", "june before last", "march in 1 year"
  if (t.word_in(i + 1, {"after", "before"}) && t.word_in(i + 2, {"next", "last"})) return true;
  if (t.word(i + 1, "in") && number_at(t, i + 2)) return true;
  // A word that a date follows; "this" only where no sentence goes on after
  // the name ("this may take a while").
  if (i > 0 && t.word_in(i - 1, {"on",  "by",      "next", "last",     "until", "till",   "til",     "since", "every",
                                 "due", "in",      "from", "before",   "after", "of",     "coming",  "early", "late",
                                 "mid", "through", "thru", "starting", "each",  "during", "upcoming"})) {
    // "of" goes before a month ("the 5th of may"), not a weekday's short
    // form: "sections of Sun servers" is the maker's.
    return !(t.word(i - 1, "of") && lookup(kWeekdays, t, i));
  }
  if (i > 0 && t.word(i - 1, "this") && (last || number_at(t, after))) return true;
  // "mid-june", "late-march"
  if (i >= 2 && t.ch(i - 1, "-") && t.joined(i - 1) && t.word_in(i - 2, {"mid", "early", "late"})) return true;
  // Joined to a date beside it: "march to may", "mon-wed", "sat and sun".
  auto joiner = [&](std::size_t k) {
    return t.ch(k, "-") || t.ch(k, "–") || t.ch(k, "/") || t.ch(k, "&") || t.word_in(k, {"to", "and", "or", "thru"});
  };
  auto date_name = [&](std::size_t k) {
    return k < t.size() && (lookup(kWeekdays, t, k) || is_month(t, k) || t[k].kind == TokenKind::kDigits);
  };
  if (i >= 2 && joiner(i - 1) && date_name(i - 2)) return true;
  // "moved to wed": where a time was moved.
  if (i >= 2 && t.word(i - 1, "to") && moves_a_time(t, i - 2)) return true;
  // "sat, feb 2"
  if (t.ch(i + 1, ",") && date_name(i + 2) && !is_word_name(t[i + 2])) return true;
  const bool tight = t.ch(i + 1, "-") || t.ch(i + 1, "–") || t.ch(i + 1, "/") || t.ch(i + 1, "&");
  if (joiner(i + 1) && date_name(i + 2) && (tight || !is_word_name(t[i + 2]))) return true;
  if (tight && i + 2 < t.size() && is_word_name(t[i + 2])) return true;
  // Nearly alone: "sat?", "see you sat"; a month's name quite alone
  // ("april?"). Not after a word that makes it a noun or a name.
  if (opens_or_closes_a_timed_sentence(t, i)) return true;
  if (!last) return false;
  int words = 0;
  for (std::size_t k = 0; k < t.size(); ++k)
    words += t[k].kind == TokenKind::kWord && !no_time::message_tail(t, k) ? 1 : 0;
  if (words > (is_month(t, i) ? 1 : 3)) return false;
  return !(i > 0 && is_determiner_or_pronoun(t, i - 1));
}

// "fall" is a verb far more often than the season ("prices fall", "fall
// asleep", "fall in love", "the fall of rome"): it is the season only where
// the phrase says a season is meant: after a word that names which one or
// places a time in it ("this fall", "next fall", "in the fall", "by fall",
// "early fall", "every fall"), before its year ("fall 2027") or what a
// calendar divides into seasons ("fall semester"), as a sentence's subject
// ("fall is here"), or alone. A fall of something else is the noun.
bool fall_meant_as_season(const Tokens& t, std::size_t i) {
  if (t.word(i + 1, "of")) return i + 2 < t.size() && t[i + 2].kind == TokenKind::kDigits;
  if (i + 1 < t.size() && t[i + 1].kind == TokenKind::kDigits && t[i + 1].text.size() == 4 && !t.joined(i + 1)) {
    return true;
  }
  if (t.word_in(i + 1, {"semester", "term", "quarter", "session", "break", "season", "classes", "schedule"})) {
    return true;
  }
  // "mid-fall", "late-fall"
  if (i >= 2 && t.ch(i - 1, "-") && t.joined(i - 1) && t.joined(i)) return t.word_in(i - 2, {"mid", "early", "late"});
  if (i > 0 && !t.joined(i) &&
      t.word_in(i - 1, {"in",    "during", "until", "till", "til",    "by",    "through",  "thru",      "throughout",
                        "since", "over",   "this",  "next", "last",   "past",  "coming",   "each",      "every",
                        "early", "late",   "mid",   "for",  "before", "after", "upcoming", "following", "previous"})) {
    return true;
  }
  if (i > 1 && t.word(i - 1, "the") &&
      t.word_in(i - 2, {"in", "during", "until", "till", "by", "through", "throughout", "over", "since"})) {
    return true;
  }
  // Opening its sentence as its subject, or alone ("fall", "the fall").
  auto opens_at = [&](std::size_t first) {
    while (first > 0 && !t.ends_sentence(first - 1) && t[first - 1].kind == TokenKind::kChar) --first;
    return first == 0 || t.ends_sentence(first - 1);
  };
  std::size_t end = i + 1;
  while (end < t.size() && t[end].kind == TokenKind::kChar) ++end;
  const bool alone = end == t.size() && (opens_at(i) || (i > 0 && t.word(i - 1, "the") && opens_at(i - 1)));
  return alone || (opens_at(i) && t.word_in(i + 1, {"is", "was"}));
}

}  // namespace settle

}  // namespace vantorel::temporal::nl::english
