#pragma once
// The managed Python environment of a runtime host directory (the workspace
// or a session scratch directory) as the rest of the runtime sees it
// without preparing it: where it lives and which directories are another
// project's, the question put to a venv's interpreter, the uv runner and
// the environment lists that child processes receive. The preparation
// itself (making, repairing and undoing an environment) is
// python/preparation.h, which builds on this file and never the other way
// round.
//
// Everything here blocks on the caller's thread and takes no lock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/fs.h"
#include "base/machine.h"
#include "base/paths.h"
#include "base/process.h"
#include "python/context.h"
#include "python/installed.h"
#include "python/prewarm.h"
#include "python/runtime_detection/runtime_detection.h"

namespace vantorel::python {

using runtime_detection::DetectedRuntimes;
using runtime_detection::RuntimeInfo;

// The project name that marks a pyproject.toml as the managed runtime's.
inline constexpr std::string_view kProjectName = "vantorel-ws-runtime";
inline constexpr std::string_view kPyprojectText =
    "[project]\nname = \"vantorel-ws-runtime\"\nversion = \"1.0.0\"\nrequires-python = \">3.10\"\ndependencies = []\n";
inline constexpr std::string_view kStateGitignoreText = "*\n!.gitignore\n";
inline constexpr std::string_view kExcludeLine = ".vantorel/";
// Each uv run is killed with its process group after this long.
inline constexpr std::chrono::seconds kUvTimeout{900};

// ---- Runtime host directory --------------------------------------------------

// The canonical path, or the path as given when canonicalisation fails.
std::filesystem::path canonical_or_same(base::FileSystem& fs, const std::filesystem::path& path);
// The directory in its directory form: the path and one separator.
std::string dir_form(const std::filesystem::path& dir);
// A pyproject.toml larger than this is not the managed runtime's (ours is
// about a hundred bytes; one too large to read is another project's too).
inline constexpr std::uint64_t kMaxPyprojectBytes = 1 << 20;
// The name a pyproject.toml's text declares in its [project] table, if any.
std::optional<std::string> declared_project_name(std::string_view text);
// The runtime's own data directory: ".vantorel" in the home directory of
// `env` (canonical when it exists); nothing without a home directory.
std::optional<std::filesystem::path> runtime_data_dir(base::FileSystem& fs, const base::Environment& env);
// The nearest directory at or above `dir` (canonical) that marks another
// project: a pyproject.toml that is not the managed runtime's, a setup.py,
// a setup.cfg, a .venv beside no managed runtime project (not in the home
// directory nor the root, where one belongs to no project) or a .git (a
// git work tree). The walk ends before `stop` when one is given, else at
// the runtime's data directory: what lies there is the runtime's own.
std::optional<std::filesystem::path> other_project_root(
    base::FileSystem& fs, const base::Environment& env, const std::filesystem::path& dir,
    const std::optional<std::filesystem::path>& stop = std::nullopt);
// The session directory `path` lies in: `path` or its nearest ancestor whose
// parent is named "scratch"; nothing when `path` is no directory or has none.
// A folder named scratch inside another project (other_project_root) is
// that project's, not a session's: nothing then, unless it lies in the
// runtime's data directory, which is the runtime's whatever lies above it.
// A .venv in the session directory itself is no such mark (a preparation
// refuses one it did not make).
std::optional<std::filesystem::path> normalize_session_scratch_dir(base::FileSystem& fs, const base::Environment& env,
                                                                   const std::filesystem::path& path);
// Whether `dir` is itself a session scratch directory a preparation made
// the runtime's (normalize_session_scratch_dir keeps it so whatever was
// made in it since).
bool is_prepared_scratch_area(base::FileSystem& fs, const base::Environment& env, const std::filesystem::path& dir);
// Whether `dir` holds the managed runtime's own project: its pyproject.toml
// declares the name kProjectName (the mark a preparation leaves).
bool is_managed_runtime_project(base::FileSystem& fs, const std::filesystem::path& dir);
// Whether `venv` is an environment an interpreter can run in: its
// bin/python (links followed) and its pyvenv.cfg, without which the
// interpreter runs as the base one and sees none of the venv's packages.
bool venv_in_place(base::FileSystem& fs, const std::filesystem::path& venv);
// Why a context prepared for `dir` no longer serves: its venv lost its
// interpreter or pyvenv.cfg, its workspace's pyproject.toml is no longer
// the managed runtime's, `interpreter` (when given) says why the venv's
// interpreter does not answer as its Python, or a package file differs from
// its RECORD (as `check` compares them; one stat per installed file, each
// read whole with kHash). Each text ends saying what mends it.
std::optional<std::string> prepared_context_fault(
    const base::Machine& machine, const std::filesystem::path& dir, const PythonExecutionContext& context,
    RecordCheck check,
    const std::function<std::optional<std::string>(const std::filesystem::path& venv)>& interpreter = {});
// What one run of a venv's interpreter found.
enum class InterpreterAnswer : std::uint8_t {
  // It ran as the venv's Python (its prefix is the venv).
  kServes = 0,
  // It ran, but not as the venv's Python: it exited unsuccessfully or
  // printed no answer (another program: a link to /bin/false), or its
  // prefix is another directory (no pyvenv.cfg read). The venv is made
  // again, as one whose interpreter is gone is.
  kForeign = 1,
  // It is there, but gave no answer this time: it could not be started, did
  // not answer within the bound, was ended by a signal, or the ask was
  // cancelled. Nothing is deleted for it; the caller fails with `why`.
  kUnanswered = 2,
};
struct InterpreterCheck {
  InterpreterAnswer answer = InterpreterAnswer::kServes;
  std::string why;  // empty when it serves

