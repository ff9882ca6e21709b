#pragma once
// JSON helpers shared by every component. nlohmann::json objects keep their
// keys in ascending byte order, which is the order the system writes every
// JSON value it builds; records that keep a declared field order are written
// with ordered_json or by hand.

#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact, UTF-8 unescaped; invalid UTF-8 is replaced instead of throwing.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);
// The text dump writes, appended to `out`: a value written into a line
// that holds more than the value, without a string of its own.
void append_dump(std::string& out, const Json& value);
// The length in bytes of the text dump writes, counted without writing it.
std::size_t dumped_size(const Json& value);
// The text dump writes for the string value `text`, appended to `out`
// without a JSON value of its own (a long text is not copied first).
void append_dumped_string(std::string& out, std::string_view text);
// Indented with two spaces, no newline after the last brace; the ordered
// form keeps the declared key order of records written to disk (manifests,
// tombstones, side files).
std::string dump_pretty(const Json& value);
std::string dump_pretty(const OrderedJson& value);

// Non-throwing parse; nullopt-like error carries the reader's description.
struct JsonParseError {
  std::string message;  // e.g. "expected value at line 1 column 1"
  std::size_t line = 0;
  std::size_t column = 0;
};

// Both parse paths refuse arrays and objects nested deeper than this, and a
// raw NUL byte anywhere in the text.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Ordinary parse: duplicate keys keep the last value.
std::expected<Json, JsonParseError> parse(std::string_view text);

// Strict parse for protocol lines and user files: a key repeated within one
// object is an error ("duplicate key `k` at line L column C"); syntax errors
// are reported with line and column as well.
std::expected<Json, JsonParseError> parse_strict(std::string_view text);
// The strict parse with another depth limit, for text this system wrote
// itself around a value that was already held to kMaxJsonDepth (a stored
// record wraps a message that wraps a tool input).
std::expected<Json, JsonParseError> parse_strict(std::string_view text, std::size_t max_depth);

// The top level of a JSON text read strictly, its members left as text:
// what a reader needs of a large text that most readers never look into.
struct JsonTopMember {
  std::string key;            // an object's member; empty for an array's element
  std::string_view text;      // the member's value as it stands in the text
  std::optional<Json> value;  // instead of `text`, when the text was read whole
};
struct JsonTop {
  Json::value_t type = Json::value_t::null;
  // An object's members or an array's elements, in the order of the text
  // where they are given as text.
  std::vector<JsonTopMember> members;
  std::optional<Json> value;  // a value that is neither object nor array
};
// What parse_strict accepts and refuses, with the same messages, building
// no value inside the top-level object or array of a long text: every
// member's text is valid JSON that parse_strict reads. A text shorter than
// kTopReadWholeBelow is read whole, and so is one the checks cannot judge;
// the members then hold their values. (Checking a short text and building
// its members later costs more than building them at once.) The members'
// texts lie in `text`, which is therefore not a temporary.
inline constexpr std::size_t kTopReadWholeBelow = 64 * 1024;
std::expected<JsonTop, JsonParseError> parse_strict_top(const std::string& text,
                                                        std::size_t read_whole_below = kTopReadWholeBelow);
std::expected<JsonTop, JsonParseError> parse_strict_top(std::string&& text, std::size_t = 0) = delete;

// The longest text the first of the two readers behind parse is given. It
// stores lengths in 32 bits, so in a longer text a string could be misread
// as a shorter one; such a text is read by the second reader alone.
inline constexpr std::size_t kFirstReaderMaxBytes = 0xFFFFFFFF;
// parse_strict with another such limit, for tests: a small one shows on a
// small text what happens past the real limit.
std::expected<Json, JsonParseError> parse_strict_with_first_reader_limit(std::string_view text,
                                                                         std::size_t first_reader_max_bytes);

// Whether `text` is a JSON text cut short: the beginning of one that ends
// before its value does (an open object, array or string, a literal,
// number or escape without its last characters, a character cut inside
// its UTF-8 bytes), so that a reader finds nothing wrong with it but its
// end. What a writer of one JSON value leaves when its write stops part
// way. A whole value is not, nor a text a reader refuses before its end
// (no JSON at all, or a whole value followed by more). Reads without
// building anything, at any depth.
bool is_cut_short_json(std::string_view text);

// What an exception says, for a message: without the JSON library's
// exception id ("[json.exception.type_error.302] "), which means nothing to
// the reader.
std::string exception_text(const std::exception& failure);
// The same for the exception being handled (call it inside a catch block):
// "unknown exception" for one that is no std::exception.
std::string current_exception_text();

// The value, or JSON null when there is none.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Human name of the JSON type of a value, for messages.
std::string_view type_name(const Json& value);

}  // namespace vantorel::base
