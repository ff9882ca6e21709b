#pragma once
// What is no time: the English words and phrases that look like a time and
// are not one, each judged on its own words. A veto here takes a span (a
// token, or tokens [from, to)) and answers whether that span is set aside;
// it never judges the rest of the text, so a time said elsewhere in it is
// still read.
//
// Held here:
//   a clause that tells of the past   english_tells_past
//   a number a label names            label_number ("room 1204", "gate 12")
//   what a thing is for               purpose_end ("review for q1", "a table for 4 at 7:30")
//   a name glued to a year            glued_to_a_year ("summer2024")
//   "nye" inside a run of names       nye_named ("Bill Nye")
//   a day or a part of one of any one said_of_any ("on a saturday night")
// Held beside the rules they guard:
//   a fragment of a longer phrase     fragment.h (is_fragment)
//   day and month names used as words english_day_words.cc (shows_a_date, used_as_a_word)
//   dictionary words across a clock   chinese_words.cc

#include <cstddef>
#include <optional>

#include "temporal/nl/tokens.h"

namespace vantorel::temporal::nl {

// Whether one English clause, tokens [from, to), tells of the past: a past
// form of be, have or a day's common act ("breakfast was at 8", "had a crap
// nite", "we left at 5"), and nothing in it arranges or means what is to
// come ("got moved to 4", "was going to call at 3"). A time it names with no
// day of its own is then no coming time.
bool english_tells_past(const Tokens& tokens, std::size_t from, std::size_t to);

// Whether the number at token i is one a label before it names ("room
// 1204", "flight 2045", "gate 12"): a room, a flight, a bus, no year, day or
// hour.
bool label_number(const Tokens& t, std::size_t i);

// The end of what a thing is said to be for, starting at token i just after
// "for": a period ("budget review for q1", "plan for h2", "targets for
// 2027") or the people a table or a booking is for ("for 4 at 7:30"); no
// time of it where the sentence names another.
std::optional<std::size_t> purpose_end(const Tokens& t, std::size_t i);

// Whether the word at token i is a month's, a season's or a day's name
// written against four figures ("summer2024", "march1999"): a name or a
// password, no date.
bool glued_to_a_year(const Tokens& t, std::size_t i);

// Whether "nye" at token i stands in a run of capitalised names ("Nye
// County", "Bill Nye") rather than for New Year's Eve.
bool nye_named(const Tokens& t, std::size_t i);

// Whether the weekday or part of the day at token i is said of any one
// ("on a Saturday night", "any given Sunday", "call it a night").
bool said_of_any(const Tokens& t, std::size_t i);

}  // namespace vantorel::temporal::nl
