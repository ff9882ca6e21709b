#include "base/json.h"

#include <fmt/format.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/json_scan.h"
#include "base/quote.h"
#include "base/text.h"

namespace vantorel::base {
namespace {
// Stands where a rapidjson reader names its stack's allocator, to choose
// the stack below; it allocates nothing itself.
class OwnReaderStack {};

// The two ways the readers below take a text: where it stands, and in a
// copy they write each string's unescaped form into. Each knows where the
// text ends, so that the scan of a string's plain bytes, the library's own
// for its own streams, is ours for these (below): a block scan bounded by
// the text that refuses every control character in it. (The library's
// 16-byte scan takes a byte below 0x20 only when it is at most 0x19, and
// reads past the end of the text within the aligned block.)
struct TextStream : rapidjson::StringStream {
  TextStream(const char* begin, const char* end) : rapidjson::StringStream(begin), end_(end) {}
  const char* end_;
};
struct InsituTextStream : rapidjson::InsituStringStream {
  InsituTextStream(char* begin, const char* end) : rapidjson::InsituStringStream(begin), end_(end) {}
  const char* end_;
};
}  // namespace
}  // namespace vantorel::base

// Copied as cheaply as the library's own streams, which the reader then
// works on a local copy of.
template <>
struct rapidjson::StreamTraits<vantorel::base::TextStream> {
  enum { copyOptimization = 1 };
};
template <>
struct rapidjson::StreamTraits<vantorel::base::InsituTextStream> {
  enum { copyOptimization = 1 };
};

// The stack a non-destructive rapidjson reader copies strings and numbers
// onto. Debian's RapidJSON makes its own stack's room on the first push,
// after computing the end of that push from the still null pointer, which is
// undefined behaviour on the first string of every parse. This one takes its
// room when it is made, before any parse, and compares sizes rather than
// pointers. It offers what the reader uses of rapidjson's own stack.
template <>
class rapidjson::internal::Stack<vantorel::base::OwnReaderStack> {
 public:
  Stack(vantorel::base::OwnReaderStack*, std::size_t capacity)
      : capacity_(std::max<std::size_t>(capacity, 1)), bytes_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

  void Clear() { size_ = 0; }

  template <typename T>
  T* Push(std::size_t count = 1) {
    const std::size_t bytes = sizeof(T) * count;
    if (bytes > capacity_ - size_) grow(bytes);
    T* at = reinterpret_cast<T*>(bytes_.get() + size_);
    size_ += bytes;
    return at;
  }

  template <typename T>
  T* Pop(std::size_t count) {
    size_ -= sizeof(T) * count;
    return reinterpret_cast<T*>(bytes_.get() + size_);
  }

  template <typename T>
  T* Top() {
    return reinterpret_cast<T*>(bytes_.get() + size_ - sizeof(T));
  }

 private:
  void grow(std::size_t bytes) {
    const std::size_t capacity = std::max(2 * capacity_, size_ + bytes);
    auto larger = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(larger.get(), bytes_.get(), size_);
    bytes_ = std::move(larger);
    capacity_ = capacity;
  }

