#include "base/json_size.h"

#include <memory>

namespace vantorel::base {

namespace {

// The serializer's output, counted and dropped.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count_; }
  void write_characters(const char*, std::size_t length) override { count_ += length; }
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

}  // namespace

std::size_t dump_size(const Json& value) {
  auto counter = std::make_shared<CountingOutput>();
  nlohmann::detail::serializer<Json> writer(counter, ' ', Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
  return counter->count();
}

std::string dump_consuming(Json value) {
  std::string out;
  out.reserve(dump_size(value));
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
