#pragma once
// Times the text counts from something it says, not from today: a weekday
// named after a date written in full ("shop closed Friday 7 May, open again
// Saturday at 10" is 8 May).

#include <cstddef>
#include <vector>

#include "temporal/nl/tokens.h"

namespace vantorel::temporal::nl::no_time {

// A time the parser read: its tokens and what it names.
struct ReadTime {
  std::size_t first = 0;
  std::size_t end = 0;
  Moment* moment = nullptr;
  // Turned back to its last one by a clause about the past: not counted
  // from anything else.
  bool back = false;
};

// Moves each weekday named without its week ("Saturday", "on sat at 10";
// not "next saturday") that follows, in the text, a date written with its
// day and month that lies after today, to the first such weekday after that
// date, with its clock. `reads` are in the order of the text, before any is
// turned back; a date in the past counts nothing. English only.
void count_from_written_dates(const Tokens& t, const std::vector<ReadTime>& reads, const Reference& ref);

}  // namespace vantorel::temporal::nl::no_time
