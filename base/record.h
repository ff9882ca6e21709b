#pragma once
// The record reader: turns a parsed JSON value into a typed record, with the
// lenient rules and the exact error texts the system answers with.
//
// Every record of the system that is read from JSON (protocol parameters,
// conversation messages, configuration, permission records, hook files) is
// declared with this reader instead of hand-reading JSON, so that they all
// agree on:
//   - unknown keys are ignored;
//   - a JSON array is accepted in place of an object, giving the fields in
//     declaration order ("positional form"); a defaulted field may be left off
//     the end, every other field must be there (an optional one as null);
//   - optional fields: absent or null gives none;
//   - defaulted fields: absent gives the default; a present null is an error
//     like any value of the wrong kind;
//   - lenient fields: absent, or a value that does not read (null
//     included), gives the fallback; they never fail;
//   - order of reports: the present keys are read in ascending byte order of
//     their names and the first failing value is reported; then the first
//     missing required field in declaration order;
//   - error texts (no location suffix; callers add their own prefix, e.g.
//     "invalid params: {}"):
//       missing field `name`
//       duplicate field `name`
//       unknown variant `x`, expected `a` or `b`
//       invalid type: string "x", expected a boolean
//       invalid value: integer `4294967296`, expected u32
//       invalid length 1, expected struct Name with 2 elements
//       data did not match any variant of untagged enum Name
//     a string value or variant name longer than base::kExcerptBytes is
//     quoted as its excerpt, then its full length:
//       invalid type: string "xxx…" (16777216 bytes), expected a boolean
//
// Declaring a record (the usual pattern; the table is built once):
//
//   struct ProviderConfig {
//     std::string id;
//     std::vector<Model> models;
//     std::optional<std::string> api_key;
//     bool enabled = true;
//   };
//
//   record::Result<ProviderConfig> read_value(const record::Input& in,
//                                             record::As<ProviderConfig>) {
//     static const auto kFields = record::Fields<ProviderConfig>("ProviderConfig")
//         .required("id", &ProviderConfig::id)
//         .defaulted("models", &ProviderConfig::models, {})
//         .optional("api_key", &ProviderConfig::api_key)
//         .defaulted("enabled", &ProviderConfig::enabled, true);
//     return kFields.read(in);
//   }
//
//   // Anywhere: reads nested records, lists and maps of them too.
//   auto config = record::read<ProviderConfig>(json);
//   if (!config) return fail("invalid params: " + config.error().message);
//
// `read_value(const Input&, As<T>)` is the customization point: declare it in
// the namespace of T (argument-dependent lookup finds it) and every container
// of T (std::optional, std::vector, std::map<std::string, T>) and every field
// of type T becomes readable. Readers for std::string, bool, the integer
// types, double/float and raw `Json` are built in.
//
// Unions: `TaggedUnion<U>` (tag key inside the object), `Untagged<U>` (told
// apart by trying alternatives in order) and `Enum<E>` (a JSON string per
// value). All tables are immutable after construction and safe to share
// between threads; declare them `static const` inside the read_value.
//
// Duplicate keys never reach this reader: the parsed value holds each key
// once (`base::parse_strict` rejects repeated keys with its own text).
// `Error::duplicate_field` is offered for callers that see duplicates
// themselves.
//
// Writing. The same field table also writes a record, so that its keys are
// declared once; such a table is declared `WritableFields<T>` (a plain
// `Fields<T>` only reads, and compiles no writing code):
//   - required and defaulted fields are always written (a defaulted field
//     declared with `Written::kUnlessDefault` is left out while it holds its
//     default);
//   - an absent optional field is written as null (`Absent::kNull`, the
//     default) or left out (`Absent::kOmit`), as the record's JSON form has
//     it;
//   - `write(value)` gives the JSON form (keys in byte order, as every JSON
//     value the system builds); `write_ordered(value)` keeps the declaration
//     order, for records stored with a fixed key order.
// `write_value(const T&)` is the customization point of the write side, found
// the same way as `read_value`; it returns the value's JSON form (Json or
// OrderedJson). Writers for std::string, bool, the arithmetic types, raw
// Json, std::optional (null when empty), std::vector and
// std::map<std::string, T> are built in. A table whose field types cannot all
// be written still reads; writing it is a programming error.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"

