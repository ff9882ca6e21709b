#pragma once
// Which of the phrases some regions' English says are read where. The
// forms that count a week or a fortnight on from a day ("monday week",
// "saturday week", "a week on tuesday", "a week today", "tomorrow week",
// "tomorrow fortnight") and "arvo" (the afternoon: "this arvo", "sat
// arvo") have no other reading, so they are read wherever the text is
// said. A clock written with a dot and no am or pm ("at 7.30", "the 6.20
// tonight") is read only where the custom writes the clock so: in the
// United States and the other regions whose custom writes a date month
// first, "7.30" is a price, a score or a version.

#include "temporal/nl/place/region.h"

namespace vantorel::temporal::nl::place {

// Whether the region writes a clock as "7.30": the regions whose custom
// writes a date day first (CLDR, region.h), the British custom.
inline bool writes_dotted_clock(const Region& region) {
  return region.known() && numeric_date_order(region) == DateOrder::kDayFirst;
}

}  // namespace vantorel::temporal::nl::place
