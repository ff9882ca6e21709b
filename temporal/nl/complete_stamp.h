#pragma once
// A date and a clock written out in full, as a machine, a listing or a
// dateline writes them ("4096 Sep 29 10:49 archives", "Friday, 16 August,
// 2002, 11:42 GMT 12:42 UK", "26 Sep 2002 17:14:59 -0000 1.76"): the
// numbers beside such a stamp are other fields of its line (a size, a
// version, the same moment in another zone), no part of a time it left
// unread.

#include <cstddef>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl {

// Whether the moment read at tokens [first, end) is a complete stamp: a
// clock in figures on a day written with its month's name or its year,
// with no year in figures after it that it did not take.
bool complete_stamp(const sentence::Tokens& tokens, std::size_t first, std::size_t end, const Moment& m);

}  // namespace vantorel::temporal::nl
