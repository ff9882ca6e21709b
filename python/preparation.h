#pragma once
// One preparation of the managed Python environment of a runtime host
// directory (the workspace or a session scratch directory): the project
// files and the git exclusion written for it, the uv runs that lock and
// create its .venv, when an existing .venv is thrown away, the repair of
// damaged packages every road shares, and the undoing of what a
// preparation made.
//
// One preparation reads top to bottom in preparation.cc:
// prepare_managed_python_context, then each of its steps in the order it
// takes them, down to the repair of damaged packages (repair_packages) and
// the undoing of what it made (remove_created_files). The vocabulary the
// steps use is python/environment.h's. The registry (runtime.h) enters it
// from its background task and publishes its outcome.
//
// Everything here blocks on the caller's thread and takes no lock; the
// registry (runtime.h) makes sure, through the directory's turn
// (directory_turns.h), that one directory is prepared by one thread at a
// time.
//
// The project files (pyproject.toml, .python-version, uv.lock, .venv) are
// changed only when they belong to the managed runtime: pyproject.toml is
// absent together with the others (and there is no setup.py or setup.cfg),
// or declares the name "vantorel-ws-runtime". Otherwise, where a file would be written or
// removed, the preparation fails naming it and changes nothing. A
// .python-version of the user's own beside no pyproject.toml is left as it
// is (every uv call names the interpreter itself).

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/machine.h"
#include "python/context.h"
#include "python/environment.h"
#include "python/installed.h"

namespace vantorel::python {

// ---- Preparing the environment ------------------------------------------------------
// In the order one preparation takes its steps (preparation.cc).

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
  // Ends the uv run and the interpreter question in progress with their
  // groups (an abandon).
  std::optional<base::CancellationToken> cancel;
};

// What one preparation made that was not there before, so that a
// preparation that fails, or ends after an abandon, removes exactly that.
struct CreatedFiles {
  // The line it added to a git exclude file: the file, its text before and
  // its text after.
  struct ExcludeLine {
    std::filesystem::path file;
    std::string before;
    std::string after;
  };
  bool venv = false;
  bool uv_lock = false;
  bool pyproject = false;
  bool python_version = false;
  bool state_gitignore = false;  // .vantorel/.gitignore
  bool state_dir = false;        // .vantorel itself
  std::optional<ExcludeLine> exclude;
  // The uv cache, where it was made in the directory itself.
  std::optional<std::filesystem::path> uv_cache;
  // The text of the uv.lock it threw away (stale), put back with the rest.
  std::optional<std::string> thrown_away_lock;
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
// with why, before anything is written or removed; so does no uv. `asked` is that answer when the
// caller already has it for this venv (it is then not asked again). One kept has its
// damaged packages installed again (reinstall_damaged_packages). In a
// session scratch directory the runtime prepared (not `workspace_binding`),
// a project the agent made there since (its pyproject.toml, setup.py or
// setup.cfg) is kept as it is: neither rewritten, locked nor refused.
// What was looked for is looked for before anything is written; on any
// failure what was made (`created`) is removed again (remove_created_files),
// and `created` then records nothing. Runs on
// the file system, the process runner and the environment (its PATH,
// UV_CACHE_DIR) of `machine`; each uv run is killed with its group after
// `uv_timeout`. Also what a resolution without a preparation computes
// (runtime.h).
std::expected<PythonExecutionContext, std::string> ensure_python_environment(
    const base::Machine& machine, const std::filesystem::path& dir, const RuntimeInfo& base,
    const DetectedRuntimes& runtimes, const std::optional<std::filesystem::path>& extra_bin, bool workspace_binding,
    CreatedFiles* created = nullptr, std::chrono::milliseconds uv_timeout = kUvTimeout,
    std::chrono::milliseconds interpreter_timeout = kInterpreterProbeTimeout,
    const std::optional<InterpreterCheck>& asked = std::nullopt,
    const std::optional<base::CancellationToken>& cancel = std::nullopt);

// Installs again every distribution of the .venv of `dir` whose files are
// not what its RECORD says (compared by content), through repair_packages:
// one uv run of "pip install --python {venv}/bin/python
// --reinstall-package={name}... {name}=={version}..." in `dir`, without the
// shared cache (repair_uv_environment), an index of uv's own choosing. Runs nothing when
// every one is whole. Errors: kNoUv, the cache directory's, repair_packages'.
std::expected<void, std::string> reinstall_damaged_packages(
    const base::Machine& machine, const std::filesystem::path& dir, const DetectedRuntimes& runtimes,
    std::chrono::milliseconds timeout = kUvTimeout,
    const std::optional<base::CancellationToken>& cancel = std::nullopt);

// Followed by each package a reinstall left damaged (DamagedDistribution::
// text), "; " between.
inline constexpr std::string_view kRepairLeftDamage = "reinstalling did not mend";

// Installs `reinstall` again (with --reinstall-package) without the shared
// uv cache (repair_uv_environment of python/uv_cache.h), with whatever else
// the road installs; an empty list: the road's install as it is.
using RepairInstall =
    std::function<std::expected<void, std::string>(const std::vector<DamagedDistribution>& reinstall)>;

// Installs packages of `venv` again and checks the result: the one repair
// of every road (a preparation's, each owner's materialisation). uv links
// each installed file to its cache (hard links, or symbolic links in its
// symlink mode), which every venv of the user shares, so a file changed in
// place may be changed there too: `install` takes the `damaged` packages
// from a cache of its own run, which mends this venv and takes nothing from
// the others (the shared cache is never cleaned, nor waited for). Where
// nothing was damaged (a new venv, new requirements), a package that the
// install left not whole took a damaged file from the shared cache and is
// installed once more that way. Then every package of `recheck`
// (requirements) is compared with its RECORD by content again, with the
// venv's memory. Errors: the install's, or kRepairLeftDamage and what is
// still not whole.
std::expected<void, std::string> repair_packages(const base::Machine& machine, const UvCall& uv,
                                                 const std::filesystem::path& venv,
                                                 const std::vector<DamagedDistribution>& damaged,
                                                 const std::vector<std::string>& recheck,
                                                 const RepairInstall& install);

// The check of a reinstall, for every road that installs packages again:
// the packages of `recheck` (requirements) that `venv` still does not hold
// whole, compared with their RECORDs as `how` says, as kRepairLeftDamage
// and each one's text (logged); none when every one is whole. Blocking:
// reads their files.
std::optional<std::string> damage_left_by_reinstall(base::FileSystem& fs, const std::filesystem::path& venv,
                                                    const std::vector<std::string>& recheck,
                                                    const PackageCheck& how);

// Removes what `created` names in `dir` (links are removed, never followed),
// then .vantorel when it is left empty, puts back a uv.lock it threw away and
// takes the git exclude line back while the file reads as the preparation
// left it. Failures are ignored.
// What a failed preparation does, and what the registry does with one that
// ends after an abandon.
void remove_created_files(base::FileSystem& fs, const std::filesystem::path& dir, const CreatedFiles& created);

}  // namespace vantorel::python
