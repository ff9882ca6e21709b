// What this room asks of a sentence; see sentence_words.h.

#include "temporal/nl/no_time/sentence_words.h"

#include <string_view>

#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/english_words.h"
#include "temporal/nl/sentence/tense.h"

namespace vantorel::temporal::nl::no_time {

using english::english_part_said;
using english::kUnits;
using english::lookup;
using sentence::TokenKind;

namespace {

// A word a verb in -s cannot follow as its subject: an article, a number,
// a preposition, a pronoun of the first or second person ("the places", "3
// days", "we runs").
bool no_subject_before(const Tokens& t, std::size_t k) {
  if (t[k].kind == TokenKind::kDigits) return !t.joined(k) || k == 0 || t[k - 1].kind != TokenKind::kWord;
  return t.word_in(k, {"the",   "a",     "an",   "my",   "your", "our",     "their", "his",   "her",  "its",  "this",
                       "these", "those", "some", "many", "few",  "all",     "of",    "in",    "on",   "at",   "for",
                       "to",    "with",  "by",   "from", "i",    "we",      "you",   "they",  "and",  "or",   "no",
                       "two",   "three", "four", "five", "six",  "several", "per",   "every", "each", "about"});
}

}  // namespace

bool adverb(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  if (t.word_in(
          k, {"just",    "only",   "still", "also", "now",    "even",   "already", "often",  "always", "never",
              "usually", "really", "all",   "both", "mostly", "barely", "hardly",  "rarely", "seldom", "sometimes"})) {
    return true;
  }
  return t[k].text.size() > 4 && t[k].text.ends_with("ly");
}

bool apostrophe(const Tokens& t, std::size_t k) { return t.ch(k, "'") || t.ch(k, "’"); }

bool clause_break(const Tokens& t, std::size_t k) {
  if (k >= t.size()) return true;
  if (t.ends_sentence(k)) return true;
  for (std::string_view mark : {",", ";", ":", "(", ")", "—", "–"}) {
    if (t.ch(k, mark)) return true;
  }
  // "so" opens a clause ("so we left"), not where it says how much ("so
  // full").
  if (t.word(k, "so")) {
    return person(t, k + 1) || speaker_or_listener(t, k + 1) ||
           t.word_in(k + 1, {"it", "this", "that", "there", "the", "he", "she", "they"}) || t.ch(k + 1, ",");
  }
  return t.word_in(k, {"and", "but", "because", "cause", "while", "whereas", "when", "if", "than", "though", "although",
                       "yet", "which", "who", "that"});
}

Clause clause_around(const Tokens& t, std::size_t k) {
  Clause c{k, k};
  while (c.from > 0 && !clause_break(t, c.from - 1)) --c.from;
  while (c.to < t.size() && !clause_break(t, c.to)) ++c.to;
  return c;
}

bool speaker_or_listener(const Tokens& t, std::size_t k) {
  if (t.word_in(k, {"i", "we", "you", "me", "us", "my", "our", "your", "ya", "u", "im", "ive", "ill", "lets"})) {
    return true;
  }
  // "let's".
  return t.word(k, "let") && apostrophe(t, k + 1) && t.word(k + 2, "s");
}

bool person(const Tokens& t, std::size_t k) { return t.word_in(k, {"i", "we", "you", "he", "she", "they", "u", "im"}); }

VerbForm verb_form(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return VerbForm::kNone;
  // "it's", "we're", "i'm", "they've", "we'll", "i'd".
  if (k >= 2 && apostrophe(t, k - 1) && t.joined(k) && t[k - 2].kind == TokenKind::kWord) {
    const bool acting = k + 1 < t.size() && t[k + 1].kind == TokenKind::kWord && t[k + 1].text.size() > 4 &&
                        t[k + 1].text.ends_with("ing");
    if (t.word_in(k, {"re", "m"}) && acting) return VerbForm::kActing;
    if (t.word_in(k, {"re", "m", "ve"})) return VerbForm::kPresent;
    if (t.word(k, "ll") || t.word(k, "d")) return VerbForm::kModal;
    // "'s" after a pronoun or "there", "here", "that", "what" is "is" or
    // "has"; after a noun it may be a possessive.
    if (t.word(k, "s")) {
      return t.word_in(k - 2, {"it", "he", "she", "that", "there", "here", "what", "who", "where", "this", "everything",
                               "nothing", "something", "everyone", "life"})
                 ? VerbForm::kPresent
                 : VerbForm::kNone;
    }
    return VerbForm::kNone;
  }
  if (t.word_in(
          k, {"is", "are", "am", "im", "isn", "aren", "has", "have", "does", "do", "doesn", "don", "seems", "seem"})) {
    // "is touching", "are going to", "is about to".
    if (t.word_in(k, {"is", "are", "am"}) &&
        ((t.word(k + 1, "going") && t.word(k + 2, "to")) || (t.word(k + 1, "about") && t.word(k + 2, "to")))) {
      return VerbForm::kModal;
    }
    if (t.word_in(k, {"is", "are", "am"}) && k + 1 < t.size() && t[k + 1].kind == TokenKind::kWord &&
        t[k + 1].text.size() > 4 && t[k + 1].text.ends_with("ing")) {
      return VerbForm::kActing;
    }
    return VerbForm::kPresent;
  }
  if (t.word_in(k, {"will",  "would", "can",    "could", "should", "must", "shall", "may",  "might", "gonna",
                    "wanna", "gotta", "cannot", "cant",  "wont",   "won",  "needs", "need", "want",  "wants"})) {
    return VerbForm::kModal;
  }
  // A past form, as the sentence room's word table tells it.
  if (sentence::word_tense(t, k) == sentence::Tense::kPast) return VerbForm::kPast;
  // A verb's third person after its subject ("the building looks", "only
  // ext2 qualifies", "it just reaches"), as the word table tells it; not a
  // plural after an article or a number.
  // ("prices are high": a plural before its own verb.)
  if (sentence::english_tags(t, k).is(lexicon::EnglishTag::kThirdPerson) && k > 0 &&
      !t.word_in(k + 1,
                 {"are", "were", "have", "do", "don", "can", "will", "would", "should", "may", "might", "must"})) {
    std::size_t s = k - 1;
    while (s > 0 && adverb(t, s)) --s;
    if (t[s].kind == TokenKind::kChar || no_subject_before(t, s) || apostrophe(t, s)) return VerbForm::kNone;
    return VerbForm::kPresent;
  }
  // A verb's base after a plural pronoun or the speaker ("I use
  // fetchmail", "they live"): the pronoun makes it the verb.
  if (k > 0 && t.word_in(k - 1, {"i", "we", "you", "they"}) &&
      sentence::english_tags(t, k).is(lexicon::EnglishTag::kVerb) &&
      sentence::closed_class(t[k].text) == sentence::Closed::kNone) {
    return VerbForm::kPresent;
  }
  // A verb's base after a plural subject ("prices rise", "Latin Americans
  // live"): a plural of the word table, or a name in -s it does not hold.
  if (const auto w = sentence::english_tags(t, k);
      k > 0 && w.is(lexicon::EnglishTag::kVerb) &&
      (w.is(lexicon::EnglishTag::kMostlyVerb) || !w.is(lexicon::EnglishTag::kNoun))) {
    const auto before = sentence::english_tags(t, k - 1);
    const bool plural_name = before.tags == 0 && t[k - 1].capital && t[k - 1].text.size() > 3 &&
                             t[k - 1].text.ends_with("s") && !t[k - 1].text.ends_with("ss");
    if (before.is(lexicon::EnglishTag::kPlural) || plural_name) return VerbForm::kPresent;
    // After two things joined ("only ext2 and ext3 qualify"), none of the
    // words after "and" one of the table's closed ones ("information and
    // to download", "cut and paste this link").
    for (std::size_t b = k - 1; b > 0 && b + 4 > k && t[b].kind != TokenKind::kChar &&
                                sentence::closed_class(t[b].text) == sentence::Closed::kNone;
         --b) {
      if (t.word(b - 1, "and") && b - 1 > 0 && t[b - 2].kind != TokenKind::kChar && !no_subject_before(t, b - 2)) {
        return VerbForm::kPresent;
      }
    }
  }
  return VerbForm::kNone;
}

std::optional<Finite> finite_verb(const Tokens& t, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to && k < t.size(); ++k) {
    if (const VerbForm f = verb_form(t, k); f != VerbForm::kNone) return Finite{k, f};
  }
  return std::nullopt;
}

