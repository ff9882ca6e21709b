/*
 * Words the refusal of an oversized input; comparing size with max is left to callers.
 */
#include "base/input_limits.h"

#include <fmt/format.h>

namespace vantorel::base {

std::string too_large_text(std::string_view what, std::uint64_t size, std::uint64_t max) {
  return fmt::format("{} of {} bytes is larger than the limit of {} bytes", what, size, max);
}

}  // namespace vantorel::base
