#pragma once
// The progress of a background preparation of the managed Python runtime,
// as the "python-runtime." methods report it. The preparation itself lives
// in runtime.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantorel::python {

// Where a managed environment lives: decided from the request, or forced to
// the workspace or to a per-session scratch directory.
enum class PythonRuntimeScope : std::uint8_t {
  Auto = 0,
  Workspace = 1,
  SessionScratch = 2,
};

enum class PythonRuntimePrewarmStatus : std::uint8_t {
  idle = 0,
  preparing = 1,
  ready = 2,
  failed = 3,
  abandoned = 4,
};

// "idle", "preparing", "ready", "failed", "abandoned".
std::string_view to_string(PythonRuntimePrewarmStatus status);

// Progress of one background preparation.
struct PythonRuntimePrewarmSnapshot {
  std::string runtime_host_dir;
  std::uint64_t generation = 0;
  std::string status;
  bool has_workspace_binding = false;
  std::optional<std::string> command;
  std::optional<std::string> reason;
  std::optional<std::string> last_error;

  bool operator==(const PythonRuntimePrewarmSnapshot&) const = default;
};

// The JSON object form (keys in byte order, absent members as null).
base::Json to_json(const PythonRuntimePrewarmSnapshot& snapshot);

}  // namespace vantorel::python
