#pragma once
// What an English word of a sentence is about, as WordNet's lexicographer
// files tell it (lexicon/english.h): whether a verb tells a state (being,
// having, knowing, wanting, seeing) or an act done at a moment (going,
// calling, sending, starting), and whether a noun names what is held or
// had on a day (an event, a meal, a time, the weather, an act, what is
// said) or what is of an age (people, groups, things, knowledge, states).
// Rules that ask whether "now" or "today" names a moment read it here,
// never from a list of their own.

#include <cstddef>

#include "temporal/nl/sentence/tokens.h"

namespace vantorel::temporal::nl::sentence {

// Whether the word at k is a form of be or have, or of a verb whose most
// used sense is a state, a possession, a thought, a feeling or a
// perception ("need", "know", "owns", "seems", "love"); not "having",
// which is done ("having lunch").
bool verb_of_state(const Tokens& t, std::size_t k);

// Whether the word at k is a form of a verb whose most used sense is an
// act done at a moment: a motion, a contact, a telling, a contest, a
// change, a making, a care of the body ("leave", "send", "call", "start").
bool verb_of_an_act(const Tokens& t, std::size_t k);

// Whether the noun at k names what is held or had on a day, by its most
// used sense: an event, a time, a food or a phenomenon ("lunch",
// "weather"), a gathering that is held ("meeting"), or an act or what is
// said that names no people, group or knowledge besides ("game", "news";
// not "technology", "music"), a material or a thing that is also what is
// printed or held ("paper", "match"), one plan that is also written out
// ("agenda"), one price ("price"; prices are an age's). False for a person
// and a word that is no noun.
bool noun_of_a_day(const Tokens& t, std::size_t k);

// Whether the noun at k is what is taken part in when one has it: what
// noun_of_a_day names, but of foods only a meal, which is also a gathering
// or a verb of eating ("dinner", "lunch"), not a food had ("bread").
bool noun_taken_part_in(const Tokens& t, std::size_t k);

// Whether what is had in tokens [from, to), right after a form of have
// (its determiners, a noun and the nouns compounded after it: "a meeting",
// "a time machine"), is taken part in (noun_taken_part_in, of the
// compound's last noun).
bool had_taken_part_in(const Tokens& t, std::size_t from, std::size_t to);

// Whether the word at k is a noun only, naming a time or a food by its most
// used sense ("night", "weekend", "lunch"): what a day or a part of one is.
// Not an adjective or an adverb besides ("last", "today", "tomorrow").
bool noun_of_a_time_or_meal(const Tokens& t, std::size_t k);

// Whether the noun at k names a time among its first senses, or a share of
// a whole ("rest", "end", "start", "remainder"): a part of a day said with
// it is that day's ("the rest of the evening").
bool noun_of_a_stretch(const Tokens& t, std::size_t k);

// Whether the word at k is a form of a verb whose most used sense is a
// thought or a feeling ("think", "forget", "worry", "love"): what it is
// about is a topic, not a time it is done at.
bool verb_of_thought(const Tokens& t, std::size_t k);

// Whether the noun at k names people or a group of them ("kids",
// "employers", "society") by its most used sense.
bool noun_of_people(const Tokens& t, std::size_t k);

}  // namespace vantorel::temporal::nl::sentence
