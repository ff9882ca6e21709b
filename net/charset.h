#pragma once
// Turning a response body into UTF-8 text by its declared charset.

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::net {

// Decodes a response body to UTF-8: a UTF-8/UTF-16LE/UTF-16BE byte-order
// mark selects the encoding and is dropped; otherwise the "charset"
// parameter of `content_type` (UTF-8 when absent or unknown). Malformed
// sequences become U+FFFD. UTF-8, UTF-16LE/BE and windows-1252 (which also
// serves the latin-1 and ASCII labels) are decoded here; any other label
// goes to the system's converter (iconv: GBK, GB18030, Big5, Shift_JIS, ...),
// and one it does not know reads as UTF-8.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace vantorel::net
