#include "cli/dispatch.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/cancellation.h"
#include "base/fs.h"
#include "base/live_groups.h"
#include "base/signal_watch.h"
#include "base/text.h"
#include "core/handler/agent/methods.h"
#include "core/router.h"
#include "core/stdio/writer.h"
#include "protocol/line_sender.h"

namespace vantorel::cli {

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::string line = "error: " + message + "\n";
  if (std::fflush(stdout) != 0) std::clearerr(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(nullptr);
  std::_Exit(1);
}

[[noreturn]] void fail_output(int error) {
  fail("cannot write output: " + (error != 0 ? std::system_category().message(error) : std::string("write error")));
}

void print_line(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fputc('\n', stdout) == EOF ||
      std::fflush(stdout) != 0) {
    fail_output(errno);
  }
}

protocol::Request make_request(std::string_view method, base::Json params) {
  protocol::Request request;
  request.method = std::string(method);
  if (!params.is_null()) request.params = std::move(params);
  return request;
}

}  // namespace

void leave_with_internal_error(std::string_view what) { fail("internal error: " + std::string(what)); }

void finish_output() {
  std::cout.flush();
  errno = 0;
  const bool failed_before = std::ferror(stdout) != 0 || std::cout.fail();
  if (std::fflush(stdout) != 0) fail_output(errno);
  // The close is where a file system that delays its writes reports them.
  const int fd = ::dup(STDOUT_FILENO);
  errno = 0;
  if (std::fclose(stdout) != 0 || failed_before) fail_output(errno);
  // The descriptor stays taken: nothing opened later gets number 1.
  if (fd >= 0) ::dup2(fd, STDOUT_FILENO);
}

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
  std::optional<base::Json> parsed;
  if (!response.result && response.written_result) {
    // A result written as text by its handler: shown like any other.
    auto value = base::parse(*response.written_result);
    if (!value) fail(fmt::format("cannot format response JSON: {}", value.error().message));
    parsed = std::move(*value);
  }
  if (!response.result && !parsed) return;
  const base::Json& result = response.result ? *response.result : *parsed;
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
  // A pipe or a FIFO too (--file /dev/stdin, --file <(...)): the user named
  // it on purpose. The cap bounds what a stream that never ends can take.
  auto text = base::default_file_system().read_file_or_stream(path, kMaxInputFileBytes);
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

void dispatch_streaming(std::string_view method, base::Json params) {
  std::fflush(stdout);
  // The one-shot services own the runner of every program the run starts
  // (a tool's command, a hook, the Python runtime's uv), so an interrupt
  // reaches them all. Made before the watch: they start no thread.
  core::handler::RouterContext context = core::handler::RouterContext::one_shot();
  const std::shared_ptr<base::LiveGroupRunner> groups = context.services->process_groups;
  // Every program of the run leads a process group of its own, so the
  // terminal's signal, sent to our group only, would end the command and
  // leave them running. Before the run starts any thread, so that every one
  // of them leaves the signals to the watch.
  base::SignalWatch watch({SIGINT, SIGTERM, SIGHUP, SIGQUIT}, [groups](int signal) {
    groups->kill_live_groups();
    std::fflush(nullptr);
    std::_Exit(128 + signal);
  });
  // The stdio server's own pieces: one writer thread is the only reader of
  // the channel and prints each line as soon as it is queued, so a long
  // chat is neither held in memory nor held back by the output bound that
  // the run's event forwarder waits on.
  auto [sender, receiver] = protocol::LineChannel::make();
  // Once nobody reads what the run says (a closed terminal, a pipe into
  // `head`), the run has no one to work for: its first failed write stops it
  // as an interrupt would, its programs killed and no new one started, and
  // the command ends with status 1 once the run has stopped.
  const base::CancellationToken cancel;
  std::atomic<int> output_error{0};
  core::stdio::OutputWriter writer(receiver, STDOUT_FILENO, [&output_error, cancel, groups](int error) {
    output_error.store(error != 0 ? error : EIO);
    cancel.cancel();
    groups->kill_live_groups();
  });
  context.output = sender;
  context.cancel = cancel;
  core::handler::handle_agent(make_request(method, std::move(params)), context);
  writer.finish(sender);
  if (int error = output_error.load(); error != 0) fail_output(error);
}

}  // namespace vantorel::cli
