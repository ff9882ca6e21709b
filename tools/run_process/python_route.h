#pragma once
// Where Python work started through the process tools runs: interpreter
// work in an existing virtual environment or the managed interpreter,
// package work in `uv` bound to the managed environment. Every route goes
// through the server's managed Python runtime (preparation registry and
// context cache); none keeps state of its own, and none ever falls back to
// a system interpreter: without a runtime (null) Python work is refused
// with the isolation refusal.
//
// All of it blocks: it probes the file system, may prepare the managed
// environment, and the readiness wait sleeps on the request's clock.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/runtime.h"
#include "tools/run_process/python_intent.h"
#include "tools/run_process/run_once.h"

namespace vantorel::tools::run_process {

inline constexpr std::string_view kPrewarmRequiredMessage =
    "python environment prewarm is required before executing Python";
inline constexpr std::string_view kNotReadyMessage =
    "python environment is not ready; wait for prewarm to finish before executing Python";
inline constexpr std::string_view kPrewarmFailedMessage = "python runtime prewarm failed";
// How often, and how far apart, the readiness wait asks.
inline constexpr int kReadinessTries = 150;
inline constexpr std::chrono::milliseconds kReadinessInterval{100};

// The target of a recognised intent: interpreter work or package work.
std::expected<ResolvedProcessTarget, std::string> python_intent_target(python::PythonRuntimeState* python,
                                                                       const ProcessRequest& request,
                                                                       const PythonCommandIntent& intent);

// An existing virtual environment for interpreter work: the one the shell
// environment's VIRTUAL_ENV names when it names one (used only when it has
// bin/python), else the first .venv with bin/python of the runtime
// directory, the working directory and the workspace.
std::optional<std::filesystem::path> existing_python_venv(const ProcessRequest& request, const EnvList& shell_env);

// The managed interpreter with `args`: the execution context of the
// request's directories, its site-packages on PYTHONPATH, the call's
// variables last.
std::expected<ResolvedProcessTarget, std::string> managed_interpreter_target(
    python::PythonRuntimeState* python, const ProcessRequest& request, std::vector<std::string> args);

// The environment of a terminal line before the call's variables: a
// `uv pip install` line first waits for the managed environment and takes
// its context's variables; any other line the shell environment.
std::expected<EnvList, std::string> terminal_environment(python::PythonRuntimeState* python,
                                                         const ProcessRequest& request);

// The environment of programs that are not Python work (none without a
// runtime).
EnvList shell_environment(const python::PythonRuntimeState* python, const ProcessRequest& request);

// Starts the preparation of the request's managed environment and waits
// until it is ready: at most kReadinessTries checks, kReadinessInterval
// apart on the request's clock, while the check says it is preparing.
// Nothing, or the error text.
std::optional<std::string> ensure_terminal_python_runtime_ready(python::PythonRuntimeState* python,
                                                                const ProcessRequest& request);

}  // namespace vantorel::tools::run_process
