#pragma once
// One-shot requests of the command line: a subcommand becomes one request,
// answered in-process by the method router with minimal services, and its
// outcome is printed. The agent subcommands take the streaming road instead:
// the agent handler runs in-process and its lines are printed as it writes
// them.
//
// Every path that ends the process here (an error printed, a file that
// cannot be read) flushes the standard streams and leaves with _Exit: a
// request may have left threads behind (the session store's background
// reconciliation) that still log, so no static destructor may run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/input_limits.h"
#include "base/json.h"
#include "protocol/response.h"

namespace vantorel::cli {

// Runs one request without an id through the router (JSON null params: no
// params; any other value, an empty object included, is carried as it is)
// and returns its response.
protocol::Response answer(std::string_view method, base::Json params);

// answer() and print_response(): ends the process with status 1 on an error.
void dispatch(std::string_view method, base::Json params);

// Prints a response: an error as "error: {}" on standard error and exit 1; a
// string result unquoted; any other result as indented JSON; no result:
// nothing.
void print_response(const protocol::Response& response);

// The largest file named on the command line that is read.
inline constexpr std::uint64_t kMaxInputFileBytes = base::kMaxInputBytes;

// The JSON document in a file named on the command line, whatever its type:
// a regular file, or a pipe, FIFO or device read to its end.
// Ends the process with status 1 and "error: cannot read file {}: {}" or
// "error: invalid JSON in {}: {}" when the file cannot be read (larger than
// kMaxInputFileBytes: "file is larger than {} bytes") or is not exactly one
// JSON value.
base::Json read_json_file(const std::string& path);

// params with "config_path" / "sessions_dir" set (replaced) when the
// location is given, unchanged otherwise. params must be an object.
base::Json params_with_config_path(base::Json params, const std::optional<std::string>& config_path);
base::Json params_with_sessions_dir(base::Json params, const std::optional<std::string>& sessions_dir);

// Ends the process with status 1 and "error: internal error: {}" on
// standard error: the last line of a program an exception ended.
[[noreturn]] void leave_with_internal_error(std::string_view what);

// Makes sure what was printed on standard output reached it (the final
// flush and close). When it did not, prints "error: cannot write output:
// {}" on standard error and ends the process with status 1. The program
// calls it before it leaves with status 0.
void finish_output();

// Runs an "agent." request in-process through the agent handler and prints
// every line it writes on standard output as it is written, one per line.
// Returns once the handler has returned and what it queued is printed;
// lines that tasks of the run still write afterwards are dropped. Never
// ends the process itself, except on SIGINT, SIGTERM, SIGHUP or SIGQUIT
// during the run: the process groups of every program the run started are
// killed and the process ends with 128 + the signal number. The first
// output write that fails interrupts the run the same way (cancelled, its
// programs' groups killed); once it has stopped, "error: cannot write
// output: {}" and status 1.
void dispatch_streaming(std::string_view method, base::Json params);

}  // namespace vantorel::cli
