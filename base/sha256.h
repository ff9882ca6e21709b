#pragma once
// SHA-256 digests as lower-case hexadecimal text.

#include <string>
#include <string_view>

namespace vantorel::base {

// The 64 lower-case hexadecimal characters of the SHA-256 digest of `data`.
std::string sha256_hex(std::string_view data);

}  // namespace vantorel::base
