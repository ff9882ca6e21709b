#pragma once
// Requests built in-process, as the host would send them, for tests that call
// a router or a handler directly.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "base/json.h"
#include "protocol/request.h"

namespace vantorel::testing {

// {"id": id, "method": method, "params": params}; no params when none.
inline protocol::Request request(std::string method, std::optional<base::Json> params = std::nullopt,
                                 std::optional<std::string> id = std::string("1")) {
  protocol::Request r;
  r.id = std::move(id);
  r.method = std::move(method);
  r.params = std::move(params);
  return r;
}

// As above with params given as JSON text (empty text: no params).
inline protocol::Request request(std::string method, std::string_view params_json,
                                 std::optional<std::string> id = std::string("1")) {
  std::optional<base::Json> params;
  if (!params_json.empty()) {
    auto parsed = base::parse(params_json);
    EXPECT_TRUE(parsed.has_value()) << params_json;
    if (parsed) params = std::move(*parsed);
  }
  return request(std::move(method), std::move(params), std::move(id));
}

// A whole request line read as the server reads it; the test fails when it
// does not parse.
inline protocol::Request parse_request(std::string_view line) {
  auto parsed = protocol::Request::parse(line);
  EXPECT_TRUE(parsed.has_value()) << line;
  return parsed ? std::move(*parsed) : protocol::Request{};
}

// A "tool.execute" line, as the host sends it: tool `name` with `arguments`,
// run in `workspace` (also its working directory) for session "s".
inline std::string tool_execute_line(const std::string& id, const std::string& name, base::Json arguments,
                                     const std::string& workspace) {
  return base::dump(base::Json{{"id", id},
                               {"method", "tool.execute"},
                               {"params",
                                {{"name", name},
                                 {"params", std::move(arguments)},
                                 {"cwd", workspace},
                                 {"workspace", workspace},
                                 {"session_id", "s"}}}});
}

}  // namespace vantorel::testing
