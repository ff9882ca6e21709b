#pragma once
// Background preparation of the managed Python runtime.
//
// STAND-IN: this build has no managed Python runtime yet. These functions
// keep the interface the "python-runtime." methods call and answer as a
// runtime that can never be prepared: starting reports an error, there is
// never a snapshot, and abandoning does nothing. The real preparation
// replaces this file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"

namespace vantorel::tools::python_runtime {

// Where a managed environment lives: decided from the request, or forced to
// the workspace or to a per-session scratch directory.
enum class PythonRuntimeScope : std::uint8_t {
  Auto = 0,
  Workspace = 1,
  SessionScratch = 2,
};

// Progress of one background preparation.
struct PythonRuntimePrewarmSnapshot {
  std::string runtime_host_dir;
  std::uint64_t generation = 0;
  std::string status;
  bool has_workspace_binding = false;
  std::optional<std::string> command;
  std::optional<std::string> reason;
  std::optional<std::string> last_error;
};

// The JSON object form (keys in byte order, absent members as null).
base::Json to_json(const PythonRuntimePrewarmSnapshot& snapshot);

// Starts (or joins) the preparation for the runtime location. Blocking.
// A snapshot, nothing, or an error text.
std::expected<std::optional<PythonRuntimePrewarmSnapshot>, std::string> start_python_runtime_prewarm_with_runtime_cwd(
    const std::string& cwd, const std::optional<std::string>& workspace, const std::optional<std::string>& runtime_cwd,
    PythonRuntimeScope scope);

// The current snapshot of the preparation for that location, if any.
std::optional<PythonRuntimePrewarmSnapshot> get_python_runtime_prewarm_snapshot_with_runtime_cwd(
    const std::string& cwd, const std::optional<std::string>& workspace, const std::optional<std::string>& runtime_cwd,
    PythonRuntimeScope scope);

// Abandons the preparation for that location; nothing to report.
void abandon_python_runtime_prewarm_with_runtime_cwd(const std::string& cwd,
                                                      const std::optional<std::string>& workspace,
                                                      const std::optional<std::string>& runtime_cwd,
                                                      PythonRuntimeScope scope);

}  // namespace vantorel::tools::python_runtime
