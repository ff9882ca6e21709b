#pragma once
// Small text helpers shared across components.

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::base {

// True for code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Trims Unicode white space (White_Space property) from both ends of UTF-8 text.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Whether `parts`, joined, are empty once trimmed. A single part, the usual
// case, is looked at where it is; several are joined first, as a character
// may be split between them.
bool is_blank_joined(const std::vector<std::string_view>& parts);

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// True when `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// A new random version-4 UUID, lower-case and hyphenated.
std::string uuid_v4();

// ASCII lower-casing (for protocol keywords, never for user text).
std::string ascii_lower(std::string_view text);
// Equality ignoring ASCII case (header names, keywords).
bool ascii_iequals(std::string_view a, std::string_view b);

// The first `count` code points of `text`; never ends inside a character.
// A byte that is not valid UTF-8 counts as one character.
std::string_view first_code_points(std::string_view text, std::size_t count);

// The longest start of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 character (up to three continuation bytes are given back).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Error messages quote at most this many bytes of the text they complain
// about, so a hostile or broken input of any size gives a short message.
inline constexpr std::size_t kExcerptBytes = 200;
// The part of `text` a message quotes: all of it when it holds at most
// `max_bytes` bytes; else its first bytes (at most `max_bytes`, never ending
// inside a character) followed by "…".
std::string excerpt(std::string_view text, std::size_t max_bytes = kExcerptBytes);
// What a message writes after the quoted excerpt of `text`: " (N bytes)"
// with the full length when the excerpt was cut, else nothing.
std::string excerpt_length(std::string_view text, std::size_t max_bytes = kExcerptBytes);

// Decodes the valid UTF-8 sequence starting at `pos` into `out`; returns its
// length in bytes, or 0 when the bytes there are not a valid sequence.
std::size_t decode_utf8_at(std::string_view text, std::size_t pos, char32_t& out);
// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t cp);

// Where a byte offset lies in a text: the 1-based line, and the bytes before
// it on that line. Readers print "line {line} column {column}" with their own
// adjustment (the JSON reader adds one to point at the offending byte).
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};
// An offset past the end counts as the end.
TextPosition text_position(std::string_view text, std::size_t offset);

// Every occurrence of `from` (not empty) replaced by `to`, left to right;
// the inserted text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vantorel::base
