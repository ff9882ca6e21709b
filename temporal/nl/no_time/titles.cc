// Day words a text uses in a title or a name, or in an idiom: "watching
// freaky friday", "One Crazy Summer", "the Winter Hill Gang", "USA Today",
// "The Catalog of Tomorrow"; "a few names spring to mind", "i remember it
// like it was yesterday", "at the end of the day, it's your call", "that's
// yesterday's news".

#include <string_view>

#include "temporal/nl/english/reader.h"
#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/families.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/no_time/sentence_words.h"
#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::no_time {

using english::english_word_class;
using english::kCountWords;
using english::kMonths;
using english::kWeekdays;
using english::kWhich;
using english::longest_english;
using english::lookup;
using sentence::TokenKind;

namespace {

// A day's name, a season's or a day counted from today, as a name's word
// ("Friday", "Summer", "Today", "Tomorrow").
bool day_word(const Tokens& t, std::size_t k) {
  return lookup(kWeekdays, t, k).has_value() ||
         t.word_in(k, {"today", "tomorrow", "yesterday", "tonight", "summer", "winter", "spring", "autumn", "fall"});
}

// Words that say which day a day word is, or what kind, as a sentence
// does (not a name's): "Next Friday", "This Summer", "Good Friday".
bool which_or_kind(const Tokens& t, std::size_t k) {
  return lookup(kWhich, t, k).has_value() ||
         t.word_in(k, {"every", "each",   "early", "late",   "mid",    "happy", "good", "black", "cyber",
                       "holy",  "easter", "palm",  "ash",    "maundy", "super", "on",   "by",    "at",
                       "from",  "until",  "till",  "before", "after",  "since", "due",  "for",   "in",
                       "of",    "the",    "and",   "or",     "to",     "see",   "meet", "call",  "from"});
}

// A word written capitalised as a name's is: "Hill", "Gang", "Crazy".
bool name_word(const Tokens& t, std::size_t k, const Reference& ref) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord || !t[k].capital || t[k].text.size() < 2) return false;
  if (person(t, k) || speaker_or_listener(t, k) || t.word_in(k, {"it", "its", "this", "that", "there", "here"}) ||
      english_word_class(t, k) != WordClass::kOther) {
    return false;
  }
  return !day_word(t, k) && !which_or_kind(t, k) && !lookup(kMonths, t, k) && !event_noun(t, k) &&
         !longest_english(t, k, ref);
}

// Verbs of what is watched, read, played or heard: their object is a
// title ("watching freaky friday").
bool of_a_title(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  for (std::string_view stem :
       {"watch", "read", "play", "listen", "stream", "binge", "rewatch", "reread", "saw", "seen"}) {
    if (t[k].text.starts_with(stem)) return true;
  }
  return false;
}

// Whether the sentence around token k is written in title case or in
// capitals (every word capitalised, or every word but the little ones in
// three or more): its capitals say nothing of names.
bool title_case(const Tokens& t, std::size_t k) {
  std::size_t from = k, to = k;
  while (from > 0 && !t.ends_sentence(from - 1)) --from;
  while (to < t.size() && !t.ends_sentence(to)) ++to;
  int words = 0;
  bool little_capitalised = true;
  for (std::size_t j = from; j < to; ++j) {
    if (t[j].kind != TokenKind::kWord || t[j].text.size() < 2) continue;
    if (t.word_in(j, {"of", "the", "a", "an", "and", "to", "in", "on", "at", "for", "with", "by", "or"})) {
      little_capitalised = little_capitalised && t[j].capital;
      continue;
    }
    if (!t[j].capital) return false;
    ++words;
  }
  return words >= 3 || (words >= 2 && little_capitalised);
}

// Whether capitalised words of a name follow token k, none of them an
// event ("Hill Gang", "Times"; not "Team Meeting").
bool name_follows(const Tokens& t, std::size_t k, const Reference& ref) {
  if (!name_word(t, k, ref)) return false;
  for (std::size_t j = k; j < t.size() && j < k + 3 && t[j].kind == TokenKind::kWord && t[j].capital; ++j) {
    if (event_noun(t, j)) return false;
  }
  return true;
}

// Whether the day word at k opens its sentence before a subject named in
// capitals and that subject's own verb ("Today Jim explains it", "Yesterday
// Viridiana came"): the day the clause tells of, no title.
bool opens_a_told_clause(const Tokens& t, std::size_t k) {
  // (A season or a weekday before capitals opens a name as often: "Winter
  // Wonderland is ...".)
  if (!t.word_in(k, {"today", "tomorrow", "yesterday", "tonight"})) return false;
  if (k > 0 && !t.ends_sentence(k - 1) && !t.ch(k - 1, "\"")) return false;
  std::size_t j = k + 1;
  while (j < t.size() && j < k + 4 && t[j].kind == TokenKind::kWord && t[j].capital) ++j;
  return j > k + 1 && verb_form(t, j) != VerbForm::kNone;
}

}  // namespace

