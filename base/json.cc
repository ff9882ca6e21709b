#include "base/json.h"

#include <fmt/format.h>
#include <rapidjson/reader.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#include "base/quote.h"
#include "base/text.h"

namespace vantorel::base {

std::string dump(const Json& value) {
  std::string out;
  append_dump(out, value);
  return out;
}

void append_dump(std::string& out, const Json& value) {
  // What Json::dump does, into a string given by the caller: the
  // serializer appends to it.
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

void append_dumped_string(std::string& out, std::string_view text) {
  // Valid UTF-8 is escaped as dump escapes it; dump replaces the bytes of
  // anything else, which only dump itself writes the same way.
  if (is_valid_utf8(text)) {
    append_json_quoted(out, text);
  } else {
    append_dump(out, Json(std::string(text)));
  }
}

std::string dump(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

namespace {

// Converts a byte offset of the input into a 1-based line and column.
void locate(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column) {
  TextPosition at = text_position(text, offset);
  line = at.line;
  column = at.column;
}

// nlohmann's messages start with the library's exception id
// ("[json.exception.parse_error.101] ") and, for syntax errors, a position
// ("parse error at line 1, column 2: "); keep only the reason. The token the
// reason quotes ("last read: '...'", "number overflow parsing '...'") is
// cut to an excerpt, so an unterminated string of any length gives a short
// message.
std::string_view without_library_id(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return what;
}

std::string reason_of(std::string_view what, const std::string& token) {
  what = without_library_id(what);
  if (what.starts_with("parse error")) {
    auto pos = what.find(": ");
    if (pos != std::string_view::npos) what.remove_prefix(pos + 2);
  }
  if (what.starts_with("syntax error while parsing ")) {
    auto dash = what.find(" - ");
    if (dash != std::string_view::npos) what.remove_prefix(dash + 3);
  }
  if (token.size() > kExcerptBytes) {
    const std::string quoted = "'" + token + "'";
    auto at = what.find(quoted);
    if (at != std::string_view::npos) {
      std::string reason(what.substr(0, at));
      reason += "'" + excerpt(token) + "'" + excerpt_length(token);
      reason.append(what.substr(at + quoted.size()));
      return reason;
    }
  }
  return std::string(what);
}

// SAX builder used by both parse paths. It mirrors nlohmann's own DOM
// builder, keeping a stack of open containers; in strict mode it rejects a
// key repeated within one object. It also refuses nesting deeper than
// kMaxJsonDepth: later code copies and walks trees recursively on ordinary
// thread stacks, so an unbounded depth from a peer would overflow them.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  // `count_keys`: keep what the message of a repeated key needs to find it
  // in the text; a reading that gives up on any error does without.
  StrictBuilder(Json& root, bool strict, std::size_t max_depth, bool count_keys = true)
      : root_(root), strict_(strict), max_depth_(max_depth), count_keys_(count_keys) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    Json* slot = place(Json::object());
    stack_.push_back(slot);
    return true;
  }
  // The member's place is made here, so that one look-up of the key both
  // finds a repeat and places the value.
  bool key(string_t& k) override {
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    if (!strict_) {
      slot_ = &members[std::move(k)];  // a repeated key: the last value wins
      return true;
    }
    std::size_t* seen = count_keys_ ? &key_counts_[k] : nullptr;
    auto [at, added] = members.try_emplace(k);
    if (!added) {
      duplicate_ = k;
      duplicate_occurrence_ = seen != nullptr ? *seen : 0;
      return false;
    }
    if (seen != nullptr) ++*seen;
    slot_ = &at->second;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    Json* slot = place(Json::array());
    stack_.push_back(slot);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) override {
    error_position_ = position;
    error_ = reason_of(ex.what(), token);
    return false;
  }

  bool nested_too_deep() const { return too_deep_; }
  const std::string& duplicate() const { return duplicate_; }
  std::size_t duplicate_occurrence() const { return duplicate_occurrence_; }
  const std::string& error() const { return error_; }
  std::size_t error_position() const { return error_position_; }

 private:
  bool too_deep() {
    if (stack_.size() < max_depth_) return false;
    too_deep_ = true;
    return true;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  Json& root_;
  bool strict_;
  std::size_t max_depth_;
  bool too_deep_ = false;
  bool count_keys_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;  // where the value of the last key goes
  std::map<std::string, std::size_t> key_counts_;
  std::string duplicate_;
  std::size_t duplicate_occurrence_ = 0;
  std::string error_;
  std::size_t error_position_ = 0;
};

// Offset just past the (n+1)-th occurrence of `key` written as an object key.
std::size_t key_end_offset(std::string_view text, const std::string& key, std::size_t n) {
  std::string token = dump(Json(key));
  std::size_t from = 0;
  std::size_t count = 0;
  while (true) {
    auto at = text.find(token, from);
    if (at == std::string_view::npos) return text.size();
    std::size_t end = at + token.size();
    std::size_t i = end;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i < text.size() && text[i] == ':') {
      if (count == n) return end;
      ++count;
    }
    from = end;
  }
}

// nlohmann's reader treats a raw NUL byte as the end of the input and would
// accept whatever came before it; JSON text never holds one (not even inside
// a string, where control characters must be escaped), so it is refused.
std::optional<JsonParseError> nul_byte_error(std::string_view text) {
  auto at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  JsonParseError err;
  locate(text, at, err.line, err.column);
  err.column += 1;
  err.message = fmt::format("invalid NUL byte at line {} column {}", err.line, err.column);
  return err;
}

// A first reading of the text that builds the same tree as nlohmann's
// reader, several times faster on long strings and large documents: that
// reader copies every byte of a string twice into buffers that grow as they
// go. It feeds the same builder, and gives up (nullopt) wherever the two
// readers could disagree: any text it refuses, a string that is not UTF-8
// once unescaped (a lone surrogate escape), a number nlohmann would refuse.
// The text is then read again by nlohmann's reader, whose answer and
// messages are the system's.
class FastReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, FastReader> {
 public:
  explicit FastReader(StrictBuilder& builder) : builder_(builder) {}

  bool Null() { return builder_.null(); }
  bool Bool(bool value) { return builder_.boolean(value); }
  // Numbers come as their text (kParseNumbersAsStringsFlag) and are read as
  // nlohmann reads them: a plain integer as unsigned, one with a minus sign
  // as signed, either as a double once it overflows, anything else as a
  // double that must be finite.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const std::string token(text, length);
    const bool integral = token.find_first_of(".eE") == std::string::npos;
    char* end = nullptr;
    if (integral) {
      errno = 0;
      if (token.front() == '-') {
        const long long value = std::strtoll(token.c_str(), &end, 10);
        if (errno == 0 && end == token.c_str() + token.size()) return builder_.number_integer(value);
      } else {
        const unsigned long long value = std::strtoull(token.c_str(), &end, 10);
        if (errno == 0 && end == token.c_str() + token.size()) return builder_.number_unsigned(value);
      }
    }
    const double value = std::strtod(token.c_str(), &end);
    if (end != token.c_str() + token.size() || !std::isfinite(value)) return false;
    std::string unused;
    return builder_.number_float(value, unused);
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    std::string value(text, length);
    if (!is_valid_utf8(value)) return false;
    return builder_.string(value);
  }
  bool StartObject() { return builder_.start_object(std::size_t(-1)); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    std::string key(text, length);
    if (!is_valid_utf8(key)) return false;
    return builder_.key(key);
  }
  bool EndObject(rapidjson::SizeType) { return builder_.end_object(); }
  bool StartArray() { return builder_.start_array(std::size_t(-1)); }
  bool EndArray(rapidjson::SizeType) { return builder_.end_array(); }

 private:
  StrictBuilder& builder_;
};

std::optional<Json> fast_parse(std::string_view text, bool strict, std::size_t max_depth,
                               rapidjson::ParseErrorCode& error) {
  Json root;
  StrictBuilder builder(root, strict, max_depth, /*count_keys=*/false);
  FastReader handler(builder);
  // Read in place, in a copy that ends with the NUL the reader stops at (the
  // text holds none: that was refused before). Strings and numbers are then
  // taken where they stand, and the reader needs no stack of its own, whose
  // first use computes an offset from a null pointer. Its recursion ends at
  // the builder's depth limit.
  std::string copy(text);
  rapidjson::InsituStringStream stream(copy.data());
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (auto result = reader.Parse<kFlags>(stream, handler); result.IsError()) {
    error = result.Code();
    return std::nullopt;
  }
  return root;
}

// The second reader's reason for a text that ends inside a string, which the
// first reader found (a line cut short, or a hostile one): it is written
// here, so that a huge string is not read a second time, byte by byte, only
// to be refused. Nothing when the second reader could have stopped earlier
// inside the string: bytes that are not UTF-8, or a \u escape (whose
// surrogate rules the first reader may judge otherwise); the first reader
// has already refused control characters and bad escapes. The reason
// quotes the string from its opening quote, as the second reader does.
std::optional<std::string> unterminated_string_reason(std::string_view text) {
  std::size_t start = std::string_view::npos;
  std::vector<char> open;  // the containers the string lies in
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (start == std::string_view::npos) {
      i = text.find_first_of("\"{}[]", i);
      if (i == std::string_view::npos) return std::nullopt;
      if (text[i] == '"') {
        start = i;
      } else if (text[i] == '{' || text[i] == '[') {
        open.push_back(text[i]);
      } else if (!open.empty()) {
        open.pop_back();
      }
      continue;
    }
    i = text.find_first_of("\"\\", i);
    if (i == std::string_view::npos) break;
    if (text[i] == '"') {
      start = std::string_view::npos;
    } else if (i + 1 < text.size() && text[i + 1] == 'u') {
      return std::nullopt;
    } else {
      ++i;  // the escaped character
    }
  }
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view token = text.substr(start);
  if (!is_valid_utf8(token)) return std::nullopt;
  // A key is the string after "{", or after "," inside an object; the second
  // reader says what it expected there.
  const std::size_t before = text.find_last_not_of(" \t\r\n", start == 0 ? 0 : start - 1);
  const bool key = start > 0 && before != std::string_view::npos &&
                   (text[before] == '{' || (text[before] == ',' && !open.empty() && open.back() == '{'));
  return "invalid string: missing closing quote; last read: '" + excerpt(token) + "'" + excerpt_length(token) +
         (key ? "; expected string literal" : "");
}

