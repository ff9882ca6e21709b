/*
 * Builds a response and writes it as one JSON line by appending to the caller's string. The
 * factories move the id and result text in; to_line is append_line into an empty string.
 */
#include "protocol/response.h"

#include <string>

namespace vantorel::protocol {

Response Response::err(std::optional<std::string> id, std::int32_t code, std::string_view message) {
  Response r;
  r.id = std::move(id);
  r.error = ErrorBody{code, std::string(message)};
  return r;
}

Response Response::ok_written(std::optional<std::string> id, std::string result_json) {
  Response r;
  r.id = std::move(id);
  r.written_result = std::move(result_json);
  return r;
}

std::string Response::to_line() const {
  std::string out;
  append_line(out);
  return out;
}

void Response::append_line(std::string& out) const {
  // Written by hand to keep the record's field order ("id", "result", "error").
  out += "{\"id\":";
  if (id) {
    base::append_dumped_string(out, *id);
  } else {
    out += "null";
  }
  // Tests presence, not value: a result holding JSON null still writes "result":null.
  if (result) {
    out += ",\"result\":";
    base::append_dump(out, *result);
  } else if (written_result) {
    out += ",\"result\":";
    out += *written_result;
  }
  // The id is always written first, so a leading comma fits here: no id, code -2 and "bad" give
  // {"id":null,"error":{"code":-2,"message":"bad"}}.
  if (error) {
    out += ",\"error\":{\"code\":";
    out += std::to_string(error->code);
    out += ",\"message\":";
    base::append_dumped_string(out, error->message);
    out += '}';
  }
  out += '}';
}

}  // namespace vantorel::protocol
