#include "cli/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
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
  core::Request request;
  request.method = std::string(method);
  if (!params.is_null()) request.params = std::move(params);
  print_response(core::handler::handle(std::move(request)));
}

void print_response(const core::Response& response) {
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

base::Json read_json_file(const std::string& path) {
  auto text = base::read_file(path);
  if (!text) fail(fmt::format("cannot read file {}: {}", path, text.error()));
  if (!base::is_valid_utf8(*text)) fail(fmt::format("cannot read file {}: stream did not contain valid UTF-8", path));
  auto value = base::parse(*text);
  if (!value) fail(fmt::format("invalid JSON in {}: {}", path, value.error().message));
  return std::move(*value);
}

base::Json params_with_config_path(base::Json params, const std::optional<std::string>& config_path) {
  if (config_path) params["config_path"] = *config_path;
  return params;
}

base::Json params_with_sessions_dir(base::Json params, const std::optional<std::string>& sessions_dir) {
  if (sessions_dir) params["sessions_dir"] = *sessions_dir;
  return params;
}

}  // namespace vantorel::cli
