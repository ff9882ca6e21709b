// The JSON readers: both parse paths agree on what they accept (the strict
// one also refuses repeated keys), read it as the JSON library itself reads
// it, to the kind of each number, and what they accept is written and read
// back to the same value.

#include "base/json.h"
#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "testing/json_same.h"

namespace vantorel::fuzz {

void json_strict(std::string_view input) {
  auto strict = base::parse_strict(input);
  auto loose = base::parse(input);
  if (strict) {
    VANTOREL_FUZZ_CHECK(loose.has_value());
    VANTOREL_FUZZ_CHECK(*strict == *loose);
  }
  if (!loose) return;
  const base::Json library = base::Json::parse(input, nullptr, /*allow_exceptions=*/false);
  VANTOREL_FUZZ_CHECK(!library.is_discarded());
  VANTOREL_FUZZ_CHECK(testing::same_json(*loose, library));
  auto again = base::parse_strict(base::dump(*loose));
  VANTOREL_FUZZ_CHECK(again.has_value());
  VANTOREL_FUZZ_CHECK(*again == *loose);
}

}  // namespace vantorel::fuzz