namespace vantorel::base::record {

// A reader's failure: one message text.
struct Error {
  std::string message;

  // "missing field `{}`"
  static Error missing_field(std::string_view field);
  // "duplicate field `{}`"
  static Error duplicate_field(std::string_view field);
  // "unknown variant `{}`, expected {}" with the list as `one_of` gives it;
  // with no variants: "unknown variant `{}`, there are no variants".
  static Error unknown_variant(std::string_view variant, const std::vector<std::string>& expected);
  // "invalid type: {}, expected {}", the found value described by `unexpected`.
  static Error invalid_type(const Json& found, std::string_view expected);
  // "invalid value: {}, expected {}"
  static Error invalid_value(const Json& found, std::string_view expected);
  // "invalid length {}, expected {}"
  static Error invalid_length(std::size_t length, std::string_view expected);
  // Any other text, as is.
  static Error custom(std::string message);

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// How a found value is named in messages: "unit value", "boolean `true`",
// "integer `5`", "integer `-5`", "floating point `1.5`" (a float without a
// fraction keeps ".0": "floating point `64000.0`"), "string \"x\"" (the text
// escaped: \" \\ \n \r \t \0 and \u{..} for other control characters),
// "sequence", "map".
std::string unexpected(const Json& value);

// The list of expected names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string>& names);

// Type tag carrying T to the `read_value` overloads.
template <class T>
struct As {};

// A value being read. `buffered` is true inside the content of a union
// (tagged or untagged), which the reader has already taken apart once to
// find the variant. There the rules are a little wider: a nested tagged
// union also accepts its tag as the variant's position number, an
// enumeration in its one-key-object form also accepts {} as the key's value,
// and a positional record with too many values reports "expected N elements
// in sequence" instead of "expected fewer elements in array".
class Input {
 public:
  explicit Input(const Json& json, bool buffered = false) : json_(&json), buffered_(buffered) {}

  const Json& json() const { return *json_; }
  bool buffered() const { return buffered_; }

  // A nested value, read in the same mode.
  Input child(const Json& json) const { return Input(json, buffered_); }
  // The same value entering a union's content.
  Input buffered_view() const { return Input(*json_, true); }

 private:
  const Json* json_;
  bool buffered_;
};

// A reader of one value type, for fields that need a custom reading.
template <class T>
using ReadFn = std::function<Result<T>(const Input&)>;

// ---- Built-in readers ------------------------------------------------------

// "a string"
Result<std::string> read_value(const Input& in, As<std::string>);
// "a boolean"
Result<bool> read_value(const Input& in, As<bool>);
// Any JSON value, null included (a copy).
Result<Json> read_value(const Input& in, As<Json>);
// "f64" / "f32": integers are accepted and converted.
Result<double> read_value(const Input& in, As<double>);
Result<float> read_value(const Input& in, As<float>);

namespace detail {
Result<std::uint64_t> read_unsigned(const Input& in, std::uint64_t max, std::string_view name);
Result<std::int64_t> read_signed(const Input& in, std::int64_t min, std::int64_t max, std::string_view name);

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool kSigned = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return kSigned ? "i8" : "u8";
    case 2: return kSigned ? "i16" : "u16";
    case 4: return kSigned ? "i32" : "u32";
    default: return kSigned ? "i64" : "u64";
  }
}
}  // namespace detail

// Integers: "u32", "u64", "i64", ... A value out of range fails with
// "invalid value: integer `{}`, expected u32"; a float with "invalid type:
// floating point `{}`, expected u32".
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !std::is_same_v<I, char>) Result<I> read_value(const Input& in, As<I>) {
  constexpr auto kName = detail::integer_name<I>();
  if constexpr (std::is_unsigned_v<I>) {
    auto v = detail::read_unsigned(in, std::numeric_limits<I>::max(), kName);
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<I>(*v);
  } else {
    auto v = detail::read_signed(in, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), kName);
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<I>(*v);
  }
}

// Entry points. `read<T>(json)` reads a top-level value.
template <class T>
Result<T> read(const Input& in) {
  return read_value(in, As<T>{});
}
template <class T>
Result<T> read(const Json& json) {
  return read<T>(Input(json));
}

