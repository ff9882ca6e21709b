#pragma once
// The closed classes of English grammar, which WordNet does not hold:
// pronouns, determiners, auxiliaries and modals (each with the tense it
// gives its clause), prepositions and the conjunctions that open a clause;
// and the few classes of verbs (by their base form, whatever form a text
// uses) whose sense the tense rules need: the verbs that arrange or mean a
// time, the verbs of saying, and those that tell an intention when said
// with -ing after a past be ("was hoping to").

#include <cstdint>
#include <string_view>

namespace vantorel::temporal::nl::sentence {

enum class Closed : std::uint8_t {
  kNone,
  kSubject,      // i, we, he, it, someone, there
  kObject,       // me, us, him, them
  kDeterminer,   // the, a, my, this, some, every, a number word (two, few)
  kPreposition,  // on, in, at, by, for, to, with, about
  kConjunction,  // and, but, so, because, while, which, who, when, if, then
  kAuxPast,      // was, were, did, had
  kAuxPresent,   // am, is, are, do, does, has, have, can, may, must, should
  kAuxComing,    // will, shall, would, gonna, wanna
  kNot,          // not, never, just, also, still: stand inside a verb group
  kToCome,       // tonight, tomorrow, next, coming: a clause that says it tells of no past
};

// The closed class of a lower-case word; kNone for an open-class word.
Closed closed_class(std::string_view word);

// The verb classes, asked with a verb's base form (lexicon::EnglishWord::lemma).
// A verb that arranges or means a time: the time after it is the one it
// arranged, in any tense ("booked the court for friday", "moved it to 4",
// "was supposed to come at 5").
bool arranges(std::string_view lemma);
// A verb of saying: a day right after it is the day it was said ("officials
// said thursday").
bool says(std::string_view lemma);
// A verb that tells an intention with -ing after a past be ("was hoping to
// call friday", "were planning on monday").
bool intends(std::string_view lemma);

}  // namespace vantorel::temporal::nl::sentence
