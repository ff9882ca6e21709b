#include "cli/dispatch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "core/handler/agent/methods.h"
#include "core/router.h"
#include "core/stdio/writer.h"
#include "protocol/line_sender.h"

namespace vantorel::cli {

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::string line = "error: " + message + "\n";
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(nullptr);
  std::_Exit(1);
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

protocol::Request make_request(std::string_view method, base::Json params) {
  protocol::Request request;
  request.method = std::string(method);
  if (!params.is_null()) request.params = std::move(params);
  return request;
}

}  // namespace

protocol::Response answer(std::string_view method, base::Json params) {
  return core::handler::route(make_request(method, std::move(params)), core::handler::RouterContext::one_shot());
}

void dispatch(std::string_view method, base::Json params) {
  // The services go (and wait for their background work, a store's
  // clean-up) once the answer is printed, so it is never held back by it.
  const core::handler::RouterContext context = core::handler::RouterContext::one_shot();
  print_response(core::handler::route(make_request(method, std::move(params)), context));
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

base::Json read_json_file(const std::string& path) {
  // The project's reader refuses what is not a regular file (a directory, a
  // FIFO, a device) instead of blocking on it.
  auto text = base::default_file_system().read_file(path);
  if (!text) fail(fmt::format("cannot read file {}: {}", path, text.error().message));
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

void dispatch_streaming(std::string_view method, base::Json params, base::ProcessRunner& processes) {
  std::fflush(stdout);
  // The stdio server's own pieces: one writer thread is the only reader of
  // the channel and prints each line as soon as it is queued, so a long
  // chat is neither held in memory nor held back by the output bound that
  // the run's event forwarder waits on.
  auto [sender, receiver] = protocol::LineChannel::make();
  core::stdio::OutputWriter writer(receiver, STDOUT_FILENO);
  core::handler::RouterContext context = core::handler::RouterContext::one_shot();
  context.services->processes = &processes;
  context.output = sender;
  // No token: the command line cancels no running request.
  core::handler::handle_agent(make_request(method, std::move(params)), context);
  writer.finish(sender);
}

}  // namespace vantorel::cli
