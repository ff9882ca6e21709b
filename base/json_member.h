#pragma once
// Reading one member of a JSON object that may not be there.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantorel::base {

// The member `key` of `object` when `object` is an object and the member is
// a string; nullopt otherwise (absent, null, another type, not an object).
std::optional<std::string> string_member(const Json& object, std::string_view key);

}  // namespace vantorel::base
