#pragma once
// What is no time: the words and phrases that look like a time and are not
// one, each judged on its own words. A veto here takes a span (a
// token, or tokens [from, to)) and answers whether that span is set aside;
// it never judges the rest of the text, so a time said elsewhere in it is
// still read.
//
// Held here, in this room:
//   what is written as something else  set_aside, its families in families.h:
//     numbers                          written_as.cc ("P2P", "20-fold", "50p each", "3.4.11", "24/7", "at 3 places",
//                                        "47k", "for one week", "Après")
//     sums, rough counts, counts in    counts.cc ("Three Hundred Million Dollars", "about 15", "of 1024
//       four figures                     pointers")
//     references and identifiers       references.cc ("John 3:16", "FreeBSD-SA-02:36.nfs", "(3868-1-2)/(4878-1)",
//                                        "only 1/3 the", "Solaris 7/8", "12 may hit")
//     recurrences                      recurring.cc ("every month", "held each summer", "every night")
//     today and now of these days      nowadays.cc ("Today, the building looks...", "it is over now")
//     a part of the day said of none   no_day.cc ("think about lunch", "day and night", "in a single day")
//     vague and story spans            spans.cc ("the last few years", "six months later she came",
//                                        "terminate, one year later", "in 50 years we will all", "a whole month")
//     titles, names and idioms         titles.cc ("watching freaky friday", "USA Today", "spring to mind")
//     names a text gives               names.cc ("a pub called the friday club", "the song \"Monday Monday\"",
//                                        那家店叫星期天, 《星期天的故事》)
//     streets named by a day word      streets.cc ("12 may st", "on spring rd")
//     一点 "a bit", Chinese names      chinese.cc (晚一点, 周一鸣, 国庆饭店), from the dictionary's
//       and places                       words and parts of speech (chinese_dictionary.h)
//   what the rules ask of a sentence   sentence_words.h (a clause, its subject, its finite verb)
//   a message's tail after a number    message_tail ("by 6 lol")
//   a weekday after a written date     counted_from.h ("closed Friday 7 May, open again Saturday")
//   a number a label names             label_number ("room 1204", "gate 12")
//   what a thing is for                purpose_end ("review for q1", "a table for 4 at 7:30")
//   a name glued to a year             glued_to_a_year ("summer2024")
//   "nye" inside a run of names        nye_named ("Bill Nye")
//   a day or a part of one of any one  said_of_any ("on a saturday night")
//   a unit of measure after a number   measure_at ("about 5 km", "6 kg")
//   a day said not to suit             refused_day ("friday doesn't work", "can't do tuesday")
// Held beside the rules they guard:
//   a fragment of a longer phrase      fragment.h (is_fragment)
//   day and month names used as words  english/word_names.cc (shows_a_date, fall_meant_as_season)
//   a name near a day word, a title,   english/day_places.h (names_someone, set_aside_titled_days,
//   a rating                             rating_meant)
//   "now" as a word of the talk        english/now.h (now_of_the_talk)
//   dictionary words across a clock    chinese/words.cc
//   a change's old time, a refused     chinese/spans.h
//     Chinese day

#include <cstddef>
#include <optional>
#include <vector>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::no_time {

using sentence::Token;
using sentence::Tokens;

// Sets aside (Token::no_time) what the text writes as something else, each
// family judged on its own span (families.h), so that the grammar reads the
// rest of the text and nothing of the span: in English, a number in a code,
// a price or a version ("P2P", "50p each", "v4.2.1", "the 2.4.19 kernel"), a
// count over a total or "always" ("24/7", "a ratio of 3/4"), a word of
// another language ("Après"), a recurrence ("every month", "held each
// summer"), "today" and "now" said of the present state of things ("Today,
// the building looks like...", "right now only ext2 qualifies"), a vague
// span or one counted from a story's event ("the last few years", "six
// months later she came"), a title or a name ("watching freaky friday", "USA
// Today"), a name the text gives or a title in its marks ("a pub called
// the friday club", "we watched \"Friday Night Lights\""), a street named by
// a day word ("12 may st") and an idiom ("spring to mind"); in Chinese, 一点 "a bit" (晚一点,
// 一点都不贵), a name or a place that starts with a day word (周一鸣,
// 国庆饭店), a name a naming word gives (那家店叫星期天) and a title in its
// marks (《星期天的故事》). Runs once per text, before the grammar.
void set_aside(std::vector<Token>& tokens, bool english, const Reference& ref);

// Whether the word at token k only ends a message and says nothing of
// what it tells: a laugh, a "please", an "ok", a "though", an address
// ("lol", "haha", "pls", "ok", "tho", "guys"). A number before one still
// ends its clause ("i can be there by 6 lol").
bool message_tail(const Tokens& t, std::size_t k);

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

// Whether the word at token k is a unit of measure or money that a number
// before it counts ("about 5 km away", "around 20 dollars"): a quantity,
// no hour.
bool measure_at(const Tokens& t, std::size_t k);

// Whether the weekday at token i is said not to suit ("friday doesn't work
// for me", "tuesday is bad", "monday's out", "can't do saturday"): a day
// turned down is no time meant, though another day the text offers is.
bool refused_day(const Tokens& t, std::size_t i);

// Whether the weekday or part of the day at token i is said of any one
// ("on a Saturday night", "any given Sunday", "call it a night").
bool said_of_any(const Tokens& t, std::size_t i);

}  // namespace vantorel::temporal::nl::no_time
