// The JSON readers: both parse paths agree on what they accept (the strict
// one also refuses repeated keys), and what they accept is written and read
// back to the same value.

#include "base/json.h"
#include "fuzz/check.h"
#include "fuzz/targets.h"

namespace vantorel::fuzz {

void json_strict(std::string_view input) {
  auto strict = base::parse_strict(input);
  auto loose = base::parse(input);
  if (strict) {
    VANTOREL_FUZZ_CHECK(loose.has_value());
    VANTOREL_FUZZ_CHECK(*strict == *loose);
  }
  if (!loose) return;
  auto again = base::parse_strict(base::dump(*loose));
  VANTOREL_FUZZ_CHECK(again.has_value());
  VANTOREL_FUZZ_CHECK(*again == *loose);
}

}  // namespace vantorel::fuzz
