#pragma once
// One-shot requests of the command line: a subcommand becomes one request,
// answered in-process by the method router with minimal services, and its
// outcome is printed.

#include <string_view>

#include "base/json.h"
#include "protocol/response.h"

namespace vantorel::cli {

// Sends one request without an id (JSON null params: no params) through the
// router and prints the outcome; ends the process with status 1 on an error.
void dispatch(std::string_view method, base::Json params);

// Prints a response: an error as "error: {}" on standard error and exit 1; a
// string result unquoted; any other result as indented JSON; no result:
// nothing.
void print_response(const protocol::Response& response);

}  // namespace vantorel::cli
