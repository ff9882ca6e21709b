#pragma once
// The managed Python environment of a runtime host directory (the workspace
// or a session scratch directory): where it lives, the project files and the
// git exclusion written for it, the uv runs that lock and create its .venv,
// when an existing .venv is thrown away, and the environment lists that
// child processes receive.
//
// One preparation reads top to bottom in the last section of
// environment.cc: prepare_managed_python_context, then each of its steps in
// the order it takes them, down to the repair of damaged packages
// (repair_packages) and the undoing of what it made (remove_created_files).
// The sections before it are the vocabulary the steps use. The registry
// (runtime.h) enters it from its background task and publishes its outcome.
//
// Everything here blocks on the caller's thread and takes no lock; the
// preparation registry (runtime.h) makes sure one directory is prepared by
// one thread at a time.
//
// The project files (pyproject.toml, .python-version, uv.lock, .venv) are
// changed only when they belong to the managed runtime: pyproject.toml is
// absent together with the others (and there is no setup.py or setup.cfg),
// or declares the name "vantorel-ws-runtime". Otherwise, where a file would be written or
// removed, the preparation fails naming it and changes nothing. A
// .python-version of the user's own beside no pyproject.toml is left as it
// is (every uv call names the interpreter itself).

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
// <temp>/vantorel/python-tools (the uv cache then <temp>/vantorel/uv-cache).
PersistentPythonToolDirectories persistent_python_tool_directories(const base::Environment& vars);

// UV_CACHE_DIR of `env` when set, else uv-cache in the per-user directory,
// else .vantorel/uv-cache in `dir`.
std::filesystem::path workspace_uv_cache_dir(const std::filesystem::path& dir, const base::Environment& env);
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

// ---- Preparing the environment ------------------------------------------------------
// In the order one preparation takes its steps (environment.cc).

// Everything a preparation needs, fixed when it starts.
struct PrepareRequest {
  std::filesystem::path runtime_host_dir;
  bool workspace_binding = false;
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> extra_bin;
  DetectedRuntimes runtimes;
  RuntimeInfo base;
  PythonRuntimeMode mode = PythonRuntimeMode::ForcedManaged;
  std::optional<std::string> auto_reason;
  // Each uv run is killed with its group after this long.
  std::chrono::milliseconds uv_timeout = kUvTimeout;
  // The venv's interpreter is asked for at most this long, once.
  std::chrono::milliseconds interpreter_timeout = kInterpreterProbeTimeout;
  // What the start already asked the interpreter of runtime_host_dir/.venv,
  // so the preparation does not ask it again.
  std::optional<InterpreterCheck> interpreter;
};

// What one preparation made that was not there before, so that a
// preparation ending after an abandon removes exactly that.
struct CreatedFiles {
  bool venv = false;
  bool uv_lock = false;
  bool pyproject = false;
  bool python_version = false;
  bool state_gitignore = false;  // .vantorel/.gitignore
};

// One preparation of the request's runtime host directory: creates or
// repairs the managed environment and gives its context, with the reason
// of the request's mode. A workspace-bound directory that is the managed
// runtime's project and whose .venv an interpreter can run in
// (venv_in_place, and its interpreter runs as the venv's Python) is used as
// it is, uv running only to install its damaged packages again; one that
// lost its interpreter or pyvenv.cfg, or whose interpreter is another
// program, is repaired like any other (ensure_python_environment). An
// interpreter that gave no answer this time ends the preparation with why,
// having changed nothing; it is asked once per preparation (not at all
// when the request carries the start's answer). Another project's .venv is
// never adopted (the preparation refuses to change it). `created` records
// what was made. What the machine's seams throw is left to the caller (the
// registry's task makes it a failed outcome).
PythonOutcome prepare_managed_python_context(const base::Machine& machine, const PrepareRequest& request,
                                             CreatedFiles& created);