  std::size_t capacity_;
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// The reader's step over the plain bytes of a string, up to the first one
// it must look at itself (a control character, which it refuses, '"' or
// '\\'): for a text read in place, copying them onto the reader's stack...
template <>
template <>
inline void
rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, vantorel::base::OwnReaderStack>::ScanCopyUnescapedString(
    vantorel::base::TextStream& is, StackStream<char>& os) {
  const char* stop = vantorel::base::json_plain_run_end(is.src_, is.end_);
  if (const auto length = static_cast<SizeType>(stop - is.src_); length != 0) {
    std::memcpy(os.Push(length), is.src_, length);
  }
  is.src_ = stop;
}

// ... and for a text read in its own copy, moving them to where the string's
// unescaped form has reached (nowhere before its first escape).
template <>
template <>
inline void
rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator>::ScanCopyUnescapedString(
    vantorel::base::InsituTextStream& is, vantorel::base::InsituTextStream&) {
  const auto length = static_cast<std::size_t>(vantorel::base::json_plain_run_end(is.src_, is.end_) - is.src_);
  if (is.dst_ != is.src_ && length != 0) std::memmove(is.dst_, is.src_, length);
  is.src_ += length;
  is.dst_ += length;
}

namespace vantorel::base {

std::string dump(const Json& value) {
  std::string out;
  append_dump(out, value);
  return out;
}

namespace {

// What the library's serializer writes for `value`, appended to `out`.
void serialize(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

// Where the serializer writes when only the length of its text is wanted.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count; }
  void write_characters(const char*, std::size_t length) override { count += length; }
  std::size_t count = 0;
};

std::size_t serialized_size(const Json& value) {
  auto counter = std::make_shared<CountingOutput>();
  nlohmann::detail::serializer<Json> writer(counter, ' ', Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
  return counter->count;
}

// The length of what append_dumped_string writes for `text`.
std::size_t dumped_string_size(const std::string& text) {
  return is_valid_utf8(text) ? json_quoted_size(text) : serialized_size(Json(text));
}

}  // namespace

// What Json::dump does, into a string given by the caller. Objects and
// arrays are walked here and their strings written by append_dumped_string
// (the bulk of a stored conversation, escaped in runs instead of byte by
// byte); every other value is the serializer's own.
void append_dump(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_dumped_string(out, key);
        out += ':';
        append_dump(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_dump(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: append_dumped_string(out, value.get_ref<const std::string&>()); return;
    default: serialize(out, value);
  }
}

std::size_t dumped_size(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      const auto& members = value.get_ref<const Json::object_t&>();
      // The braces, a colon for each member and a comma between two.
      std::size_t size = 2 + members.size() + (members.empty() ? 0 : members.size() - 1);
      for (const auto& [key, member] : members) size += dumped_string_size(key) + dumped_size(member);
      return size;
    }
    case Json::value_t::array: {
      const auto& elements = value.get_ref<const Json::array_t&>();
      std::size_t size = 2 + (elements.empty() ? 0 : elements.size() - 1);
      for (const Json& element : elements) size += dumped_size(element);
      return size;
    }
    case Json::value_t::string: return dumped_string_size(value.get_ref<const std::string&>());
    default: return serialized_size(value);
  }
}

void append_dumped_string(std::string& out, std::string_view text) {
  // Valid UTF-8 is escaped as dump escapes it; dump replaces the bytes of
  // anything else, which only the serializer itself writes the same way.
  if (is_valid_utf8(text)) {
    append_json_quoted(out, text);
  } else {
    serialize(out, Json(std::string(text)));
  }
}

std::string dump(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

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

// A number token as nlohmann reads it: a plain integer as unsigned, one with
// a minus sign as signed, either as a double once it overflows, anything
// else as a double that must be finite. `put` is called with the value;
// false where nlohmann would refuse the token.
template <class Put>
bool read_number(std::string_view text, Put&& put) {
  const char* const end = text.data() + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    if (text.front() == '-') {
      std::int64_t value = 0;
      if (auto [stop, error] = std::from_chars(text.data(), end, value); error == std::errc() && stop == end) {
        return put(value);
      }
    } else {
      std::uint64_t value = 0;
      if (auto [stop, error] = std::from_chars(text.data(), end, value); error == std::errc() && stop == end) {
        return put(value);
      }
    }
  }
  const std::string token(text);
  char* stop = nullptr;
  const double value = std::strtod(token.c_str(), &stop);
  if (stop != token.c_str() + token.size() || !std::isfinite(value)) return false;
  return put(value);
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
  // Numbers come as their text (kParseNumbersAsStringsFlag).
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return read_number({text, length}, [this](auto value) { return put_number(value); });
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
  bool put_number(std::int64_t value) { return builder_.number_integer(value); }
  bool put_number(std::uint64_t value) { return builder_.number_unsigned(value); }
  bool put_number(double value) {
    std::string unused;
    return builder_.number_float(value, unused);
  }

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
  InsituTextStream stream(copy.data(), copy.data() + copy.size());
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (auto result = reader.Parse<kFlags>(stream, handler); result.IsError()) {
    error = result.Code();
    return std::nullopt;
  }
  return root;
}

// The keys of one open object, for the strict reading's check of a repeated
// key: a few are compared in a list, more go to a hash set, so that neither
// the common small object nor a huge one costs much.
class KeySet {
 public:
  void clear() {
    few_.clear();
    if (!many_.empty()) many_.clear();
  }
  // False when the key is there already.
  bool insert(std::string_view key) {
    if (many_.empty()) {
      if (std::find(few_.begin(), few_.end(), key) != few_.end()) return false;
      if (few_.size() < kFew) {
        few_.emplace_back(key);
        return true;
      }
      for (auto& known : few_) many_.insert(std::move(known));
      few_.clear();
    }
    return many_.emplace(key).second;
  }

