#pragma once
// One request of the JSON Lines protocol between host and runtime: one
// request per input line.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantorel::protocol {

using base::Json;

struct Request {
  std::optional<std::string> id;  // absent or null: no id
  std::string method;
  std::optional<Json> params;     // absent or null: no params

  // Reads one line (object or [id, method, params?] array). The error is the
  // reader's description of the fault, with line and column.
  static std::expected<Request, std::string> parse(std::string_view line);

  // params["key"] when params is an object holding a string there.
  std::optional<std::string> param_string(std::string_view key) const;
};

}  // namespace vantorel::protocol
