// Days counted from another day: "the day before new year's eve", "the day
// after christmas", "the day after the 20th". The counts in figures or words
// ("two days after christmas", "3 weeks before may 5", "a week from
// friday") are durations from an anchor (durations.cc); this reads
// the one a count leaves unsaid.

#include "temporal/nl/english/reader.h"

#include "temporal/nl/rules.h"

namespace vantorel::temporal::nl::english {

using sentence::Read;

Maybe<date::local_days> English::day_from_day(std::size_t i) const {
  const std::size_t k = skip_the(i);
  if (k == i || !w(k, "day") || !(w(k + 1, "before") || w(k + 1, "after")) || anchor_depth_ >= 2) {
    return std::nullopt;
  }
  const int sign = w(k + 1, "before") ? -1 : 1;
  ++anchor_depth_;
  auto anchor = bare_day(k + 2);
  --anchor_depth_;
  if (!anchor) return std::nullopt;
  return Read<date::local_days>{anchor->end, anchor->value + date::days(sign)};
}

}  // namespace vantorel::temporal::nl::english
