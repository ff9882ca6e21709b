#include "base/record.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/text.h"

namespace vantorel::base::record {

namespace {

using Type = Json::value_t;

// A float in plain positional notation with its shortest round-trip digits,
// "1.5", "0.0000001", "100000000000000000000"; ".0" is added when there is no
// fraction, "64000.0".
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of("0123456789") == std::string::npos) return text;  // inf, nan
  std::string sign;
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  auto e = text.find_first_of("eE");
  if (e != std::string::npos) {
    int exponent = std::stoi(text.substr(e + 1));
    std::string mantissa = text.substr(0, e);
    auto dot = mantissa.find('.');
    std::string digits = mantissa;
    long point = static_cast<long>(mantissa.size());
    if (dot != std::string::npos) {
      digits.erase(dot, 1);
      point = static_cast<long>(dot);
    }
    point += exponent;
    auto size = static_cast<long>(digits.size());
    if (point <= 0) {
      text = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= size) {
      text = digits + std::string(static_cast<std::size_t>(point - size), '0');
    } else {
      text = digits.substr(0, static_cast<std::size_t>(point)) + "." +
             digits.substr(static_cast<std::size_t>(point));
    }
  }
  if (text.find('.') == std::string::npos) text += ".0";
  return sign + text;
}

bool is_non_negative_integer(const Json& j) {
  return j.type() == Type::number_unsigned ||
         (j.type() == Type::number_integer && j.get<std::int64_t>() >= 0);
}

}  // namespace

// ---- Error -----------------------------------------------------------------

Error Error::missing_field(std::string_view field) {
  return {fmt::format("missing field `{}`", field)};
}

Error Error::duplicate_field(std::string_view field) {
  return {fmt::format("duplicate field `{}`", field)};
}

Error Error::unknown_variant(std::string_view variant, const std::vector<std::string>& expected) {
  const std::string shown = excerpt(variant) + "`" + excerpt_length(variant);
  if (expected.empty()) return {fmt::format("unknown variant `{}, there are no variants", shown)};
  return {fmt::format("unknown variant `{}, expected {}", shown, one_of(expected))};
}

Error Error::invalid_type(const Json& found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", unexpected(found), expected)};
}

Error Error::invalid_value(const Json& found, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", unexpected(found), expected)};
}

Error Error::invalid_length(std::size_t length, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", length, expected)};
}

Error Error::custom(std::string message) { return {std::move(message)}; }

// ---- Descriptions ----------------------------------------------------------

std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return "unit value";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Type::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Type::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Type::string: {
      const auto& text = value.get_ref<const std::string&>();
      return "string " + debug_quoted_chars(excerpt(text)) + excerpt_length(text);
    }
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
  }
  return "unit value";
}

