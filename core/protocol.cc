#include "core/protocol.h"

#include <fmt/format.h>

#include "base/json_member.h"

namespace vantorel::core {

namespace {

// Position just past the end of `text`, in the "line L column C" form the
// JSON reader uses, for faults found after the text itself parsed.
std::string end_position(std::string_view text) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("at line {} column {}", line, column);
}

// How a value of the wrong type is described in a reader message.
std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", base::dump(value));
    case Json::value_t::number_float: return fmt::format("floating point `{}`", base::dump(value));
    case Json::value_t::string: return fmt::format("string {}", base::dump(value));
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

Response Response::err(std::optional<std::string> id, std::int32_t code, std::string_view message) {
  Response r;
  r.id = std::move(id);
  r.error = ErrorBody{code, std::string(message)};
  return r;
}

std::string Response::to_line() const {
  // Written by hand to keep the record's field order ("id", "result", "error").
  std::string out = "{\"id\":";
  out += id ? base::dump(Json(*id)) : "null";
  if (result) {
    out += ",\"result\":";
    out += base::dump(*result);
  }
  if (error) {
    out += fmt::format(",\"error\":{{\"code\":{},\"message\":{}}}", error->code, base::dump(Json(error->message)));
  }
  out += '}';
  return out;
}

std::string event_line(const std::optional<std::string>& id, std::string_view event, Json data) {
  Json line = Json::object();
  line["data"] = std::move(data);
  line["event"] = std::string(event);
  line["id"] = id ? Json(*id) : Json(nullptr);
  return base::dump(line);
}

}  // namespace vantorel::core
