#pragma once
// Where a day word stands as a day, and where a word that looks like one is
// a name, a title or a rating.

#include <cstddef>
#include <vector>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::english {

using sentence::Token;
using sentence::Tokens;

// Whether a word one or two letters from a day word at token i is a
// person's name by where it stands: before a verb of saying, calling or
// coming ("mondal will call at 4pm", "sundar can't make it"), or alone after
// a thanks or a greeting ("thanks sundar"). Elsewhere a slip stays the day
// it misspells ("sundy brunch", "mnday at 3").
bool names_someone(const Tokens& t, std::size_t i);

// Marks plain a weekday that is part of a title or a name the text
// capitalises: between "the" and the name of a paper or a club ("the
// sunday times"), or written capitalised inside a run of capitalised words
// after "the" ("the Monday Club").
void set_aside_titled_days(std::vector<Token>& tokens);

// Whether two numbers joined by a slash at tokens [i, end), `first` over
// `second`, are a rating out of 5 or 10 ("10/10 would go again", "solid
// 4/5"): a word of rating stands beside it; never after a word a date
// follows ("on 5/10", "due 3/5").
bool rating_meant(const Tokens& t, std::size_t i, std::size_t end, int first, int second);

}  // namespace vantorel::temporal::nl::english
