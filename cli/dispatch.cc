#include "cli/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "core/router.h"

namespace vantorel::cli {

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::string line = "error: " + message + "\n";
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void dispatch(std::string_view method, base::Json params) {
  protocol::Request request;
  request.method = std::string(method);
  if (!params.is_null()) request.params = std::move(params);
  print_response(core::handler::route(std::move(request), core::handler::RouterContext::one_shot()));
}

void print_response(const protocol::Response& response) {
  if (response.error) fail(response.error->message);
  if (!response.result) return;
  const base::Json& result = *response.result;
  if (result.is_string()) {
    print_line(result.get<std::string>());
    return;
  }
  std::string text;
  try {
    text = base::dump_pretty(result);
  } catch (const std::exception& ex) {
    fail(fmt::format("cannot format response JSON: {}", ex.what()));
  }
  print_line(text);
}

}  // namespace vantorel::cli
