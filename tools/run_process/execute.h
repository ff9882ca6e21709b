#pragma once
// One process call after its arguments were read: the direct-mode rewrites
// (or the terminal check), then one supervised run, with the Bun note in
// front of the result when the command was rewritten to Bun.
//
// A uv install or lock-kind command (uv pip install; uv sync, lock, add,
// remove) runs with a package index chosen by the package-index policy
// (python/index_policy.h), passed as UV_DEFAULT_INDEX; an
// install that fails with a network-class failure moves on to the next
// index. Each attempt is logged and recorded in the index state files. The
// index is chosen only where the runtime owns the environment the command
// acts on (the prepared workspace, the session scratch directory:
// runtime_owns_package_environment); a command on a user's own project,
// and one whose index the caller (a variable or an option), the runtime's
// environment, the project or uv's configuration files name, runs once as
// given.

#include <functional>
#include <optional>
#include <string>

#include "base/machine.h"
#include "net/http_client.h"
#include "python/runtime.h"
#include "tools/run_process/run_once.h"

namespace vantorel::tools::run_process {

struct ExecuteRequest {
  std::optional<std::string> program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  EnvList env;
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> runtime_cwd;
  double timeout_secs = 120;
  std::optional<base::CancellationToken> cancel;
  types::Tool::Progress progress;
  bool terminal = false;
  // The argument list reaches the interpreter as given (see ProcessRequest).
  bool verbatim_args = false;
};

// What a process call runs on, beside its request.
struct ExecuteOptions {
  explicit ExecuteOptions(const base::Machine& on) : machine(on) {}

  // Runs its processes, its package-index policy's state files and probes
  // and its time-outs on this machine; its environment is the runtime's own
  // (ProcessRequest::runtime_env).
  base::Machine machine;
  // The Bun executable the JavaScript rewrites use; empty: runtime detection.
  std::function<std::optional<std::string>()> preferred_bun;
  // The managed Python runtime target resolution asks for the shell
  // environment; empty: no managed environment.
  python::PythonRuntimeState* python_runtime = nullptr;
  // The package-index decision of package commands; may be null (see
  // ToolOptions::http).
  net::HttpClient* http = nullptr;
  RunStats* stats = nullptr;
};

types::ToolResult execute_run_process(const ExecuteRequest& request, const ExecuteOptions& options);

// The Bun of this process's runtime detection (its probes, the first time,
// through `runner`).
std::optional<std::string> detected_bun(base::ProcessRunner& runner);

}  // namespace vantorel::tools::run_process