  bool serves() const { return answer == InterpreterAnswer::kServes; }
  bool operator==(const InterpreterCheck&) const = default;
};
inline constexpr std::chrono::seconds kInterpreterProbeTimeout{60};
// Asks the interpreter of `venv` for its prefix: one run of `bin/python -I
// -c`, which prints it between two markers made for this run, killed with
// its group after `timeout` or at a cancel. -I keeps the PYTHON* variables
// and the user's site-packages out of the answer; whatever the venv's .pth
// files or a sitecustomize print at start-up lands outside the markers, so
// it never makes a healthy venv look foreign. The prefix is compared with
// the venv by canonical path. Every place that asks a venv's interpreter
// whether it serves asks through this.
InterpreterCheck ask_venv_interpreter(const base::Machine& machine, const std::filesystem::path& venv,
                                      const std::optional<base::CancellationToken>& cancel = std::nullopt,
                                      std::chrono::milliseconds timeout = kInterpreterProbeTimeout);
// The normalised workspace when it is prepared: its .venv holds bin/python
// and pyvenv.cfg and the directory is the managed runtime's project. A
// user's own project with a .venv of its own is not.
std::optional<std::filesystem::path> workspace_existing_venv(base::FileSystem& fs,
                                                             const std::optional<std::filesystem::path>& workspace);
// The reason a context made for `workspace` gives when the workspace holds
// a venv's interpreter already (kReasonAutoExisting); nothing without one.
std::optional<std::string> auto_managed_reason(base::FileSystem& fs,
                                               const std::optional<std::filesystem::path>& workspace);
// The workspace a run working in `cwd` belongs to, for its Python work: `cwd`
// or its nearest ancestor that is a prepared workspace (workspace_existing_venv:
// what a workspace preparation leaves, and what resolution with that
// workspace uses). Nothing inside a session scratch directory (its own
// environment serves it), and neither the home directory nor the
// file-system root counts: a .venv there belongs to no one project.
// The home directory is that of `env`.
std::optional<std::filesystem::path> enclosing_prepared_workspace(base::FileSystem& fs, const base::Environment& env,
                                                                  const std::filesystem::path& cwd);
std::optional<std::filesystem::path> resolve_runtime_host_dir(base::FileSystem& fs, const base::Environment& env,
                                                              const std::filesystem::path& cwd,
                                                              const std::optional<std::filesystem::path>& workspace,
                                                              const std::optional<std::filesystem::path>& runtime_cwd,
                                                              PythonRuntimeScope scope);

// Says, in the log, which directories a search path (`variable`: PATH,
// PYTHONPATH) of a Python run was built without (base::join_search_path).
void log_left_out(const base::SearchPath& path, std::string_view variable);

// ---- Interpreters and versions -------------------------------------------------

std::filesystem::path python_path_in_venv(const std::filesystem::path& venv);
// An interpreter name ("python", "python3", "py.exe", "python.exe",
// "python3.exe", any ASCII case) whose grandparent directory holds
// pyvenv.cfg (a relative program is taken from `cwd`).
bool is_venv_python_path(base::FileSystem& fs, std::string_view program, const std::filesystem::path& cwd);
// Leading "v" characters removed, then surrounding white space.
std::string normalize_version(std::string_view version);
// Whether the venv must be made again for `expected_version`: missing, no
// bin/python, no pyvenv.cfg, no version in it, or another version. An error
// when pyvenv.cfg cannot be read for another reason.
std::expected<bool, std::string> needs_recreate(base::FileSystem& fs, const std::filesystem::path& venv,
                                                std::string_view expected_version);
// The interpreter venvs are made from: the shipped Python, else the
// installed one.
std::optional<RuntimeInfo> base_interpreter(const DetectedRuntimes& runtimes);
// Why `runtimes` holds no base interpreter: kNoBasePython, followed by ": "
// and each Python that was there but did not answer ("; " between), when
// one did not.
std::string no_base_interpreter_text(const DetectedRuntimes& runtimes);
// The uv that makes and fills venvs: the shipped uv, else the installed one.
std::optional<RuntimeInfo> chosen_uv(const DetectedRuntimes& runtimes);

// ---- Environment lists -----------------------------------------------------------

// The shared directories of the persistent Python tool environments
// (python/owner.h): <tools root>/envs (reserved, never created),
// <tools root>/bin (on the search path of managed Python processes, never
// written here) and the uv cache.
struct PersistentPythonToolDirectories {
  std::filesystem::path envs_dir;
  std::filesystem::path bin_dir;
  std::filesystem::path uv_cache_dir;
};
// The tools root is python-tools in the per-user directory of `vars`, else
// <temp>/vantorel/python-tools; the uv cache is the runtime's
// (runtime_uv_cache_dir, python/uv_cache.h), else <temp>/vantorel/uv-cache.
PersistentPythonToolDirectories persistent_python_tool_directories(const base::Environment& vars);

// PATH (venv/bin, the tools' bin of persistent_python_tool_directories,
// `extra_bin`, then the PATH of `env`, the runtime's), VIRTUAL_ENV with a
// venv, UV_CACHE_DIR with a cache directory.
EnvList build_environment(const std::optional<std::filesystem::path>& venv,
                          const std::optional<std::filesystem::path>& extra_bin,
                          const std::optional<std::filesystem::path>& cache_dir, const base::Environment& env);
// build_environment with the directory's cache, then
// VANTOREL_PYTHON_RUNTIME_ROOT and VANTOREL_PYTHON_RUNTIME_MODE.
EnvList managed_python_environment(const std::filesystem::path& dir, const std::filesystem::path& venv,
                                   const std::optional<std::filesystem::path>& extra_bin, bool workspace_binding,
                                   const base::Environment& env);

// ---- Running uv ------------------------------------------------------------------

// One uv command, run to its end or killed with its group after `timeout`:
// input closed, outputs captured (capped), UV_CACHE_DIR set to `cache_dir`.
// Errors: "failed to execute {program}: {error}" or
// "{program} {args joined} failed: {detail}", the detail being the trimmed
// standard error, else standard output, else "process exited with status
// {status}", or "timed out after {n}s"; "cancelled" when `cancel` was
// cancelled (the group is then ended at once). `extra_env` is set after
// UV_CACHE_DIR (an index of our choice, for instance).
std::expected<void, std::string> run_uv(base::ProcessRunner& runner, const std::string& program,
                                        const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                        const std::filesystem::path& cache_dir,
                                        std::chrono::milliseconds timeout = kUvTimeout, const EnvList& extra_env = {},
                                        const std::optional<base::CancellationToken>& cancel = std::nullopt);

// One uv as a preparation runs it: the program, the directory it runs in,
// its cache (UV_CACHE_DIR), how long each run may take and the cancel that
// ends the run in progress with its group.
struct UvCall {
  base::ProcessRunner& runner;
  std::string program;
  std::filesystem::path cwd;
  std::filesystem::path cache_dir;
  std::chrono::milliseconds timeout = kUvTimeout;
  std::optional<base::CancellationToken> cancel = std::nullopt;

  // run_uv with these.
  std::expected<void, std::string> run(const std::vector<std::string>& args, const EnvList& extra_env = {}) const;
};

}  // namespace vantorel::python