 private:
  static constexpr std::size_t kFew = 16;
  std::vector<std::string> few_;
  std::unordered_set<std::string> many_;
};

// The strict reading without its tree: the checks the first reading makes
// (with the builder's depth limit and repeated keys), and where each member
// of the top-level object or array stands in the text. Like the first
// reading, it gives up on anything it refuses; the caller then reads the
// text whole.
//
// Positions: the reader reports a container's end with the stream just past
// it, but reads a string or a number through a copy of the stream that it
// writes back only after the report. So a top-level key or scalar is found
// in the text from the end of what came before it (such a token was checked
// by the reader when it is reported, so its end is found by its first byte
// and, for a string, its closing quote).
//
// The text is read where it stands, the caller's.

class TopChecker : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopChecker> {
 public:
  TopChecker(const TextStream& stream, std::string_view text, std::size_t max_depth, JsonTop& top)
      : stream_(stream), text_(text), max_depth_(max_depth), top_(top) {}

  bool Null() { return scalar(Json::value_t::null); }
  bool Bool(bool) { return scalar(Json::value_t::boolean); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return read_number({text, length}, [this](auto value) { return scalar(Json(value).type()); });
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return is_valid_utf8({text, length}) && scalar(Json::value_t::string);
  }
  bool StartObject() { return open(Json::value_t::object); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view key(text, length);
    if (!is_valid_utf8(key) || !keys_[depth_ - 1].insert(key)) return false;
    if (depth_ == 1) {
      top_.members.push_back({std::string(key), {}, std::nullopt});
      after_ = token_end(next_token());
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Json::value_t::array); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  bool scalar(Json::value_t type) {
    if (depth_ == 0) {
      top_.type = type;
    } else if (depth_ == 1) {
      const std::size_t start = next_token();
      begin_member(start);
      end_member(token_end(start));
    }
    return true;
  }
  bool open(Json::value_t type) {
    if (depth_ >= max_depth_) return false;
    if (depth_ == 0) {
      top_.type = type;
    } else if (depth_ == 1) {
      begin_member(next_token());
    }
    if (keys_.size() == depth_) keys_.emplace_back();
    keys_[depth_].clear();
    ++depth_;
    if (depth_ == 1) after_ = stream_.Tell();
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 1) end_member(stream_.Tell());
    return true;
  }
  void begin_member(std::size_t at) {
    if (top_.type == Json::value_t::array) top_.members.push_back({});
    member_start_ = at;
  }
  void end_member(std::size_t end) {
    after_ = end;
    top_.members.back().text = text_.substr(member_start_, end - member_start_);
  }
  // The first byte of the next token at the top level: past white space and
  // one separator after the last thing read there.
  std::size_t next_token() const {
    std::size_t at = skip_space(after_);
    if (at < text_.size() && (text_[at] == ':' || text_[at] == ',')) at = skip_space(at + 1);
    return at;
  }
  std::size_t skip_space(std::size_t at) const {
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')) {
      ++at;
    }
    return at;
  }
  // Just past the checked string, number or literal that begins at `at`.
  std::size_t token_end(std::size_t at) const {
    if (at >= text_.size()) return text_.size();
    switch (text_[at]) {
      case '"':
        for (std::size_t i = at + 1; (i = text_.find_first_of("\"\\", i)) != std::string_view::npos; i += 2) {
          if (text_[i] == '"') return i + 1;
        }
        return text_.size();
      case 't':
      case 'n': return at + 4;
      case 'f': return at + 5;
      default: {
        const std::size_t end = text_.find_first_not_of("0123456789+-.eE", at);
        return end == std::string_view::npos ? text_.size() : end;
      }
    }
  }