bool names_a_time(const Tokens& t, std::size_t from, std::size_t to, std::size_t skip, std::size_t skip_end,
                  const Reference& ref) {
  for (std::size_t k = from; k < to; ++k) {
    if ((k < skip || k >= skip_end) && english::longest_english(t, k, ref)) return true;
  }
  return false;
}

bool event_noun(const Tokens& t, std::size_t k) {
  return lookup(kUnits, t, k).has_value() || english_part_said(t, k, k + 1).has_value() ||
         t.word_in(
             k, {"meeting",  "call",     "class",     "session",  "game",     "match",    "show",        "episode",
                 "lecture",  "lesson",   "talk",      "event",    "agenda",   "deadline", "appointment", "interview",
                 "lunch",    "dinner",   "breakfast", "brunch",   "party",    "date",     "workout",     "practice",
                 "service",  "schedule", "news",      "paper",    "edition",  "post",     "update",      "forecast",
                 "weather",  "menu",     "special",   "specials", "deal",     "deals",    "puzzle",      "quiz",
                 "task",     "tasks",    "list",      "race",     "flight",   "trip",     "visit",       "delivery",
                 "order",    "shift",    "standup",   "sync",     "webinar",  "seminar",  "workshop",    "conference",
                 "hearing",  "exam",     "test",      "homework", "reading",  "mass",     "sermon",      "run",
                 "ride",     "walk",     "topic",     "word",     "question", "plan",     "review",      "report",
                 "briefing", "tour",     "concert",   "dance",    "drinks",   "movie"});
}

bool adjective(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord) return false;
  const std::string_view w = t[k].text;
  if (w.size() < 4) return false;
  for (std::string_view ending : {"y", "ful", "ous", "ive", "able", "ible", "al", "ic", "less", "ish", "ent", "ant"}) {
    if (w.ends_with(ending)) return !w.ends_with("ly") && !w.ends_with("day");
  }
  return false;
}

bool capitalised_inside(const Tokens& t, std::size_t k) {
  if (k >= t.size() || t[k].kind != TokenKind::kWord || !t[k].capital || k == 0) return false;
  std::size_t b = k - 1;
  while (b > 0 && (t.ch(b, "\"") || t.ch(b, "'") || t.ch(b, "“") || t.ch(b, "‘"))) --b;
  return !t.ends_sentence(b) && !t.ch(b, ":") && !t.ch(b, "-") && !t.ch(b, "(");
}

}  // namespace vantorel::temporal::nl::no_time