// A day word in a name or a title: the object of watching, reading or
// playing, with a word that describes it before it ("watching freaky
// friday", "we saw One Crazy Summer"); capitalised before capitalised words
// of a name ("the Winter Hill Gang", "The Monday Club"); a day word English
// writes in small letters written capitalised after a name's word ("One
// Crazy Summer", "USA Today"); in a capitalised title with "of" ("The
// Catalog of Tomorrow"). A day said capitalised as days are ("Meet Sam
// Friday", "Staff Meeting Friday", "Next Friday"), and any word of a line
// written in title case or in capitals, stays.
std::optional<Span> title_or_name(const Tokens& t, std::size_t i, const Reference& ref) {
  if (!day_word(t, i)) return std::nullopt;
  // "watching freaky friday", "we watched One Crazy Summer".
  std::size_t k = i;
  while (k > 0 && k + 3 > i && (adjective(t, k - 1) || lookup(kCountWords, t, k - 1)) && !which_or_kind(t, k - 1)) {
    --k;
  }
  if (k < i && k > 0 && (of_a_title(t, k - 1) || (k > 1 && t.word(k - 1, "the") && of_a_title(t, k - 2)))) {
    return Span{k, i + 1};
  }
  // "watching friday night lights", "have you read the thursday murder
  // club": the day word before the title's own words, none a time or an
  // event ("reading the sunday paper" is Sunday's).
  if (k == i && i > 0 && (of_a_title(t, i - 1) || (i > 1 && t.word(i - 1, "the") && of_a_title(t, i - 2)))) {
    std::size_t j = i + 1;
    while (t.word_in(j, {"morning", "afternoon", "evening", "night"})) ++j;
    if (j < t.size() && t[j].kind == TokenKind::kWord && english_word_class(t, j) == WordClass::kOther &&
        !event_noun(t, j) && !message_tail(t, j) && !person(t, j) && !speaker_or_listener(t, j) &&
        verb_form(t, j) != VerbForm::kModal && verb_form(t, j) != VerbForm::kPast &&
        !t.word_in(j, {"and", "or", "with", "again", "too", "is", "are", "was", "were", "it", "this", "that"})) {
      return Span{i, j};
    }
  }
  if (!t[i].capital) return std::nullopt;
  if (title_case(t, i)) return std::nullopt;
  // A day word that is always written capitalised says nothing by its
  // capital; one that is not ("Today", "Summer") does.
  const bool always_capital = lookup(kWeekdays, t, i).has_value();
  if (name_follows(t, i + 1, ref) && !opens_a_told_clause(t, i)) return Span{i, i + 1};
  if (i == 0) return std::nullopt;
  std::size_t b = i - 1;
  if (name_word(t, b, ref) && capitalised_inside(t, b) && !always_capital) return Span{i, i + 1};
  if (name_word(t, b, ref) && !always_capital && capitalised_inside(t, i)) return Span{i, i + 1};
  // "The Catalog of Tomorrow", "The Book of the Summer".
  if (t.word(b, "of") || (t.word(b, "the") && b > 0 && t.word(b - 1, "of"))) {
    std::size_t j = t.word(b, "of") ? b : b - 1;
    if (j > 0 && name_word(t, j - 1, ref)) {
      while (j > 0 && (name_word(t, j - 1, ref) || t.word(j - 1, "of"))) --j;
      if (j > 0 && t.word(j - 1, "the") && t[j - 1].capital) return Span{i, i + 1};
    }
  }
  return std::nullopt;
}

// A day word in an idiom: "spring" or "fall" as a verb before the word it
// takes ("names spring to mind", "spring into action", "until i fall
// asleep", "plans fall apart"), a day a simile compares with ("like it was
// yesterday", "as if it were yesterday"), "at the end of the day" opening a
// clause that tells how things are ("at the end of the day, it's your
// call"), and "yesterday's news" said of something.
std::optional<Span> idiom(const Tokens& t, std::size_t i, const Reference&) {
  if (t.word_in(i, {"spring", "fall"}) &&
      t.word_in(i + 1, {"to",      "up",   "into",   "back",  "forward", "from",   "out",  "open",
                        "loose",   "free", "asleep", "apart", "behind",  "short",  "off",  "over",
                        "through", "flat", "upon",   "ill",   "silent",  "victim", "prey", "away"}) &&
      !(i > 0 && (lookup(kWhich, t, i - 1) || t.word_in(i - 1, {"in", "this", "the", "early", "late", "mid", "by"})))) {
    return Span{i, i + 1};
  }
  // "his man friday", "crusoe's man friday": someone's helper.
  if (t.word(i, "friday") && i > 1 && t.word_in(i - 1, {"man", "girl", "gal"}) &&
      (t.word_in(i - 2, {"his", "her", "my", "your", "their", "our", "a"}) || t.word(i - 2, "s")) &&
      !t.word_in(i + 1, {"morning", "afternoon", "evening", "night", "at"})) {
    return Span{i, i + 1};
  }
  if (t.word_in(i, {"yesterday", "today", "tomorrow"}) && i >= 2) {
    std::size_t k = i - 1;
    if (t.word(k, "only") || t.word(k, "just")) --k;
    const bool was = t.word_in(k, {"was", "were", "is", "s"});
    if (was && k >= 2) {
      std::size_t s = k - 1;
      if (apostrophe(t, s)) --s;
      if (s > 0 && (t.word_in(s - 1, {"like", "if", "though"}))) return Span{i, i + 1};
    }
    // "yesterday's news".
    if (t.word(i, "yesterday") && apostrophe(t, i + 1) && t.word(i + 2, "s") && t.word(i + 3, "news") &&
        t.word_in(i - 1, {"is", "s", "was", "are", "were", "be", "been"})) {
      return Span{i, i + 4};
    }
  }
  if (t.word(i, "at") && t.word(i + 1, "the") && t.word(i + 2, "end") && t.word(i + 3, "of") && t.word(i + 4, "the") &&
      t.word(i + 5, "day") && (i == 0 || clause_break(t, i - 1))) {
    std::size_t after = i + 6;
    if (t.ch(after, ",")) ++after;
    const Clause c = clause_around(t, after < t.size() ? after : i);
    const auto f = finite_verb(t, after, c.to);
    if (f && f->form == VerbForm::kPresent) return Span{i, i + 6};
  }
  return std::nullopt;
}

}  // namespace vantorel::temporal::nl::no_time
