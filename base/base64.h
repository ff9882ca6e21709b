#pragma once
// Standard Base64 (the "+" and "/" alphabet, "=" padding).
//
// Decoding is strict, because image data arrives from the host and a stored
// image is named by the digest of exactly the bytes decoded: padding must be
// present and canonical, the unused bits of the last symbol must be zero, and
// no white space, line break or "data:" prefix is accepted. The error texts
// are part of the protocol (they reach the host after "Base64 decode error: "):
//   Invalid symbol {byte}, offset {offset}.
//   Invalid input length: {length}
//   Invalid last symbol {byte}, offset {offset}.
//   Invalid padding

#include <expected>
#include <string>
#include <string_view>

namespace vantorel::base {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or the text of the first fault.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace vantorel::base
