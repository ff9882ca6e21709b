#pragma once
// Which `uv` invocations are package commands, and what a failed one means.
//
// A package command is one whose outcome depends on the package index that
// `uv` talks to: installs (`uv pip install`) and the lock-kind project
// commands (`uv sync`, `uv lock`, `uv add`, `uv remove`). `uv run` and
// `uv venv` are recognised too, as commands that never get an index of
// their own. Everything here is pure text work: no I/O, no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::python {

enum class PythonPackageCommandKind : std::uint8_t {
  Install,
  Lock,
  RuntimeExec,
};

// "Install", "Lock" or "RuntimeExec", as log fields write the kind.
std::string_view to_string(PythonPackageCommandKind kind);

// A direct command: the program must be exactly "uv" once surrounding white
// space is trimmed (a path to uv does not count), with at least one
// argument. "pip" "install" is Install; "sync", "lock", "add", "remove" are
// Lock; "run" and "venv" are RuntimeExec; anything else is none.
std::optional<PythonPackageCommandKind> classify_python_package_process(std::string_view program,
                                                                        const std::vector<std::string>& args);

// A shell command line. A line that holds any shell syntax that could chain,
// redirect or expand ("|", "&", ";", ">", "<", "`", "$", a line feed) is
// never a package command, so that an index is only ever chosen for a line
// that runs `uv` alone.
std::optional<PythonPackageCommandKind> classify_python_package_command(std::string_view command_line);

// The failure class of a failed `uv` run from its output text: "semantic"
// (resolution or usage errors another index would not fix), "tls",
// "timeout", "dns" or "server"; none when no known phrase occurs.
std::optional<std::string> classify_uv_failure(std::string_view output);

// True for the classes that count as a network failure of an index:
// "dns", "tls", "server", "network", "timeout", "connect".
bool is_network_failure_class(std::string_view failure_class);

}  // namespace vantorel::python
