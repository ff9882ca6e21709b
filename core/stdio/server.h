#pragma once
// The stdio server: serves one host over standard input and output for the
// life of the process. Requests arrive as JSON Lines, responses and event
// lines leave through one ordered writer, logs go to standard error.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "base/thread.h"
#include "core/router.h"
#include "core/services.h"
#include "core/stdio/lanes.h"
#include "core/stdio/options.h"
#include "protocol/line_sender.h"

namespace vantorel::core::stdio {

// How the server is wired to the outside world, beside its settings
// (StdioOptions): the defaults are the process's own streams, the real
// router and the real services. Tests replace them.
struct ServerWiringOptions {
  int input_fd = STDIN_FILENO;
  int output_fd = STDOUT_FILENO;
  // How long requests still running at end of input are waited for.
  std::chrono::milliseconds shutdown_wait{5000};
  // Replaces the method router when set (the methods the reader answers,
  // "ping" and the rest of its lane, are still answered by the real one).
  std::function<Response(Request, const handler::RouterContext&)> route;
  // Replaces the streaming ("agent.") road when set.
  std::function<void(Request, const handler::RouterContext&)> route_streaming;
  // Makes the server's services around its output sender; by default
  // Services::for_server. The server owns what it returns.
  std::function<std::shared_ptr<Services>(protocol::LineSender)> make_services;
  // Starts the threads of the request lanes and of the lock watch; empty:
  // the real one. Tests refuse threads here as a process at its limit does.
  base::ThreadStarter start_thread;
  // Called on the reader with each request it has read, before the request
  // is answered or handed on. Tests throw here as a failure on the reader's
  // road would (an allocation).
  std::function<void(const Request&)> on_dispatch;
  // Called each time a request has been handed to its lane (on the reader,
  // or on the lock watch for a request it parked), with its id: from then
  // on it runs, or waits there for a thread. Tests wait for it before they
  // free a thread.
  std::function<void(const std::optional<std::string>& id)> on_queued;
};

struct ShutdownReport {
  // Request threads that had not finished when the wait ran out. They were
  // told to stop (their tokens cancelled) and left running; whatever they
  // queue afterwards is dropped.
  std::size_t abandoned = 0;
  // Holds those threads; null when there were none. Destroying it joins
  // them, so a process that wants to end now must exit without destroying it
  // (and without running static destructors the threads may still use).
  std::unique_ptr<RequestLanes> leftover;
  // The server's services, when threads still use them: the abandoned
  // requests, or background work (a hung listing or name lookup) that did
  // not end within the same wait. Null when nothing runs any more.
  std::shared_ptr<Services> services_in_use;
  // What ended the server when an exception did (the reading, or the
  // shut-down itself, failed): the exception's text, after the shut-down
  // answered what it could and ended the output. Empty otherwise. The
  // process then leaves with its error line.
  std::string failure;
};

// Runs the server on the process's standard streams until end of input and
// the shut-down that follows. Lock failures end the process (status 41, 42).
// A request whose dispatch on the reader throws is answered -3 "internal
// error: {}" and the reading goes on; an exception while a line is read ends
// the reading as a read error does (ShutdownReport::failure).
ShutdownReport run_stdio_with_options(StdioOptions options);

ShutdownReport run_stdio_with_wiring(StdioOptions options, ServerWiringOptions wiring);

}  // namespace vantorel::core::stdio
