#pragma once
// A resolution as the tests and their fixtures write it: "unmatched", a
// date, or a date and a 24-hour time.

#include <string>

#include "temporal/resolution.h"

namespace vantorel::temporal::tests {

inline std::string answer(const TemporalResolution& r) {
  if (!r.matched) return "unmatched";
  std::string out = r.target_date.value_or("-");
  if (r.target_time) out += " " + *r.target_time;
  return out;
}

}  // namespace vantorel::temporal::tests
