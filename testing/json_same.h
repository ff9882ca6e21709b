#pragma once
// Equality of two JSON values that also tells the kinds of number apart
// (unsigned, signed, float) and the sign of a zero, which == does not: two
// readers of one text must agree on both.

#include <cmath>
#include <cstddef>

#include "base/json.h"

namespace vantorel::testing {

inline bool same_json(const base::Json& a, const base::Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other) {
      if (it.key() != other.key() || !same_json(it.value(), other.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  return a == b;
}

}  // namespace vantorel::testing
