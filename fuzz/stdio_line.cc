// The stdio server's handling of one input line: trim, parse as a request,
// and the answers and events written for it. Every output is one line of
// valid JSON.

#include <string>

#include "base/json.h"
#include "base/text.h"
#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "protocol/event.h"
#include "protocol/request.h"
#include "protocol/response.h"

namespace vantorel::fuzz {

namespace {

void check_line(const std::string& line) {
  VANTOREL_FUZZ_CHECK(line.find('\n') == std::string::npos);
  VANTOREL_FUZZ_CHECK(base::parse_strict(line).has_value());
}

}  // namespace

void stdio_line(std::string_view input) {
  // The line reader hands on only valid UTF-8.
  if (!base::is_valid_utf8(input)) return;
  std::string_view line = base::trim(input);
  if (line.empty()) return;
  auto request = protocol::Request::parse(line);
  if (!request) {
    check_line(protocol::Response::err(std::nullopt, protocol::kInvalidRequest, "invalid JSON: " + request.error())
                   .to_line());
    return;
  }
  base::Json params = request->params ? *request->params : base::Json(nullptr);
  check_line(protocol::Response::ok(request->id, params).to_line());
  check_line(protocol::Response::err(request->id, protocol::kFailed, request->method).to_line());
  check_line(protocol::event_line(request->id, request->method, params));
}

}  // namespace vantorel::fuzz
