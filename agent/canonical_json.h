#pragma once
// The canonical copy of a JSON value, by which tool calls are compared: two
// inputs that differ only in member order have equal copies.

#include "base/json.h"

namespace vantorel::agent {

// Scalars copied as they are (a number keeps its integer or float kind);
// arrays element by element in order; objects rebuilt with their members in
// ascending byte order of the keys, each value normalised.
base::Json normalize_json_value(const base::Json& value);

}  // namespace vantorel::agent