std::string one_of(const std::vector<std::string>& names) {
  switch (names.size()) {
    case 0:
      return "nothing";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

// ---- Built-in readers ------------------------------------------------------

Result<std::string> read_value(const Input& in, As<std::string>) {
  if (!in.json().is_string()) return std::unexpected(Error::invalid_type(in.json(), "a string"));
  return in.json().get<std::string>();
}

Result<bool> read_value(const Input& in, As<bool>) {
  if (!in.json().is_boolean()) return std::unexpected(Error::invalid_type(in.json(), "a boolean"));
  return in.json().get<bool>();
}

Result<Json> read_value(const Input& in, As<Json>) { return in.json(); }

Result<double> read_value(const Input& in, As<double>) {
  if (!in.json().is_number()) return std::unexpected(Error::invalid_type(in.json(), "f64"));
  return in.json().get<double>();
}

Result<float> read_value(const Input& in, As<float>) {
  if (!in.json().is_number()) return std::unexpected(Error::invalid_type(in.json(), "f32"));
  return static_cast<float>(in.json().get<double>());
}

namespace detail {

Result<std::uint64_t> read_unsigned(const Input& in, std::uint64_t max, std::string_view name) {
  const Json& j = in.json();
  if (is_non_negative_integer(j)) {
    std::uint64_t v = j.type() == Type::number_unsigned
                          ? j.get<std::uint64_t>()
                          : static_cast<std::uint64_t>(j.get<std::int64_t>());
    if (v > max) return std::unexpected(Error::invalid_value(j, name));
    return v;
  }
  if (j.type() == Type::number_integer) return std::unexpected(Error::invalid_value(j, name));
  return std::unexpected(Error::invalid_type(j, name));
}

Result<std::int64_t> read_signed(const Input& in, std::int64_t min, std::int64_t max,
                                 std::string_view name) {
  const Json& j = in.json();
  if (j.type() == Type::number_unsigned) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(max)) return std::unexpected(Error::invalid_value(j, name));
    return static_cast<std::int64_t>(v);
  }
  if (j.type() == Type::number_integer) {
    auto v = j.get<std::int64_t>();
    if (v < min || v > max) return std::unexpected(Error::invalid_value(j, name));
    return v;
  }
  return std::unexpected(Error::invalid_type(j, name));
}

// ---- Records ---------------------------------------------------------------

std::optional<Error> read_fields(
    const Input& in, const std::string& expecting, const std::vector<FieldMeta>& fields,
    const std::vector<std::size_t>& by_key, const FieldCalls& calls) {
  auto read_field = [&](std::size_t index, const Input& value) { return calls.read(calls.target, index, value); };
  auto absent = [&](std::size_t index) { calls.absent(calls.target, index); };
  const Json& json = in.json();
  const std::size_t count = fields.size();

  if (json.is_object()) {
    // Present keys first, in byte order of their names.
    std::vector<bool> present(count, false);
    for (std::size_t index : by_key) {
      auto it = json.find(fields[index].key);
      if (it == json.end()) continue;
      present[index] = true;
      if (auto err = read_field(index, in.child(*it))) return err;
    }
    // Then what is missing, in declaration order.
    for (std::size_t i = 0; i < count; ++i) {
      if (present[i]) continue;
      if (fields[i].kind == FieldKind::kRequired) return Error::missing_field(fields[i].key);
      absent(i);
    }
    return std::nullopt;
  }

  if (json.is_array()) {
    const std::size_t length = json.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (i < length) {
        if (auto err = read_field(i, in.child(json[i]))) return err;
      } else if (fields[i].kind == FieldKind::kDefaulted) {
        absent(i);
      } else {
        return Error::invalid_length(
            i, fmt::format("{} with {} element{}", expecting, count, count == 1 ? "" : "s"));
      }
    }
    if (length > count) {
      if (in.buffered()) {
        return Error::invalid_length(
            length, fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s"));
      }
      return Error::invalid_length(length, "fewer elements in array");
    }
    return std::nullopt;
  }

  return Error::invalid_type(json, expecting);
}

// ---- Unions ----------------------------------------------------------------

Result<std::size_t> read_tag(const Input& tag, const std::vector<std::string>& tags) {
  const Json& j = tag.json();
  if (j.is_string()) {
    const auto& name = j.get_ref<const std::string&>();
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (tags[i] == name) return i;
    }
    return std::unexpected(Error::unknown_variant(name, tags));
  }
  if (tag.buffered() && is_non_negative_integer(j)) {
    std::uint64_t index = j.type() == Type::number_unsigned
                              ? j.get<std::uint64_t>()
                              : static_cast<std::uint64_t>(j.get<std::int64_t>());
    if (index < tags.size()) return static_cast<std::size_t>(index);
    return std::unexpected(
        Error::invalid_value(j, fmt::format("variant index 0 <= i < {}", tags.size())));
  }
  return std::unexpected(Error::invalid_type(j, "variant identifier"));
}

Result<TaggedContent> split_tagged(const Input& in, const std::string& expecting,
                                   const std::string& tag_key,
                                   const std::vector<std::string>& tags) {
  const Json& json = in.json();
  if (json.is_object()) {
    auto it = json.find(tag_key);
    if (it == json.end()) return std::unexpected(Error::missing_field(tag_key));
    auto index = read_tag(in.child(*it), tags);
    if (!index) return std::unexpected(std::move(index.error()));
    return TaggedContent{*index, Json(), false};
  }
  if (json.is_array()) {
    if (json.empty()) return std::unexpected(Error::missing_field(tag_key));
    auto index = read_tag(in.child(json[0]), tags);
    if (!index) return std::unexpected(std::move(index.error()));
    Json rest = Json::array();
    for (std::size_t i = 1; i < json.size(); ++i) rest.push_back(json[i]);
    return TaggedContent{*index, std::move(rest), true};
  }
  return std::unexpected(Error::invalid_type(json, expecting));
}

Result<std::size_t> read_enum(const Input& in, const std::vector<std::string>& names) {
  const Json& j = in.json();
  auto find = [&](const std::string& name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::unexpected(Error::unknown_variant(name, names));
  };
  if (j.is_string()) return find(j.get_ref<const std::string&>());
  if (j.is_object()) {
    if (j.size() != 1) return std::unexpected(Error::invalid_value(j, "map with a single key"));
    auto it = j.begin();
    auto index = find(it.key());
    if (!index) return index;
    const Json& value = it.value();
    bool unit = value.is_null() || (in.buffered() && value.is_object() && value.empty());
    if (!unit) return std::unexpected(Error::invalid_type(value, "unit"));
    return index;
  }
  return std::unexpected(Error::invalid_type(j, "string or map"));
}

}  // namespace detail

}  // namespace vantorel::base::record