// null gives none; anything else is read as T.
template <class T>
Result<std::optional<T>> read_value(const Input& in, As<std::optional<T>>) {
  if (in.json().is_null()) return std::optional<T>();
  auto v = read<T>(in);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}

// "a sequence"; elements in order, the first failing one is reported.
template <class T>
Result<std::vector<T>> read_value(const Input& in, As<std::vector<T>>) {
  if (!in.json().is_array()) return std::unexpected(Error::invalid_type(in.json(), "a sequence"));
  std::vector<T> out;
  out.reserve(in.json().size());
  for (const auto& element : in.json()) {
    auto v = read<T>(in.child(element));
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// "a map"; values in key order, the first failing one is reported.
template <class T>
Result<std::map<std::string, T>> read_value(const Input& in, As<std::map<std::string, T>>) {
  if (!in.json().is_object()) return std::unexpected(Error::invalid_type(in.json(), "a map"));
  std::map<std::string, T> out;
  for (const auto& [key, value] : in.json().items()) {
    auto v = read<T>(in.child(value));
    if (!v) return std::unexpected(std::move(v.error()));
    out.emplace(key, std::move(*v));
  }
  return out;
}

// ---- Built-in writers ------------------------------------------------------

namespace detail {
// Carries the record namespace into argument-dependent lookup, so that the
// built-in writers below are found for std types wherever they are used.
struct WriteTag {};

inline OrderedJson write_builtin(const std::string& value, WriteTag) { return value; }
inline OrderedJson write_builtin(bool value, WriteTag) { return value; }
inline OrderedJson write_builtin(const Json& value, WriteTag) { return OrderedJson(value); }
inline OrderedJson write_builtin(const OrderedJson& value, WriteTag) { return value; }
template <class N>
requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool> && !std::is_same_v<N, char>) OrderedJson
    write_builtin(N value, WriteTag) {
  return value;
}

template <class M>
concept HasWriteValue = requires(const M& value) {
  write_value(value);
};
template <class M>
concept HasBuiltinWriter = requires(const M& value) {
  write_builtin(value, WriteTag{});
};
}  // namespace detail

// Whether values of M can be written: a `write_value` of their own, or a
// built-in writer.
template <class M>
concept Writable = detail::HasWriteValue<M> || detail::HasBuiltinWriter<M>;

// The JSON form of any writable value, in declaration order where it has one.
template <Writable T>
OrderedJson write(const T& value) {
  if constexpr (detail::HasWriteValue<T>) {
    return OrderedJson(write_value(value));
  } else {
    return write_builtin(value, detail::WriteTag{});
  }
}

namespace detail {
template <Writable T>
OrderedJson write_builtin(const std::optional<T>& value, WriteTag) {
  return value ? record::write(*value) : OrderedJson(nullptr);
}
template <Writable T>
OrderedJson write_builtin(const std::vector<T>& value, WriteTag) {
  OrderedJson out = OrderedJson::array();
  for (const auto& element : value) out.push_back(record::write(element));
  return out;
}
template <Writable T>
OrderedJson write_builtin(const std::map<std::string, T>& value, WriteTag) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, element] : value) out[key] = record::write(element);
  return out;
}
}  // namespace detail

// ---- Records ---------------------------------------------------------------

// How an optional field is written while it holds no value.
enum class Absent { kNull, kOmit };
// Whether a defaulted field is written while it holds its default.
enum class Written { kAlways, kUnlessDefault };

namespace detail {
enum class FieldKind { kRequired, kOptional, kDefaulted };

// The part of a field table that does not depend on the record type.
struct FieldMeta {
  std::string key;
  FieldKind kind;
};

// What the reading algorithm calls back into a table: `read(target, i,
// input)` reads field i from a present value; `absent(target, i)` applies an
// absent optional or defaulted field.
struct FieldCalls {
  void* target;
  std::optional<Error> (*read)(void* target, std::size_t index, const Input& value);
  void (*absent)(void* target, std::size_t index);
};

// Runs the reading algorithm over a field table. `expecting` is "struct
// Name" or "struct variant Union::Name".
std::optional<Error> read_fields(const Input& in, const std::string& expecting, const std::vector<FieldMeta>& fields,
                                 const std::vector<std::size_t>& by_key, const FieldCalls& calls);
}  // namespace detail

