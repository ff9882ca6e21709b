#pragma once
// Whether an expression the grammar read is only a fragment of what was
// written. "3:20 in afternoon" read as "afternoon", "3 fridays from now" as
// "from now", "31/Oct/1974" as "Oct": each would answer a confident wrong
// date, where no answer lets the user say it another way. The parser offers
// no such entity to the resolver.

#include <cstddef>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl {

// What a token is to the rule: each grammar classifies its own words.
enum class WordClass : std::uint8_t {
  kOther,
  kJoining,     // joins parts of a phrase: "in", "the", "to", "for", "but", "-", ",", a glued "/"
  kBinding,     // joins, and ties what stands across it into one name: "of" ("the night of power")
  kNumber,      // digits, number words, ordinals, "half"; Chinese numerals before a unit
  kWeakNumber,  // a Chinese numeral that may start an ordinary word (一起)
  kUnit,        // days, hours, h: counts on the left only after a number or time word
  kBoundUnit,   // 天, 号, 年, 点, 个 ...: written without spaces, one before an entity is part of its phrase
  kTimeWord,    // months, weekdays, parts of the day, am / pm, next, ago ..., and words that change
                // what a time beside them means: a zone, an era, "ish", "closest", "anytime", "end of",
                // a holiday's name
  kName,        // a word of a holiday's name the parser knows but does not compute (diwali, 斋月), of a
                // run of capitalised words ending in Day, Eve or Festival that it does not know
                // ("Frobnitz Day"), or of a Chinese name ending in 节 or 期 (开斋节, 大斋期): beside an
                // entity, across "of" or inside it, the phrase names that day
  kNegation,    // says the time after it is not meant: "not", "except", "any day but", 除了; a
                // phrase that is the time's opposite names no time ("not friday")
  kChoice,      // offers another time: "or", 或者, 还是; two times offered so are no one time
                // ("friday or saturday"), the parser offers neither
};

using WordClassifier = WordClass (*)(const sentence::Tokens& tokens, std::size_t i);

// Tokens [first, end) hold an entity. It is a fragment when, across at most
// two joining words on either side, a number or time word stands next to
// it; or a unit that counts something: on the left a bound unit, or a unit
// a number or time word counts ("2 weeks and 3 days ago", "3 business days
// from now", but not "how many days until christmas" or "opening hours
// tomorrow"); on the right a unit of the number the entity ends with ("in
// 3/4 h"); or a name (kName) stands against it, across "of" or inside it.
// Any other word beside it, a verb, a noun, a person's name, is the
// sentence's: "dinner friday" is friday. A token counts whether or not
// another entity took it: two readings that the grammar did not join are no
// more an answer than one. A negation before it, across joining words,
// leaves no time either ("not on friday", "except for friday").
bool is_fragment(const sentence::Tokens& tokens, std::size_t first, std::size_t end, WordClassifier classify);

}  // namespace vantorel::temporal::nl
