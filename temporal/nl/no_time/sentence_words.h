#pragma once
// What this room's English rules ask of a sentence: the clause a word
// stands in, its subject's person and its finite verb's form. A word's
// tense and whether it is a verb's third person are the sentence room's
// (sentence/tense.h: its word table from WordNet); here only the forms of
// be, have and do and the modals are told apart, as these rules need.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::no_time {

using sentence::Tokens;

// Whether token k is an apostrophe, straight or curly ("it's", "today’s").
bool apostrophe(const Tokens& t, std::size_t k);

// The clause around token k: from just after the mark or the joining word
// before it to the one after it (a sentence's end, a comma, a semicolon, a
// colon; and, but, because, so, while, whereas, when, if, than).
struct Clause {
  std::size_t from = 0;
  std::size_t to = 0;
};
Clause clause_around(const Tokens& t, std::size_t k);
// Whether token k ends a clause (clause_around's marks and words).
bool clause_break(const Tokens& t, std::size_t k);

// Whether the word at k says how or how much, as between a subject and its
// verb ("just", "also", "increasingly").
bool adverb(const Tokens& t, std::size_t k);

// Whether the word at k is a pronoun of the speaker or of the one spoken to
// (i, we, you, me, us, my, our, your, let's): a clause with one speaks of
// them, not of how things are.
bool speaker_or_listener(const Tokens& t, std::size_t k);
// A personal pronoun that can be someone's subject (i, we, you, he, she,
// they).
bool person(const Tokens& t, std::size_t k);

// What a finite verb says of its clause.
enum class VerbForm : std::uint8_t {
  kNone,
  kPresent,  // is, are, has, does, "looks", "qualifies": how things are, or what is done habitually
  kPast,     // was, had, "went", "delayed"
  kModal,    // will, can, should, gonna, "going to": what is to come or is wished
  kActing,   // an -ing form after be: what is under way ("is touching")
};
// The form of the finite verb at k, if it is one: a form of be, have or do,
// a modal, a past form, or a verb in -s after its subject. Not a plural
// noun ("3 places", "the kids"), nor a possessive.
VerbForm verb_form(const Tokens& t, std::size_t k);
// The first finite verb of tokens [from, to) and its form, skipping what
// comes before it.
struct Finite {
  std::size_t at = 0;
  VerbForm form = VerbForm::kNone;
};
std::optional<Finite> finite_verb(const Tokens& t, std::size_t from, std::size_t to);

// Whether the word at k names what is held or done on a day: an event, a
// meal, a task, a unit of time ("meeting", "lunch", "deadline", "news"),
// as the nouns of events and acts are told from those of things and states.
bool event_noun(const Tokens& t, std::size_t k);

// Whether tokens [from, to) name a time of their own beside [skip,
// skip_end) (a plan: "today's meeting is at 3").
bool names_a_time(const Tokens& t, std::size_t from, std::size_t to, std::size_t skip, std::size_t skip_end,
                  const Reference& ref);

// Whether the word at k describes a thing: an adjective by its ending
// ("freaky", "careful", "famous", "active") or a number word before a
// noun ("one crazy summer").
bool adjective(const Tokens& t, std::size_t k);

// Whether the word at k is written as a name: capitalised (or in capitals)
// away from its sentence's start.
bool capitalised_inside(const Tokens& t, std::size_t k);

}  // namespace vantorel::temporal::nl::no_time