// Makes or repairs the .venv of `dir` with uv and gives its context
// (program .venv/bin/python, the environment list, the venv, the flag).
// A .venv is made again when needs_recreate says so or its interpreter
// does not run as its Python (ask_venv_interpreter: kForeign); one whose
// interpreter gave no answer this time (kUnanswered) ends the preparation
// with why, before anything is removed. `asked` is that answer when the
// caller already has it for this venv (it is then not asked again). One kept has its
// damaged packages installed again (reinstall_damaged_packages). In a
// session scratch directory the runtime prepared (not `workspace_binding`),
// a project the agent made there since (its pyproject.toml, setup.py or
// setup.cfg) is kept as it is: neither rewritten, locked nor refused.
// `created` (when given) records what was made, also on failure. Runs on
// the file system, the process runner and the environment (its PATH,
// UV_CACHE_DIR) of `machine`; each uv run is killed with its group after
// `uv_timeout`. Also what a resolution without a preparation computes
// (runtime.h).
std::expected<PythonExecutionContext, std::string> ensure_python_environment(
    const base::Machine& machine, const std::filesystem::path& dir, const RuntimeInfo& base,
    const DetectedRuntimes& runtimes, const std::optional<std::filesystem::path>& extra_bin, bool workspace_binding,
    CreatedFiles* created = nullptr, std::chrono::milliseconds uv_timeout = kUvTimeout,
    std::chrono::milliseconds interpreter_timeout = kInterpreterProbeTimeout,
    const std::optional<InterpreterCheck>& asked = std::nullopt);

// Installs again every distribution of the .venv of `dir` whose files are
// not what its RECORD says (compared by content), through repair_packages:
// one uv run of "pip install --python {venv}/bin/python
// --reinstall-package={name}... {name}=={version}..." in `dir` with the
// directory's uv cache, an index of uv's own choosing. Runs nothing when
// every one is whole. Errors: kNoUv, the cache directory's, repair_packages'.
std::expected<void, std::string> reinstall_damaged_packages(const base::Machine& machine,
                                                            const std::filesystem::path& dir,
                                                            const DetectedRuntimes& runtimes,
                                                            std::chrono::milliseconds timeout = kUvTimeout);

// Followed by each package a reinstall left damaged (DamagedDistribution::
// text), "; " between.
inline constexpr std::string_view kRepairLeftDamage = "reinstalling did not mend";

// Installs packages of `venv` again and checks the result: the one repair
// of every road (a preparation's, each owner's materialisation). uv links each
// installed file to its cache (hard links, or symbolic links in its symlink
// mode), so a file damaged in place is damaged in the cache too and a
// reinstall alone would link the same damage back: the `damaged` packages
// are first removed from the cache ("uv cache clean NAME..."; a clean that
// fails is logged and the reinstall tried all the same), then `install`
// runs (it names them with --reinstall-package), then every package of
// `recheck` (requirements) is compared with its RECORD by content again,
// with the venv's memory. Errors: "cancelled", the clean's or install's,
// or kRepairLeftDamage and what is still not whole.
std::expected<void, std::string> repair_packages(const base::Machine& machine, const UvCall& uv,
                                                 const std::filesystem::path& venv,
                                                 const std::vector<DamagedDistribution>& damaged,
                                                 const std::vector<std::string>& recheck,
                                                 const std::function<std::expected<void, std::string>()>& install);

// The check of a reinstall, for every road that installs packages again:
// the packages of `recheck` (requirements) that `venv` still does not hold
// whole, compared with their RECORDs as `how` says, as kRepairLeftDamage
// and each one's text (logged); none when every one is whole. Blocking:
// reads their files.
std::optional<std::string> damage_left_by_reinstall(base::FileSystem& fs, const std::filesystem::path& venv,
                                                    const std::vector<std::string>& recheck,
                                                    const PackageCheck& how);

// Removes what `created` names in `dir` (links are removed, never followed),
// then .vantorel when it is left empty. Failures are ignored. What the
// registry does with a preparation that ends after an abandon.
void remove_created_files(base::FileSystem& fs, const std::filesystem::path& dir, const CreatedFiles& created);

}  // namespace vantorel::python
