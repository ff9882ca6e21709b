#include "base/json_size.h"

namespace vantorel::base {

std::string dump_consuming(Json value) {
  std::string out;
  out.reserve(dumped_size(value));
  if (!value.is_object() || value.empty()) {
    append_dump(out, value);
    return out;
  }
  // As dump writes an object: its members in key order, "key":value
  // joined by commas.
  out += '{';
  bool first = true;
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (!first) out += ',';
    first = false;
    append_dumped_string(out, member.key());
    out += ':';
    Json& item = member.value();
    if (!item.is_array() || item.empty()) {
      append_dump(out, item);
      item = nullptr;
      continue;
    }
    out += '[';
    for (std::size_t i = 0; i < item.size(); ++i) {
      if (i > 0) out += ',';
      append_dump(out, item[i]);
      item[i] = nullptr;
    }
    out += ']';
    item = nullptr;
  }
  out += '}';
  return out;
}

}  // namespace vantorel::base
