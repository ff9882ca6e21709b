#pragma once
// How Python work runs: the interpreter, its environment and why it was
// chosen. Python work never falls back to a system interpreter; where no
// controlled virtual environment can be resolved it is refused with
// kIsolationRefusal.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::python {

// Ordered name/value pairs set on a child on top of the runtime's own
// environment; a later pair of one name wins.
using EnvList = std::vector<std::pair<std::string, std::string>>;

// The log target of the managed Python runtime.
inline constexpr std::string_view kLogTarget = "python";

inline constexpr std::string_view kIsolationRefusal =
    "unable to resolve an isolated Python environment; execution was blocked to avoid falling back to a system Python";
inline constexpr std::string_view kNoBasePython =
    "unable to create an isolated Python environment because no base Python runtime is available";
inline constexpr std::string_view kNoUv =
    "unable to create an isolated Python environment because no uv runtime is available";
inline constexpr std::string_view kPreparingText =
    "python environment is preparing; wait until it reaches ready before executing Python";
inline constexpr std::string_view kNotReadyText =
    "python environment is not ready; wait for prewarm to finish before executing Python";
inline constexpr std::string_view kOutsideVenvText =
    "resolved Python interpreter is outside the controlled venv; execution was blocked to avoid using a system Python";

// The reasons a context carries.
inline constexpr std::string_view kReasonAutoExisting = "auto-existing-runtime";
inline constexpr std::string_view kReasonAutoNoBinding = "auto-no-workspace-binding";
inline constexpr std::string_view kReasonForcedManaged = "forced-managed";
inline constexpr std::string_view kReasonForcedDirect = "forced-direct";

// How a resolution may pick the interpreter. ForcedDirect is always refused.
enum class PythonRuntimeMode : std::uint8_t {
  Auto = 0,
  ForcedManaged = 1,
  ForcedDirect = 2,
};

struct PythonExecutionContext {
  std::string program;  // the interpreter path
  std::vector<std::string> args;
  EnvList env;
  std::optional<std::filesystem::path> venv;
  bool workspace_binding = false;

  bool operator==(const PythonExecutionContext&) const = default;
};

struct ResolvedPythonExecutionContext {
  PythonExecutionContext context;
  std::string reason;
  // Lets a cached context without a venv count as valid; always false for
  // the contexts made here.
  bool reuse = false;

  bool operator==(const ResolvedPythonExecutionContext&) const = default;
};

// A preparation's or resolution's outcome: the context or one error line.
using PythonOutcome = std::expected<ResolvedPythonExecutionContext, std::string>;

}  // namespace vantorel::python
