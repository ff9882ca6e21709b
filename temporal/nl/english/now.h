#pragma once
// "now" said as a word of the talk rather than as the moment of an act.

#include <cstddef>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::english {

using sentence::Tokens;

// Whether "now" at token i (alone or after "right") says how things stand
// rather than when something is done: "now that ...", "by now", "for now",
// "until now", "even now", "from now on", "every now and then"; "now" inside
// a clause that goes on after it ("i now believe", "it is now raised"); and
// a clause-final "now" or an opening "right now" of a clause that tells a
// state ("it's done now", "right now i'm swamped"). "now" as the moment of
// an act ("call me now", "leaving now", "can you come now?", "i'm free
// now") and "now" as the subject ("now works", "now or later") are times.
bool now_of_the_talk(const Tokens& t, std::size_t i);

}  // namespace vantorel::temporal::nl::english
