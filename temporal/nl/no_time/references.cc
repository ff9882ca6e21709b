// Numbers in a reference or an identifier, no time: a book's chapter and
// verse ("Revelation 14:11", "1 Corinthians 13:4"), an advisory's or a
// ticket's id ("FreeBSD-SA-02:36.nfs", "RHSA-2002:123"), a sum written as
// a formula ("(3868-1-2)/(4878-1)"), a fraction ("only 1/3 the
// opportunity", "one 1/5 of those people"), versions of a product joined by
// a slash ("Solaris 7/8") and "may" the modal after a count ("10, 11 and 12
// may hit the market").

#include <string_view>

#include "temporal/nl/english/words.h"
#include "temporal/nl/no_time/families.h"
#include "temporal/nl/no_time/no_time.h"
#include "temporal/nl/no_time/sentence_words.h"
#include "temporal/nl/rules.h"
#include "temporal/nl/sentence/english_words.h"
#include "temporal/nl/sentence/tense.h"

namespace vantorel::temporal::nl::no_time {

using english::english_word_class;
using english::kCountWords;
using english::kMonths;
using english::kWeekdays;
using english::lookup;
using lexicon::EnglishTag;
using sentence::english_tags;
using sentence::TokenKind;

namespace {

bool figures(const Tokens& t, std::size_t k) { return k < t.size() && t[k].kind == TokenKind::kDigits; }

bool word_token(const Tokens& t, std::size_t k) { return k < t.size() && t[k].kind == TokenKind::kWord; }

// Figures, a colon and figures written together ("14:11"): the end.
std::optional<std::size_t> colon_pair(const Tokens& t, std::size_t i) {
  if (!figures(t, i) || !t.ch(i + 1, ":") || !t.joined(i + 1) || !t.joined(i + 2) || !figures(t, i + 2)) {
    return std::nullopt;
  }
  return i + 3;
}

// Words a day or a date follows, which keep what follows them a date.
bool date_said_by(const Tokens& t, std::size_t k) {
  return t.word_in(
      k, {"on",    "due", "dated",  "date",  "from",    "since", "until", "till",    "til",      "by",     "before",
          "after", "at",  "around", "about", "expires", "exp",   "thru",  "through", "starting", "ending", "ends",
          "for",   "to",  "and",    "or",    "is",      "s",     "every", "each",    "next",     "this",   "last"});
}

// A word a time of day says with its clock ("3:30 pm", "3:30-4").
bool clock_sign(const Tokens& t, std::size_t k) {
  return t.word_in(k, {"am", "pm", "a", "p", "h", "hrs", "utc", "gmt", "oclock"}) ||
         english_word_class(t, k) == WordClass::kTimeWord;
}

// A name of something a clock is not said after: capitalised, no day's,
// month's, event's or time's word, nor a verb a person is called or met
// with ("Call 3:30").
bool reference_name(const Tokens& t, std::size_t k) {
  if (!word_token(t, k) || !t[k].capital || t[k].capitals || title_case(t, k) || t[k].plain ||
      lookup(kWeekdays, t, k) || lookup(kMonths, t, k) || event_noun(t, k) ||
      english_word_class(t, k) != WordClass::kOther) {
    return false;
  }
  const auto tags = english_tags(t, k);
  if (tags.is(EnglishTag::kMostlyVerb) || tags.is(EnglishTag::kPast) || tags.is(EnglishTag::kGerund)) return false;
  if (sentence::closed_class(t[k].text) != sentence::Closed::kNone) return false;
  return true;
}

}  // namespace

// A book's chapter and verse: a name written with a capital, a number
// before it where books are counted ("1 Corinthians"), then chapter:verse
// with nothing of a clock after it ("Revelation 14:11 says", "John 3:16",
// "see Psalm 119:105"). Not after a word a person is met or called with
// ("meet John 3:30" is an hour), nor with a day or a clock's sign beside it.
std::optional<Span> chapter_and_verse(const Tokens& t, std::size_t i, const Reference&) {
  auto end = colon_pair(t, i);
  if (!end || i == 0 || t.inside_number(i) || t.joined(i) || !reference_name(t, i - 1) || clock_sign(t, *end) ||
      (t.joined(*end) && !t.ch(*end, "-") && !t.ch(*end, ",") && !t.ch(*end, ";") && !t.ch(*end, ".") &&
       !t.ch(*end, ")"))) {
    return std::nullopt;
  }
  std::size_t b = i - 1;
  if (b > 0 && figures(t, b - 1) && !t.joined(b)) --b;
  if (b > 0 && (t.word_in(b - 1, {"with", "call", "meet", "meeting", "ask", "tell", "text", "ping", "email", "hi",
                                  "for", "hey", "dear", "thanks", "at", "and", "or"}) ||
                lookup(kWeekdays, t, b - 1) || lookup(kMonths, t, b - 1))) {
    return std::nullopt;
  }
  // Where a reference stands: in brackets or quotes, or after a
  // preposition, a conjunction, a determiner or a word of reading ("In
  // Genesis 3:13", "Since Leviticus 19:19", "see Psalm 119:105"); not after
  // another verb ("pick up Sam 3:30"), nor opening a message or a sentence,
  // where a capital is no more than the first letter ("Dentist 3:30",
  // "Pickup 3:30 tmrw").
  if (b == 0 || t.ends_sentence(b - 1) || t.ch(b - 1, ",")) return std::nullopt;
  if (!t.ch(b - 1, "(") && !t.ch(b - 1, "[") && !t.ch(b - 1, "\"") &&
      !t.word_in(b - 1, {"see", "read", "reads", "cf", "quoting", "quotes", "quoted", "cites", "cited", "as", "like",
                         "per"})) {
    const auto closed = word_token(t, b - 1) ? sentence::closed_class(t[b - 1].text) : sentence::Closed::kNone;
    if (closed != sentence::Closed::kPreposition && closed != sentence::Closed::kConjunction &&
        closed != sentence::Closed::kDeterminer) {
      return std::nullopt;
    }
  }
  std::size_t last = *end;
  // A verse range ("3:16-18").
  if (t.ch(last, "-") && t.joined(last) && t.joined(last + 1) && figures(t, last + 1)) last += 2;
  return Span{i, last};
}

// An identifier that holds figures after a code in capitals and a dash,
// written as one word ("FreeBSD-SA-02:36.nfs", "RHSA-2002:123",
// "MS-02-039"): the whole word. A zone's offset ("UTC-05:00") stays.
std::optional<Span> identifier(const Tokens& t, std::size_t i, const Reference&) {
  if (!figures(t, i) || i < 2 || !t.joined(i) || !t.ch(i - 1, "-") || !t.joined(i - 1) || !word_token(t, i - 2) ||
      !t[i - 2].capitals || t.word_in(i - 2, {"utc", "gmt", "z"}) ||
      english_word_class(t, i - 2) != WordClass::kOther) {
    return std::nullopt;
  }
  std::size_t first = i - 2;
  while (first > 0 && t.joined(first) && !t.ch(first - 1, "(") && !t.ch(first - 1, "\"")) --first;
  std::size_t end = i + 1;
  while (end < t.size() && t.joined(end) && !t.ch(end, ",") && !t.ch(end, ")") &&
         !(t.ch(end, ".") && (end + 1 >= t.size() || !t.joined(end + 1)))) {
    ++end;
  }
  return Span{first, end};
}

// A sum written as a formula, figures with operators and brackets written
// together ("(3868-1-2)/(4878-1)", "2*(10-3)"): no date inside it.
std::optional<Span> formula(const Tokens& t, std::size_t i, const Reference&) {
  if (!figures(t, i) || (i > 0 && t.joined(i) && (figures(t, i - 1) || t.ch(i - 1, "-") || t.ch(i - 1, "/")))) {
    return std::nullopt;
  }
  // The run of figures, operators and brackets written together around i.
  auto part = [&](std::size_t k) {
    return figures(t, k) || t.ch(k, "-") || t.ch(k, "+") || t.ch(k, "*") || t.ch(k, "/") || t.ch(k, "(") ||
           t.ch(k, ")") || t.ch(k, "=") || t.ch(k, "^");
  };
  std::size_t first = i;
  while (first > 0 && t.joined(first) && part(first - 1)) --first;
  std::size_t end = i + 1;
  while (end < t.size() && t.joined(end) && part(end)) ++end;
  bool bracket = false, operation = false;
  int numbers = 0;
  for (std::size_t k = first; k < end; ++k) {
    bracket = bracket || t.ch(k, "(") || t.ch(k, ")");
    numbers += figures(t, k) ? 1 : 0;
    // An operator against a bracket: ")/(", "2*(".
    const bool against = (k > first && t.ch(k - 1, ")")) || (k + 1 < end && t.ch(k + 1, "("));
    operation = operation || t.ch(k, "*") || t.ch(k, "+") || t.ch(k, "=") || t.ch(k, "^") ||
                ((t.ch(k, "/") || t.ch(k, "-")) && against);
  }
  if (!bracket || !operation || numbers < 2) return std::nullopt;
  return Span{first, end};
}

// A fraction: a smaller number over a greater one that measures ("only 1/3
// the opportunity", "nearly 1/2 of them", "one 1/5 of those people", "2 1/2
// cups"): after a word of how much or a whole number, or before "of" or a
// measure. After a word a date follows it is one ("on 7/8", "due
// 1/2").
std::optional<Span> fraction(const Tokens& t, std::size_t i, const Reference&) {
  if (!figures(t, i) || t.inside_number(i) || !t.ch(i + 1, "/") || !t.joined(i + 1) || !t.joined(i + 2) ||
      !figures(t, i + 2) || (t.joined(i + 3) && (t.ch(i + 3, "/") || t.ch(i + 3, "-") || t.ch(i + 3, ".")))) {
    return std::nullopt;
  }
  // Figures too long for a number are no fraction here.
  const auto over_read = t.digits(i), under_read = t.digits(i + 2);
  if (!over_read || !under_read) return std::nullopt;
  const int over = over_read->value, under = under_read->value;
  if (over >= under || over == 0) return std::nullopt;
  const std::size_t end = i + 3;
  constexpr int kEighths = 8;
  if (i > 0 && (date_said_by(t, i - 1) || lookup(kWeekdays, t, i - 1))) return std::nullopt;
  // A whole number and a part of one ("one 1/5", "2 1/2"), not an hour
  // before a date ("at three 12/22").
  const bool whole_before = i > 0 &&
                            ((lookup(kCountWords, t, i - 1) && !t.word_in(i - 1, {"a", "an", "few", "several"})) ||
                             (figures(t, i - 1) && !t.joined(i) && !t.inside_number(i - 1))) &&
                            under <= kEighths && !(i > 1 && (date_said_by(t, i - 2) || t.ch(i - 2, "@")));
  const bool how_much =
      whole_before ||
      (i > 0 && t.word_in(i - 1, {"only", "just", "nearly", "almost", "roughly", "approximately", "over", "under",
                                  "exactly", "barely", "than", "some", "another", "half", "least", "most"}));
  const bool measured =
      t.word_in(end, {"of", "times", "inch", "inches", "cup", "cups", "mile", "miles", "pound", "pounds", "tsp", "tbsp",
                      "teaspoon", "tablespoon", "pint", "share", "percent"}) ||
      measure_at(t, end);
  if (whole_before) return Span{i - 1, end};
  if (how_much || measured) return Span{i, end};
  return std::nullopt;
}

// Versions of a product joined by a slash after its name ("Solaris 7/8",
// "Windows 98/2000", "NT 4/5"): a name no dictionary holds or written in
// capitals, none of a date's words before it.
std::optional<Span> versions_by_a_slash(const Tokens& t, std::size_t i, const Reference&) {
  if (!figures(t, i) || t.inside_number(i) || i < 2 || t.joined(i) || !t.ch(i + 1, "/") || !t.joined(i + 1) ||
      !t.joined(i + 2) || !figures(t, i + 2)) {
    return std::nullopt;
  }
  const std::size_t name = i - 1;
  if (!capitalised_inside(t, name) || title_case(t, name) || event_noun(t, name) || lookup(kWeekdays, t, name) ||
      lookup(kMonths, t, name) || english_word_class(t, name) != WordClass::kOther || date_said_by(t, name)) {
    return std::nullopt;
  }
  if (english_tags(t, name).tags != 0 && !t[name].capitals) return std::nullopt;
  std::size_t end = i + 3;
  while (t.ch(end, "/") && t.joined(end) && t.joined(end + 1) && figures(t, end + 1)) end += 2;
  return Span{i, end};
}

// "may" the modal after a count that is its subject ("10, 11 and 12 may hit
// the market", "2 may be late"): before a verb's base form or a word of a
// verb group, with none of a date's words before the count ("on 12 may",
// "the 12 may launch" stay dates).
std::optional<Span> may_the_modal(const Tokens& t, std::size_t i, const Reference&) {
  if (!t.word(i, "may") || i == 0 || !figures(t, i - 1) || t.joined(i) || i + 1 >= t.size()) return std::nullopt;
  const std::size_t next = i + 1;
  const auto tags = english_tags(t, next);
  const bool verb = (tags.is(EnglishTag::kVerb) && !tags.is(EnglishTag::kPlural) &&
                     !tags.is(EnglishTag::kThirdPerson) && lookup(kWeekdays, t, next) == std::nullopt &&
                     english_word_class(t, next) == WordClass::kOther && t[next].kind == TokenKind::kWord) ||
                    t.word_in(next, {"not", "also", "well", "still", "never", "soon", "already", "even", "just"});
  if (!verb) return std::nullopt;
  // The count and the list it ends ("10, 11 and 12").
  std::size_t b = i - 1;
  while (b >= 2 && (t.ch(b - 1, ",") || t.word_in(b - 1, {"and", "or"})) && figures(t, b - 2)) b -= 2;
  if (b > 0 && (date_said_by(t, b - 1) || lookup(kWeekdays, t, b - 1) ||
                t.word_in(b - 1, {"the", "of", "in", "a", "an", "this", "that", "since"}))) {
    return std::nullopt;
  }
  return Span{i, i + 1};
}

}  // namespace vantorel::temporal::nl::no_time