// The field table of a record type T (default-constructible; the read value
// starts from T{} and each field is assigned). Fields are declared in
// declaration order, which fixes the positional form and which missing field
// is reported first.
//
// A field is its slot (its member pointer, with its custom reader and
// default, if any) and plain pointers to the functions of its member type's
// kind: each member type's reader, and writer, is compiled once per record
// type and shared by every field of that type. Each function takes the
// slot as the type it was made for, and add() pairs them by that type, so
// a function of one kind of field given the slot of another does not
// compile. Only a table declared `kWritable` (WritableFields<T>) has
// writers; a table that is only read compiles none.
template <class T, bool kWritable = false>
class Fields {
 public:
  // A plain record: expects "struct {name}".
  explicit Fields(std::string name) : expecting_("struct " + std::move(name)) {}
  // A variant of a tagged union, e.g. variant("ToolContent::Text"): expects
  // "struct variant {qualified_name}".
  static Fields variant(std::string qualified_name) {
    Fields f("");
    f.expecting_ = "struct variant " + std::move(qualified_name);
    return f;
  }

  // Must be present (null is a value: it fails unless M accepts null).
  // Always written.
  template <class M>
  Fields& required(std::string key, M T::*member, ReadFn<M> reader = {}) {
    return add<Slot<M>, &read_member<M>, nullptr, writer_of<M>()>(std::move(key), detail::FieldKind::kRequired,
                                                                  Slot<M>{member, std::move(reader)});
  }

  // Absent or null gives none. Written as null while none, or left out with
  // Absent::kOmit.
  template <class M>
  Fields& optional(std::string key, std::optional<M> T::*member, ReadFn<M> reader = {}) {
    return optional(std::move(key), member, Absent::kNull, std::move(reader));
  }
  template <class M>
  Fields& optional(std::string key, std::optional<M> T::*member, Absent when_absent, ReadFn<M> reader = {}) {
    constexpr auto write = [] {
      if constexpr (kWritable && Writable<M>) {
        return &write_optional<M>;
      } else {
        return nullptr;
      }
    }();
    return add<OptionalSlot<M>, &read_optional<M>, &absent_optional<M>, write>(
        std::move(key), detail::FieldKind::kOptional, OptionalSlot<M>{member, std::move(reader), when_absent});
  }

  // Absent gives `value`; a present null fails unless M accepts null.
  // Written always, or with Written::kUnlessDefault only while it differs
  // from `value`.
  template <class M>
  Fields& defaulted(std::string key, M T::*member, std::type_identity_t<M> value, ReadFn<M> reader = {}) {
    return defaulted(std::move(key), member, std::move(value), Written::kAlways, std::move(reader));
  }
  template <class M>
  Fields& defaulted(std::string key, M T::*member, std::type_identity_t<M> value, Written written,
                    ReadFn<M> reader = {}) {
    DefaultSlot<M> slot{{member, std::move(reader)}, std::move(value)};
    if constexpr (kWritable && Writable<M>) {
      if (written == Written::kUnlessDefault) {
        return add<DefaultSlot<M>, &read_member<M>, &absent_default<M>, &write_unless_default<M>>(
            std::move(key), detail::FieldKind::kDefaulted, std::move(slot));
      }
    }
    return add<DefaultSlot<M>, &read_member<M>, &absent_default<M>, writer_of<M>()>(
        std::move(key), detail::FieldKind::kDefaulted, std::move(slot));
  }

  // Read leniently: a present value that does not read as M (null
  // included, unless M accepts null) counts as absent, and absent gives
  // `fallback`. Never fails. For request members that hosts have always
  // been free to send loosely (a wrong kind is ignored, not refused).
  // Written like a defaulted field.
  template <class M>
  Fields& lenient(std::string key, M T::*member, std::type_identity_t<M> fallback, ReadFn<M> reader = {}) {
    return add<DefaultSlot<M>, &read_lenient<M>, &absent_default<M>, writer_of<M>()>(
        std::move(key), detail::FieldKind::kDefaulted,
        DefaultSlot<M>{{member, std::move(reader)}, std::move(fallback)});
  }

