#pragma once
// Unicode lower-casing for text that is compared without regard to case
// (file paths and path patterns of the permission policy).

#include <string>
#include <string_view>

namespace vantorel::base {

// Full Unicode lower-case mapping of UTF-8 text: every code point takes its
// lower-case form (U+0130 becomes the two code points "i" + U+0307), and a
// capital sigma at the end of a word becomes the final form U+03C2. Bytes
// that are not valid UTF-8 are copied unchanged. Idempotent.
std::string unicode_lower(std::string_view text);

}  // namespace vantorel::base
