#include "base/json_member.h"

#include <limits>

namespace vantorel::base {

const Json* any_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* value = any_member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key) {
  const Json* value = any_member(object, key);
  if (value == nullptr) return std::nullopt;
  // The reader keeps "2.0" and "1e3" as floating numbers and integers too
  // large for 64 bits as well, so only the two integer kinds qualify.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::int64_t> signed_member(const Json& object, std::string_view key) {
  const Json* value = any_member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

bool true_member(const Json& object, std::string_view key) {
  const Json* value = any_member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace vantorel::base
