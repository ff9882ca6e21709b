#pragma once
// The JSON Lines envelope between host and runtime: one request per input
// line, one response or event per output line.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantorel::core {

using base::Json;

// Error codes of a response.
inline constexpr std::int32_t kUnknownMethod = -1;   // unknown method, or refused by the runtime profile
inline constexpr std::int32_t kInvalidRequest = -2;  // bad line, missing/invalid params, unknown target id
inline constexpr std::int32_t kFailed = -3;          // valid request whose execution failed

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

struct ErrorBody {
  std::int32_t code = 0;
  std::string message;
};

// Exactly one of result and error is set. Written with keys in the order
// "id", "result", "error" (and "code", "message" inside the error).
struct Response {
  std::optional<std::string> id;
  std::optional<Json> result;
  std::optional<ErrorBody> error;

  // Any value convertible to Json; a conversion failure becomes the -3 error
  // "failed to serialize response result: {}".
  template <typename T>
  static Response ok(std::optional<std::string> id, T&& result) {
    Response r;
    r.id = std::move(id);
    try {
      r.result = Json(std::forward<T>(result));
    } catch (const std::exception& ex) {
      r.result.reset();
      r.error = ErrorBody{kFailed, std::string("failed to serialize response result: ") + ex.what()};
    }
    return r;
  }
  static Response err(std::optional<std::string> id, std::int32_t code, std::string_view message);

  bool is_error() const { return error.has_value(); }
  // The compact JSON text of the response, without the line end.
  std::string to_line() const;
};

// An event line {"data":…,"event":…,"id":…} (keys in byte order), compact.
std::string event_line(const std::optional<std::string>& id, std::string_view event, Json data);

}  // namespace vantorel::core
