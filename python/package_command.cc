/*
 * Matches text against fixed word lists to sort `uv` invocations and the output of failed runs. A
 * command arrives either as program and arguments or as one shell line; the two classifiers work
 * apart but give the same kinds. A failure's output is searched row by row in a phrase table, and
 * the class found can then be put to the network test.
 */
#include "python/package_command.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "base/unicode_case.h"

namespace vantorel::python {

std::string_view to_string(PythonPackageCommandKind kind) {
  switch (kind) {
    case PythonPackageCommandKind::Install:
      return "Install";
    case PythonPackageCommandKind::Lock:
      return "Lock";
    case PythonPackageCommandKind::RuntimeExec:
      return "RuntimeExec";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is left out.
  return "RuntimeExec";
}

std::optional<PythonPackageCommandKind> classify_python_package_process(std::string_view program,
                                                                        const std::vector<std::string>& args) {
  // The empty test also guards the args[0] read below.
  if (base::trim(program) != "uv" || args.empty()) return std::nullopt;
  // The subcommand must come first: {"--offline", "sync"} gives none.
  const std::string& first = args[0];
  if (first == "pip") {
    if (args.size() >= 2 && args[1] == "install") return PythonPackageCommandKind::Install;
    return std::nullopt;
  }
  if (first == "sync" || first == "lock" || first == "add" || first == "remove") return PythonPackageCommandKind::Lock;
  if (first == "run" || first == "venv") return PythonPackageCommandKind::RuntimeExec;
  return std::nullopt;
}

std::optional<PythonPackageCommandKind> classify_python_package_command(std::string_view command_line) {
  const std::string_view line = base::trim(command_line);
  if (line.empty()) return std::nullopt;
  if (line.find_first_of("|&;><`$\n") != std::string_view::npos) return std::nullopt;
  // The word must end the line or be followed by a space: "uv sync --frozen" matches "uv sync"
  // because line[7] is a space, while "uv synced" does not. The size test keeps that index in
  // range.
  const auto is_or_starts = [line](std::string_view word) {
    return line == word || (line.size() > word.size() && line.starts_with(word) && line[word.size()] == ' ');
  };
  // The line is already trimmed, so the closing space demands an argument: a bare "uv pip install"
  // gives none.
  if (line.starts_with("uv pip install ")) return PythonPackageCommandKind::Install;
  if (is_or_starts("uv sync") || is_or_starts("uv lock")) return PythonPackageCommandKind::Lock;
  if (line.starts_with("uv add ") || line.starts_with("uv remove ")) return PythonPackageCommandKind::Lock;
  if (is_or_starts("uv run") || is_or_starts("uv venv")) return PythonPackageCommandKind::RuntimeExec;
  return std::nullopt;
}

namespace {

struct FailureRow {
  std::string_view failure_class;
  std::vector<std::string_view> phrases;
};

// First matching row wins; "semantic" comes first so that a resolution
// error that also mentions a time-out is not retried on another index.
const std::array<FailureRow, 5>& failure_rows() {
  // Phrases must be lower case, since they are sought in lowered output. Row order decides mixed
  // messages: "dns lookup timed out" is "timeout", not "dns".
  static const std::array<FailureRow, 5> rows = {{
      {"semantic",
       {"no solution found", "unsatisfiable", "requires-python", "package not found", "distribution not found",
        "unexpected argument", "unexpected option", "unknown option", "unrecognized option", "invalid value", "usage:",
        "because", "404", "not found"}},
      {"tls", {"tls", "certificate", "ssl"}},
      {"timeout", {"timed out", "timeout"}},
      {"dns", {"dns", "name or service not known"}},
      {"server",
       {"429", "500", "502", "503", "504", "server error", "connection refused", "connection reset",
        "network is unreachable", "failed to send request"}},
  }};
  return rows;
}

}  // namespace

std::optional<std::string> classify_uv_failure(std::string_view output) {
  const std::string lower = base::unicode_lower(output);
  for (const FailureRow& row : failure_rows()) {
    for (std::string_view phrase : row.phrases) {
      if (lower.find(phrase) != std::string::npos) return std::string(row.failure_class);
    }
  }
  return std::nullopt;
}

// Compares whole names, case included; "semantic" gives false.
bool is_network_failure_class(std::string_view failure_class) {
  static constexpr std::array<std::string_view, 6> kNetwork = {"dns", "tls", "server", "network", "timeout", "connect"};
  for (std::string_view c : kNetwork) {
    if (c == failure_class) return true;
  }
  return false;
}

}  // namespace vantorel::python