  // Reads an object or the positional array form; other kinds fail with
  // "invalid type: {}, expected struct Name".
  Result<T> read(const Input& in) const {
    T out{};
    Target target{this, &out};
    auto err = detail::read_fields(in, expecting_, meta_, by_key_, {&target, &read_at, &absent_at});
    if (err) return std::unexpected(std::move(*err));
    return out;
  }
  Result<T> read(const Json& json) const { return read(Input(json)); }

  // The record's JSON object in declaration order. Throws std::logic_error
  // when a field's type has no writer (a programming error).
  OrderedJson write_ordered(const T& value) const requires kWritable {
    OrderedJson out = OrderedJson::object();
    for (std::size_t i = 0; i < meta_.size(); ++i) {
      const Field& field = fields_[i];
      if (!field.write) throw std::logic_error("record field `" + meta_[i].key + "` has no writer");
      if (auto written = field.write(field.slot, value)) out[meta_[i].key] = std::move(*written);
    }
    return out;
  }
  // The record's JSON object, keys in byte order.
  Json write(const T& value) const requires kWritable { return Json(write_ordered(value)); }

 private:
  // What a field holds, by the kind of its declaration.
  template <class M>
  struct Slot {
    M T::*member;
    ReadFn<M> reader;
  };
  template <class M>
  struct DefaultSlot : Slot<M> {
    M fallback;
  };
  template <class M>
  struct OptionalSlot {
    std::optional<M> T::*member;
    ReadFn<M> reader;
    Absent when_absent;
  };

  // A field as the reading algorithm and the writer call it: its slot and
  // the functions of its kind, made for that slot by add().
  using ReadField = std::optional<Error> (*)(const void* slot, const Input& in, T& out);
  using AbsentField = void (*)(const void* slot, T& out);
  // The field's written value; none leaves the key out.
  using WriteField = std::optional<OrderedJson> (*)(const void* slot, const T& value);

  struct Field {
    ReadField read;
    AbsentField absent;  // none for a required field
    WriteField write;    // none: no writer
    const void* slot;
  };

  template <class M>
  static Result<M> read_as(const ReadFn<M>& reader, const Input& in) {
    return reader ? reader(in) : record::read<M>(in);
  }

  // The functions of each kind of field, typed by the slot they read: a
  // function given a slot of another kind does not compile (see add()).
  template <class M>
  static std::optional<Error> read_member(const Slot<M>& slot, const Input& in, T& out) {
    auto v = read_as(slot.reader, in);
    if (!v) return std::move(v.error());
    out.*slot.member = std::move(*v);
    return std::nullopt;
  }
  template <class M>
  static std::optional<Error> read_lenient(const DefaultSlot<M>& slot, const Input& in, T& out) {
    auto v = read_as(slot.reader, in);
    out.*slot.member = v ? std::move(*v) : slot.fallback;
    return std::nullopt;
  }
  template <class M>
  static std::optional<Error> read_optional(const OptionalSlot<M>& slot, const Input& in, T& out) {
    if (in.json().is_null()) {
      out.*slot.member = std::nullopt;
      return std::nullopt;
    }
    auto v = read_as(slot.reader, in);
    if (!v) return std::move(v.error());
    out.*slot.member = std::move(*v);
    return std::nullopt;
  }
  template <class M>
  static void absent_default(const DefaultSlot<M>& slot, T& out) {
    out.*slot.member = slot.fallback;
  }
  template <class M>
  static void absent_optional(const OptionalSlot<M>& slot, T& out) {
    out.*slot.member = std::nullopt;
  }

  // Fields of a type without a writer, and every field of a table that is
  // only read, get none.
  template <class M>
  static constexpr auto writer_of() {
    if constexpr (kWritable && Writable<M>) {
      return &write_member<M>;
    } else {
      return nullptr;
    }
  }
  template <class M>
  static std::optional<OrderedJson> write_member(const Slot<M>& slot, const T& value) {
    return record::write(value.*slot.member);
  }
  template <class M>
  static std::optional<OrderedJson> write_unless_default(const DefaultSlot<M>& slot, const T& value) {
    if (value.*slot.member == slot.fallback) return std::nullopt;
    return record::write(value.*slot.member);
  }
  template <class M>
  static std::optional<OrderedJson> write_optional(const OptionalSlot<M>& slot, const T& value) {
    const auto& field = value.*slot.member;
    if (!field) return slot.when_absent == Absent::kOmit ? std::nullopt : std::optional<OrderedJson>(nullptr);
    return record::write(*field);
  }