static_assert(kFirstReaderMaxBytes == std::numeric_limits<rapidjson::SizeType>::max());

std::expected<Json, JsonParseError> parse_with(std::string_view text, bool strict, std::size_t max_depth,
                                               std::size_t first_reader_max_bytes = kFirstReaderMaxBytes) {
  if (auto nul = nul_byte_error(text)) return std::unexpected(*nul);
  // Every length inside the text is shorter than the text: a text within
  // the first reader's limit holds nothing it would misread.
  JsonParseError err;
  if (text.size() <= first_reader_max_bytes) {
    rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
    if (auto fast = fast_parse(text, strict, max_depth, error)) return std::move(*fast);
    if (error == rapidjson::kParseErrorStringMissQuotationMark) {
      if (auto reason = unterminated_string_reason(text)) {
        // Where the second reader stops: past the end of the text.
        locate(text, text.size(), err.line, err.column);
        err.column += 1;
        err.message = fmt::format("{} at line {} column {}", *reason, err.line, err.column);
        return std::unexpected(err);
      }
    }
  }
  Json root;
  StrictBuilder builder(root, strict, max_depth);
  bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
  if (ok) return root;
  if (builder.nested_too_deep()) {
    // The SAX interface gives no position here either; the depth is what
    // the reader needs to know.
    err.line = 1;
    err.column = 0;
    err.message = fmt::format("nesting deeper than {} levels", max_depth);
    return std::unexpected(err);
  }
  if (!builder.duplicate().empty() || builder.error().empty()) {
    // The SAX interface gives no position for keys: find the repeated key as
    // the next occurrence of its token used as a key (followed by ':').
    locate(text, key_end_offset(text, builder.duplicate(), builder.duplicate_occurrence()), err.line,
           err.column);
    err.message = fmt::format("duplicate key `{}`{} at line {} column {}", excerpt(builder.duplicate()),
                              excerpt_length(builder.duplicate()), err.line, err.column);
    return std::unexpected(err);
  }
  locate(text, builder.error_position() == 0 ? 0 : builder.error_position() - 1, err.line, err.column);
  err.message = fmt::format("{} at line {} column {}", builder.error(), err.line, err.column + 1);
  err.column += 1;
  return std::unexpected(err);
}

}  // namespace

std::expected<Json, JsonParseError> parse(std::string_view text) { return parse_with(text, false, kMaxJsonDepth); }

std::expected<Json, JsonParseError> parse_strict(std::string_view text) { return parse_with(text, true, kMaxJsonDepth); }

std::expected<Json, JsonParseError> parse_strict(std::string_view text, std::size_t max_depth) {
  return parse_with(text, true, max_depth);
}

std::expected<Json, JsonParseError> parse_strict_with_first_reader_limit(std::string_view text,
                                                                         std::size_t first_reader_max_bytes) {
  return parse_with(text, true, kMaxJsonDepth, first_reader_max_bytes);
}

std::string exception_text(const std::exception& failure) { return std::string(without_library_id(failure.what())); }

std::string_view type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
  }
}

}  // namespace vantorel::base
