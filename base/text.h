#pragma once
// Small text helpers shared across components.

#include <string>
#include <string_view>

namespace vantorel::base {

// Trims Unicode white space (White_Space property) from both ends of UTF-8 text.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// True when `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// A new random version-4 UUID, lower-case and hyphenated.
std::string uuid_v4();

// ASCII lower-casing (for protocol keywords, never for user text).
std::string ascii_lower(std::string_view text);

}  // namespace vantorel::base
