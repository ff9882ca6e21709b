#pragma once
// One-shot requests of the command line: a subcommand becomes one request,
// answered in-process by the method router, and its outcome is printed.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/protocol.h"

namespace vantorel::cli {

// Sends one request without an id (JSON null params: no params) through the
// router and prints the outcome; ends the process with status 1 on an error.
void dispatch(std::string_view method, base::Json params);

// Prints a response: an error as "error: {}" on standard error and exit 1; a
// string result unquoted; any other result as indented JSON; no result:
// nothing.
void print_response(const core::Response& response);

// The JSON document in a file named on the command line; ends the process
// with status 1 when the file cannot be read or is not one JSON value.
base::Json read_json_file(const std::string& path);

// params with "config_path" / "sessions_dir" set when the location is given.
base::Json params_with_config_path(base::Json params, const std::optional<std::string>& config_path);
base::Json params_with_sessions_dir(base::Json params, const std::optional<std::string>& sessions_dir);

}  // namespace vantorel::cli
