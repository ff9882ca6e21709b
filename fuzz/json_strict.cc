// The JSON readers: both parse paths and the top-level reading agree on
// what they accept (the strict ones also refuse repeated keys, the top-level
// reading with the strict one's messages); what they accept the JSON
// library accepts and reads the same, to the kind of each number, so a raw
// control character in a string is refused wherever it stands; and it is
// written and read back to the same value. The writer escapes any text as
// the library does.

#include <string>

#include "base/json.h"
#include "base/text.h"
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
  // The top-level reading through its own checks, however short the text.
  const std::string whole(input);
  auto top = base::parse_strict_top(whole, 0);
  VANTOREL_FUZZ_CHECK(top.has_value() == strict.has_value());
  if (!strict) VANTOREL_FUZZ_CHECK(top.error().message == strict.error().message);

  // The input as a string value, written as the library writes it.
  if (base::is_valid_utf8(input)) {
    const base::Json text = std::string(input);
    VANTOREL_FUZZ_CHECK(base::dump(text) == text.dump());
  }

  // What they accept, the library accepts (it also takes what they refuse
  // on purpose: a NUL byte, nesting past the limit).
  if (!loose) return;
  const base::Json library = base::Json::parse(input, nullptr, /*allow_exceptions=*/false);
  VANTOREL_FUZZ_CHECK(!library.is_discarded());
  VANTOREL_FUZZ_CHECK(testing::same_json(*loose, library));
  auto again = base::parse_strict(base::dump(*loose));
  VANTOREL_FUZZ_CHECK(again.has_value());
  VANTOREL_FUZZ_CHECK(*again == *loose);
}

}  // namespace vantorel::fuzz
