#include "agent/canonical_json.h"

namespace vantorel::agent {

base::Json normalize_json_value(const base::Json& value) {
  if (value.is_array()) {
    base::Json out = base::Json::array();
    for (const auto& element : value) out.push_back(normalize_json_value(element));
    return out;
  }
  if (value.is_object()) {
    // Json objects keep their keys in ascending byte order, so inserting
    // the members rebuilds that order whatever the source order was.
    base::Json out = base::Json::object();
    for (const auto& [key, member] : value.items()) out[key] = normalize_json_value(member);
    return out;
  }
  return value;
}

}  // namespace vantorel::agent
