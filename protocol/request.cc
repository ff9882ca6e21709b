#include "protocol/request.h"

#include <fmt/format.h>

#include "base/json_member.h"
#include "base/text.h"

namespace vantorel::protocol {

namespace {

// Position just past the end of `text`, in the "line L column C" form the
// JSON reader uses, for faults found after the text itself parsed.
std::string end_position(std::string_view text) {
  base::TextPosition at = base::text_position(text, text.size());
  return fmt::format("at line {} column {}", at.line, at.column);
}

// How a value of the wrong type is described in a reader message.
std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", base::dump(value));
    case Json::value_t::number_float: return fmt::format("floating point `{}`", base::dump(value));
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return fmt::format("string {}{}", base::dump(Json(base::excerpt(text))), base::excerpt_length(text));
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

using Fault = std::unexpected<std::string>;

Fault fault(std::string_view text, std::string_view what) {
  return Fault(fmt::format("{} {}", what, end_position(text)));
}

// An optional string member: absent or null is "no value".
std::expected<std::optional<std::string>, std::string> read_id(std::string_view text, const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) {
    return fault(text, fmt::format("invalid type: {}, expected a string", describe_unexpected(value)));
  }
  return std::optional<std::string>(value.get<std::string>());
}

std::expected<std::string, std::string> read_method(std::string_view text, const Json& value) {
  if (!value.is_string()) {
    return fault(text, fmt::format("invalid type: {}, expected a string", describe_unexpected(value)));
  }
  return value.get<std::string>();
}

std::optional<Json> read_params(Json value) {
  if (value.is_null()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<Request, std::string> Request::parse(std::string_view line) {
  auto parsed = base::parse_strict(line);
  if (!parsed) return std::unexpected(parsed.error().message);
  Json& doc = *parsed;

  Request request;
  if (doc.is_object()) {
    if (auto it = doc.find("id"); it != doc.end()) {
      auto id = read_id(line, *it);
      if (!id) return std::unexpected(id.error());
      request.id = std::move(*id);
    }
    auto method = doc.find("method");
    if (method == doc.end()) return fault(line, "missing field `method`");
    auto name = read_method(line, *method);
    if (!name) return std::unexpected(name.error());
    request.method = std::move(*name);
    if (auto it = doc.find("params"); it != doc.end()) request.params = read_params(std::move(*it));
    return request;
  }

  if (doc.is_array()) {
    // Positional form: [id, method] or [id, method, params].
    if (doc.size() < 2) {
      return fault(line, fmt::format("invalid length {}, expected at least 2 elements in sequence", doc.size()));
    }
    if (doc.size() > 3) {
      return fault(line, fmt::format("invalid length {}, expected at most 3 elements in sequence", doc.size()));
    }
    auto id = read_id(line, doc[0]);
    if (!id) return std::unexpected(id.error());
    auto name = read_method(line, doc[1]);
    if (!name) return std::unexpected(name.error());
    request.id = std::move(*id);
    request.method = std::move(*name);
    if (doc.size() == 3) request.params = read_params(std::move(doc[2]));
    return request;
  }

  return fault(line, fmt::format("invalid type: {}, expected struct Request", describe_unexpected(doc)));
}

std::optional<std::string> Request::param_string(std::string_view key) const {
  if (!params) return std::nullopt;
  return base::string_member(*params, key);
}

}  // namespace vantorel::protocol
