#pragma once
// Times the text counts from something it says, not from today: a weekday
// named after a date written in full ("shop closed Friday 7 May, open again
// Saturday at 10" is 8 May).

#include <cstddef>
#include <vector>

#include "temporal/nl/sentence/tokens.h"
#include "temporal/nl/values.h"

namespace vantorel::temporal::nl::no_time {

using sentence::Tokens;

// A time the parser read: its tokens and what it names.
struct ReadTime {
  std::size_t first = 0;
  std::size_t end = 0;
  Moment* moment = nullptr;
  // Turned back to its last one by a clause about the past: not counted
  // from anything else.
  bool back = false;
};

// Moves each weekday named without its week ("Saturday", "on sat at 10",
// "from saturday", "until friday"; not "next saturday", "saturday week")
// that follows, in the text, a date written with its day and month that
// lies after today, to the first such weekday after that date, with its
// clock: the same weekday as the date's is the one a week on ("closed
// Friday 7 May, back Friday" is 14 May), as a writer who means the date's
// own day says its clock alone or "that day". A weekday in a later sentence
// counts from the date while that sentence goes on with what the date's
// told; one whose subject is something else is the coming one. `reads` are
// in the order of the text, before any is turned back; a date in the past
// counts nothing. English only. Returns the positions in `reads` of the
// weekdays it counted.
std::vector<std::size_t> count_from_written_dates(const Tokens& t, const std::vector<ReadTime>& reads,
                                                  const Reference& ref);

// Whether `r`, a date written with its day, month and weekday and read as
// the coming one, is that one whatever the tense of its clause: the weekday
// falls on it and cannot fall on the last one, a year before ("shop closed
// friday 30 april, open again saturday" said in April 2027: 30 April 2027
// is a Friday, 30 April 2026 a Thursday). English only.
bool weekday_says_the_coming_date(const Tokens& t, const ReadTime& r, const Reference& ref);

// The same for one weekday read at tokens [first, end) as `m`, after a day
// `from` ("7 may until saturday" ends on 8 May): whether it names a weekday
// alone, moved then to the first one after `from` when `from` lies after
// today.
bool count_weekday_from(const Tokens& t, std::size_t first, std::size_t end, date::local_days from, Moment& m,
                        const Reference& ref);

}  // namespace vantorel::temporal::nl::no_time
