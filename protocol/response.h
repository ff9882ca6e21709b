#pragma once
// The single answer to a request, and the error codes the protocol knows.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace vantorel::protocol {

using base::Json;

// Error codes of a response.
inline constexpr std::int32_t kUnknownMethod = -1;   // unknown method, or refused by the runtime profile
inline constexpr std::int32_t kInvalidRequest = -2;  // bad line, missing/invalid params, unknown target id
inline constexpr std::int32_t kFailed = -3;          // valid request whose execution failed

struct ErrorBody {
  std::int32_t code = 0;
  std::string message;
};

// Exactly one of result, written_result and error is set. Written with keys
// in the order "id", "result", "error" (and "code", "message" inside the
// error).
struct Response {
  std::optional<std::string> id;
  std::optional<Json> result;
  // The result as JSON text already, written by a handler that answers
  // without building a tree: exactly the text base::dump writes for the
  // value. It goes into the line as it stands.
  std::optional<std::string> written_result;
  std::optional<ErrorBody> error;
  // Its line goes out from another thread, on the request's behalf (a
  // configuration getter that joined another getter's load of its file):
  // the server sends nothing for it.
  bool delivered = false;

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
      r.error = ErrorBody{kFailed, std::string("failed to serialize response result: ") + base::exception_text(ex)};
    }
    return r;
  }
  // `result_json` is the result's text as base::dump writes it.
  static Response ok_written(std::optional<std::string> id, std::string result_json);
  static Response err(std::optional<std::string> id, std::int32_t code, std::string_view message);

  bool is_error() const { return error.has_value(); }
  // The compact JSON text of the response, without the line end.
  std::string to_line() const;
  // The same text appended to `out`.
  void append_line(std::string& out) const;
};

}  // namespace vantorel::protocol
