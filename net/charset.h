#pragma once
// Turning a response body into UTF-8 text by its declared charset.

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::net {

// Decodes a response body to UTF-8: a UTF-8/UTF-16LE/UTF-16BE byte-order
// mark selects the encoding and is dropped; otherwise the "charset"
// parameter of `content_type` (UTF-8 when absent or unknown). Malformed
// sequences become U+FFFD. Known charsets: UTF-8, UTF-16LE/BE and
// windows-1252 (which also serves the latin-1 and ASCII labels).
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace vantorel::net