  // The one place a slot is seen without its type: each of these is made
  // for the slot type S that add() stored, and calls the typed function.
  template <class S, auto kRead>
  static std::optional<Error> read_slot(const void* slot, const Input& in, T& out) {
    return kRead(*static_cast<const S*>(slot), in, out);
  }
  template <class S, auto kAbsent>
  static void absent_slot(const void* slot, T& out) {
    kAbsent(*static_cast<const S*>(slot), out);
  }
  template <class S, auto kWrite>
  static std::optional<OrderedJson> write_slot(const void* slot, const T& value) {
    return kWrite(*static_cast<const S*>(slot), value);
  }

  // The reading algorithm's way back into this table.
  struct Target {
    const Fields* fields;
    T* out;
  };
  static std::optional<Error> read_at(void* target, std::size_t index, const Input& value) {
    auto& t = *static_cast<Target*>(target);
    const Field& field = t.fields->fields_[index];
    return field.read(field.slot, value, *t.out);
  }
  static void absent_at(void* target, std::size_t index) {
    auto& t = *static_cast<Target*>(target);
    const Field& field = t.fields->fields_[index];
    if (field.absent) field.absent(field.slot, *t.out);
  }

  // Keeps `slot` and the functions of its field, each taking it as S.
  // kAbsent and kWrite may be nullptr: none.
  template <class S, auto kRead, auto kAbsent, auto kWrite>
  Fields& add(std::string key, detail::FieldKind kind, S slot) {
    auto owner = std::make_shared<const S>(std::move(slot));
    Field field{&read_slot<S, kRead>, nullptr, nullptr, owner.get()};
    if constexpr (!std::is_null_pointer_v<decltype(kAbsent)>) field.absent = &absent_slot<S, kAbsent>;
    if constexpr (!std::is_null_pointer_v<decltype(kWrite)>) field.write = &write_slot<S, kWrite>;
    std::size_t index = meta_.size();
    auto pos = std::upper_bound(by_key_.begin(), by_key_.end(), key,
                                [&](const std::string& k, std::size_t i) { return k < meta_[i].key; });
    meta_.push_back({std::move(key), kind});
    by_key_.insert(pos, index);
    fields_.push_back(field);
    slots_.push_back(std::move(owner));
    return *this;
  }

  std::string expecting_;
  std::vector<detail::FieldMeta> meta_;
  std::vector<std::size_t> by_key_;  // field indices in byte order of keys
  std::vector<Field> fields_;
  // The slots the fields point into; shared by the copies of a table.
  std::vector<std::shared_ptr<const void>> slots_;
};

// The field table of a record that is also written.
template <class T>
using WritableFields = Fields<T, true>;

// ---- Unions ----------------------------------------------------------------

namespace detail {
// Finds the variant index named by a tag value: a string equal to one of
// `tags`; in buffered mode also a non-negative integer position.
Result<std::size_t> read_tag(const Input& tag, const std::vector<std::string>& tags);

// Splits a tagged union's value into (variant index, content): the object
// itself, or the array without its first element. Errors: invalid type
// (expected `expecting`), missing tag, bad tag.
struct TaggedContent {
  std::size_t index;
  Json rest;        // the remaining values of the positional form
  bool positional;  // true: read `rest`, false: read the object itself
};
Result<TaggedContent> split_tagged(const Input& in, const std::string& expecting, const std::string& tag_key,
                                   const std::vector<std::string>& tags);
}  // namespace detail

