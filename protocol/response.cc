#include "protocol/response.h"

#include <fmt/format.h>

namespace vantorel::protocol {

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

}  // namespace vantorel::protocol
