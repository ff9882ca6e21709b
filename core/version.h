#pragma once

#include <string_view>

namespace vantorel::core {

// The runtime's version, answered by "version" and logged at start-up.
inline constexpr std::string_view kVersion = "0.2.1";

}  // namespace vantorel::core