// A union whose variant is named by a tag key inside the same object as the
// variant's fields: {"type":"text","text":"hi"}; also the positional form
// ["text","hi"]. The tag is checked first: a non-object non-array fails with
// "invalid type: {}, expected internally tagged enum {name}", no tag with
// "missing field `{tag}`", a tag that is not a string with "invalid type:
// {}, expected variant identifier", an unknown tag with "unknown variant
// `{}`, expected ...". Inside another union's content the tag may also be
// the variant's position number (counting from 0 in declaration order).
template <class U>
class TaggedUnion {
 public:
  TaggedUnion(std::string name, std::string tag_key)
      : expecting_("internally tagged enum " + std::move(name)), tag_key_(std::move(tag_key)) {}

  // A variant read by its field table and turned into U with U{value}.
  template <class V, bool kWritable>
  TaggedUnion& variant(std::string tag, Fields<V, kWritable> fields) {
    return variant(std::move(tag), ReadFn<U>([fields = std::move(fields)](const Input& in) -> Result<U> {
                     auto v = fields.read(in);
                     if (!v) return std::unexpected(std::move(v.error()));
                     return U{std::move(*v)};
                   }));
  }
  // A variant with its own reader; it receives the object (tag key included,
  // to be ignored) or the positional values after the tag.
  TaggedUnion& variant(std::string tag, ReadFn<U> reader) {
    tags_.push_back(std::move(tag));
    readers_.push_back(std::move(reader));
    return *this;
  }

  Result<U> read(const Input& in) const {
    auto split = detail::split_tagged(in, expecting_, tag_key_, tags_);
    if (!split) return std::unexpected(std::move(split.error()));
    if (split->positional) return readers_[split->index](Input(split->rest, true));
    return readers_[split->index](in.buffered_view());
  }
  Result<U> read(const Json& json) const { return read(Input(json)); }

  const std::vector<std::string>& tags() const { return tags_; }

 private:
  std::string expecting_;
  std::string tag_key_;
  std::vector<std::string> tags_;
  std::vector<ReadFn<U>> readers_;
};

// A union without a tag: the alternatives are tried in order and the first
// that reads gives the value; when none does the message is "data did not
// match any variant of untagged enum {name}" (the alternatives' own messages
// are not reported).
template <class U>
class Untagged {
 public:
  explicit Untagged(std::string name)
      : message_("data did not match any variant of untagged enum " + std::move(name)) {}

  // An alternative read as V (via read_value) and turned into U with U{value}.
  template <class V>
  Untagged& alternative() {
    return alternative(ReadFn<U>([](const Input& in) -> Result<U> {
      auto v = record::read<V>(in);
      if (!v) return std::unexpected(std::move(v.error()));
      return U{std::move(*v)};
    }));
  }
  Untagged& alternative(ReadFn<U> reader) {
    readers_.push_back(std::move(reader));
    return *this;
  }

  Result<U> read(const Input& in) const {
    Input content = in.buffered_view();
    for (const auto& reader : readers_) {
      auto v = reader(content);
      if (v) return v;
    }
    return std::unexpected(Error::custom(message_));
  }
  Result<U> read(const Json& json) const { return read(Input(json)); }

 private:
  std::string message_;
  std::vector<ReadFn<U>> readers_;
};

namespace detail {
// Reads an enumeration's value name: a string, or an object with a single
// key whose value is null (or {} in buffered mode). Returns the index.
Result<std::size_t> read_enum(const Input& in, const std::vector<std::string>& names);
}  // namespace detail

// An enumeration written as a JSON string: "end_turn". Also read from
// {"end_turn":null}. Unknown names fail with "unknown variant `{}`,
// expected ..."; other kinds with "invalid type: {}, expected string or map".
template <class E>
class Enum {
 public:
  explicit Enum(std::vector<std::pair<std::string, E>> values) {
    for (auto& [name, value] : values) {
      names_.push_back(std::move(name));
      values_.push_back(value);
    }
  }

  Result<E> read(const Input& in) const {
    auto i = detail::read_enum(in, names_);
    if (!i) return std::unexpected(std::move(i.error()));
    return values_[*i];
  }
  Result<E> read(const Json& json) const { return read(Input(json)); }

  // The written name of a value ("" if the value is not in the table).
  const std::string& name_of(E value) const {
    static const std::string kEmpty;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (values_[i] == value) return names_[i];
    }
    return kEmpty;
  }

 private:
  std::vector<std::string> names_;
  std::vector<E> values_;
};

}  // namespace vantorel::base::record