  const TextStream& stream_;
  std::string_view text_;
  std::size_t max_depth_;
  JsonTop& top_;
  std::size_t depth_ = 0;
  std::vector<KeySet> keys_;      // one per open container, kept for reuse
  std::size_t after_ = 0;         // just past the last thing read at the top level
  std::size_t member_start_ = 0;  // where the top-level value being read began
};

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
    locate(text, key_end_offset(text, builder.duplicate(), builder.duplicate_occurrence()), err.line, err.column);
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

bool is_cut_short_json(std::string_view text) {
  // Takes every value without keeping it; notes where reading stopped.
  class EndFinder : public nlohmann::json_sax<Json> {
   public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
      stopped_at = position;
      return false;
    }
    // The count of characters read when the reader stopped, the end of
    // the text counting as one past its last byte.
    std::size_t stopped_at = 0;
  } finder;
  if (Json::sax_parse(text, &finder, nlohmann::detail::input_format_t::json, true)) return false;
  // Stopped by the end of the text itself, not by a byte in it.
  return finder.stopped_at > text.size();
}

std::expected<Json, JsonParseError> parse_strict(std::string_view text) {
  return parse_with(text, true, kMaxJsonDepth);
}

std::expected<Json, JsonParseError> parse_strict(std::string_view text, std::size_t max_depth) {
  return parse_with(text, true, max_depth);
}

std::expected<Json, JsonParseError> parse_strict_with_first_reader_limit(std::string_view text,
                                                                         std::size_t first_reader_max_bytes) {
  return parse_with(text, true, kMaxJsonDepth, first_reader_max_bytes);
}

std::expected<JsonTop, JsonParseError> parse_strict_top(const std::string& whole_text, std::size_t read_whole_below) {
  const std::string_view text = whole_text;
  if (auto nul = nul_byte_error(text)) return std::unexpected(*nul);
  if (text.size() >= read_whole_below && text.size() <= kFirstReaderMaxBytes) {
    JsonTop top;
    // Read where it stands, up to the NUL that ends the string's text (the
    // text holds no other: that was refused above).
    TextStream stream(whole_text.c_str(), whole_text.c_str() + whole_text.size());
    TopChecker checker(stream, text, kMaxJsonDepth, top);
    // The reader copies each string and number onto its stack, which then
    // never has to grow (and copy itself) on the way: none is longer than
    // the text.
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, OwnReaderStack> reader(nullptr, text.size() + 1);
    if (!reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, checker).IsError()) {
      if (top.type == Json::value_t::object || top.type == Json::value_t::array) return top;
    }
  }
  // A short text, and anything the checker would not judge (a refusal, a
  // lone value, a text it cannot hold lengths for), is read whole, with the
  // whole reading's answer and messages.
  auto whole = parse_strict(text);
  if (!whole) return std::unexpected(std::move(whole.error()));
  JsonTop top;
  top.type = whole->type();
  if (whole->is_object()) {
    for (auto& [key, value] : whole->get_ref<Json::object_t&>()) top.members.push_back({key, {}, std::move(value)});
  } else if (whole->is_array()) {
    for (auto& value : whole->get_ref<Json::array_t&>()) top.members.push_back({{}, {}, std::move(value)});
  } else {
    top.value = std::move(*whole);
  }
  return top;
}

std::string exception_text(const std::exception& failure) { return std::string(without_library_id(failure.what())); }

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& failure) {
    return exception_text(failure);
  } catch (...) {
    return "unknown exception";
  }
}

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
