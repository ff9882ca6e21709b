#include "python/preparation.h"

#include <algorithm>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "python/files.h"
#include "python/installed.h"
#include "python/uv_cache.h"

namespace vantorel::python {

namespace stdfs = std::filesystem;

// ---- Preparing the environment ------------------------------------------------------
//
// One preparation, top to bottom: prepare_managed_python_context takes the
// steps below in this order; ensure_python_environment, the making or
// repairing of the environment, takes its own steps right after it, and the
// repair of damaged packages comes last, as it does in a preparation. The
// road leaves this file only for what it asks of others (packages_not_whole
// in python/installed.h, the helpers of python/files.h and
// python/marked_answer.h); the registry (runtime.cc) publishes what it
// gives.

namespace {

std::optional<InterpreterCheck> ask_interpreter_once(const base::Machine& machine, const PrepareRequest& request);
PythonExecutionContext keep_workspace_environment(const base::Machine& machine, const PrepareRequest& request);
ResolvedPythonExecutionContext with_reason(const PrepareRequest& request, PythonExecutionContext context);

// Whose the project files of a runtime host directory are: the managed
// runtime's to write, or the agent's own project in a scratch area the
// runtime prepared (kept as it is); anything else is refused.
struct ProjectClaim {
  // The agent's own project: its files are neither rewritten, locked nor
  // removed, and only the environment is kept working.
  bool agents_project = false;
  // A .python-version there already that is kept as it is.
  bool keep_python_version = false;
};

std::expected<PythonExecutionContext, std::string> make_or_repair_environment(
    const base::Machine& machine, const stdfs::path& dir, const RuntimeInfo& base, const DetectedRuntimes& runtimes,
    const std::optional<stdfs::path>& extra_bin, bool workspace_binding, CreatedFiles& created,
    std::chrono::milliseconds uv_timeout, std::chrono::milliseconds interpreter_timeout,
    const std::optional<InterpreterCheck>& asked, const std::optional<base::CancellationToken>& cancel);
std::expected<ProjectClaim, std::string> claim_project_files(base::FileSystem& fs, const base::Environment& env,
                                                             const stdfs::path& dir, bool workspace_binding);
std::expected<void, std::string> exclude_state_dir(base::FileSystem& fs, const base::Environment& env,
                                                   const stdfs::path& dir, CreatedFiles& created);
std::expected<bool, std::string> write_project_files(base::FileSystem& fs, const stdfs::path& dir,
                                                     const ProjectClaim& claim, const std::string& expected_version,
                                                     CreatedFiles& created);
std::expected<bool, std::string> venv_to_remake(const base::Machine& machine, const stdfs::path& dir,
                                                const std::string& expected_version,
                                                std::chrono::milliseconds interpreter_timeout,
                                                const std::optional<InterpreterCheck>& asked,
                                                const std::optional<base::CancellationToken>& cancel);
void throw_away_stale(base::FileSystem& fs, const stdfs::path& dir, const ProjectClaim& claim, bool remake,
                      bool project_changed, CreatedFiles& created);
std::expected<void, std::string> make_uv_cache_dir(base::FileSystem& fs, const stdfs::path& cache);
std::expected<void, std::string> lock_project(base::FileSystem& fs, const stdfs::path& dir, const UvCall& uv,
                                              const RuntimeInfo& base, const ProjectClaim& claim,
                                              CreatedFiles& created);
std::expected<void, std::string> make_venv(base::FileSystem& fs, const stdfs::path& dir, const UvCall& uv,
                                           const RuntimeInfo& base, CreatedFiles& created);

}  // namespace

PythonOutcome prepare_managed_python_context(const base::Machine& machine, const PrepareRequest& request,
                                             CreatedFiles& created) {
  const stdfs::path& dir = request.runtime_host_dir;
  // The interpreter of a venv in place, asked once: one that gave no answer
  // this time ends the preparation here, having changed nothing.
  const std::optional<InterpreterCheck> asked = ask_interpreter_once(machine, request);
  if (asked && asked->answer == InterpreterAnswer::kUnanswered) return std::unexpected(asked->why);
  // The workspace's own environment is used as it is; anything else is
  // made or repaired.
  if (request.workspace_binding && asked && is_managed_runtime_project(machine.fs, dir) && asked->serves()) {
    if (auto repaired = reinstall_damaged_packages(machine, dir, request.runtimes, request.uv_timeout, request.cancel);
        !repaired) {
      return std::unexpected(repaired.error());
    }
    return with_reason(request, keep_workspace_environment(machine, request));
  }
  auto ensured = ensure_python_environment(machine, dir, request.base, request.runtimes, request.extra_bin,
                                           request.workspace_binding, &created, request.uv_timeout,
                                           request.interpreter_timeout, asked, request.cancel);
  if (!ensured) return std::unexpected(ensured.error());
  return with_reason(request, std::move(*ensured));
}

namespace {

// The answer of the interpreter of the directory's .venv when the venv is
// in place (venv_in_place): the start's, when the request carries it, else
// one ask. Nothing when there is no venv to ask.
std::optional<InterpreterCheck> ask_interpreter_once(const base::Machine& machine, const PrepareRequest& request) {
  const stdfs::path venv = request.runtime_host_dir / ".venv";
  if (!venv_in_place(machine.fs, venv)) return std::nullopt;
  if (request.interpreter) return request.interpreter;
  return ask_venv_interpreter(machine, venv, request.cancel, request.interpreter_timeout);
}

// The context of the workspace's own environment, used as it is.
PythonExecutionContext keep_workspace_environment(const base::Machine& machine, const PrepareRequest& request) {
  const stdfs::path& dir = request.runtime_host_dir;
  const stdfs::path venv = dir / ".venv";
  PythonExecutionContext context;
  context.program = python_path_in_venv(venv).string();
  context.env = managed_python_environment(dir, venv, request.extra_bin, true, machine.env);
  context.venv = venv;
  context.workspace_binding = true;
  return context;
}

// The context with the reason of the request's mode.
ResolvedPythonExecutionContext with_reason(const PrepareRequest& request, PythonExecutionContext context) {
  ResolvedPythonExecutionContext resolved;
  resolved.context = std::move(context);
  switch (request.mode) {
    case PythonRuntimeMode::Auto:
      resolved.reason = request.auto_reason.value_or(std::string(kReasonAutoNoBinding));
      break;
    case PythonRuntimeMode::ForcedManaged: resolved.reason = kReasonForcedManaged; break;
    case PythonRuntimeMode::ForcedDirect: resolved.reason = kReasonForcedDirect; break;
  }
  return resolved;
}

}  // namespace

std::expected<PythonExecutionContext, std::string> ensure_python_environment(
    const base::Machine& machine, const stdfs::path& dir, const RuntimeInfo& base, const DetectedRuntimes& runtimes,
    const std::optional<stdfs::path>& extra_bin, bool workspace_binding, CreatedFiles* created_out,
    std::chrono::milliseconds uv_timeout, std::chrono::milliseconds interpreter_timeout,
    const std::optional<InterpreterCheck>& asked, const std::optional<base::CancellationToken>& cancel) {
  base::FileSystem& fs = machine.fs;
  CreatedFiles scratch_record;
  CreatedFiles& created = created_out ? *created_out : scratch_record;
  auto ensured = make_or_repair_environment(machine, dir, base, runtimes, extra_bin, workspace_binding, created,
                                            uv_timeout, interpreter_timeout, asked, cancel);
  if (!ensured) {
    // What a failed preparation wrote goes with it: the folder is left as
    // it was found (but for a stale venv it had to throw away).
    remove_created_files(fs, dir, created);
    created = {};
  }
  return ensured;
}

namespace {

std::expected<PythonExecutionContext, std::string> make_or_repair_environment(
    const base::Machine& machine, const stdfs::path& dir, const RuntimeInfo& base, const DetectedRuntimes& runtimes,
    const std::optional<stdfs::path>& extra_bin, bool workspace_binding, CreatedFiles& created,
    std::chrono::milliseconds uv_timeout, std::chrono::milliseconds interpreter_timeout,
    const std::optional<InterpreterCheck>& asked, const std::optional<base::CancellationToken>& cancel) {
  base::FileSystem& fs = machine.fs;
  // Everything the preparation needs is looked for before anything is
  // written: whose the project files are, uv, and whether the venv's
  // interpreter answers (one that does not ends it here).
  const auto claim = claim_project_files(fs, machine.env, dir, workspace_binding);
  if (!claim) return std::unexpected(claim.error());
  const std::optional<RuntimeInfo> uv = chosen_uv(runtimes);
  if (!uv) return std::unexpected(std::string(kNoUv));
  const std::string expected_version = normalize_version(base.version);
  const auto remake = venv_to_remake(machine, dir, expected_version, interpreter_timeout, asked, cancel);
  if (!remake) return std::unexpected(remake.error());

  if (!entry_exists(fs, dir / ".vantorel")) created.state_dir = true;
  if (auto excluded = exclude_state_dir(fs, machine.env, dir, created); !excluded) {
    return std::unexpected(excluded.error());
  }
  if (auto made = fs.create_dirs(dir, 0777); !made) {
    return std::unexpected("failed to create workspace python runtime dir: " + made.error().message);
  }
  const auto project_changed = write_project_files(fs, dir, *claim, expected_version, created);
  if (!project_changed) return std::unexpected(project_changed.error());
  throw_away_stale(fs, dir, *claim, *remake, *project_changed, created);

  const stdfs::path cache = managed_uv_cache_dir(dir, machine.env);
  if (!entry_exists(fs, cache) && base::path_lies_within(cache, dir)) created.uv_cache = cache;
  if (auto made = make_uv_cache_dir(fs, cache); !made) return std::unexpected(made.error());
  const UvCall call{machine.processes, uv->path, dir, cache, uv_timeout, cancel};
  if (auto locked = lock_project(fs, dir, call, base, *claim, created); !locked) return std::unexpected(locked.error());

  // A venv made now is empty; one kept has its damaged packages installed
  // again.
  const stdfs::path venv = dir / ".venv";
  const stdfs::path interpreter = python_path_in_venv(venv);
  if (!exists(fs, venv) || !exists(fs, interpreter)) {
    if (auto made = make_venv(fs, dir, call, base, created); !made) return std::unexpected(made.error());
  } else if (auto repaired = reinstall_damaged_packages(machine, dir, runtimes, uv_timeout, cancel); !repaired) {
    return std::unexpected(repaired.error());
  }
  if (!exists(fs, interpreter))
    return std::unexpected("workspace Python runtime missing interpreter: " + interpreter.string());

  PythonExecutionContext context;
  context.program = interpreter.string();
  context.env = build_environment(venv, extra_bin, cache, machine.env);
  context.env.emplace_back("VANTOREL_PYTHON_RUNTIME_ROOT", dir_form(dir));
  context.venv = venv;
  context.workspace_binding = workspace_binding;
  return context;
}

std::string refusal(const stdfs::path& file) {
  return "refusing to change " + file.string() +
         ": it belongs to an existing Python project, not to the managed Python runtime";
}

std::expected<ProjectClaim, std::string> claim_project_files(base::FileSystem& fs, const base::Environment& env,
                                                             const stdfs::path& dir, bool workspace_binding) {
  const stdfs::path pyproject = dir / "pyproject.toml";
  const stdfs::path python_version = dir / ".python-version";
  bool ours = false;
  ProjectClaim claim;
  std::optional<stdfs::path> foreign;
  if (auto text = fs.read_file(pyproject, kMaxPyprojectBytes); text) {
    ours = declared_project_name(*text) == kProjectName;
    if (!ours) foreign = pyproject;
  } else if (entry_exists(fs, pyproject)) {
    foreign = pyproject;  // there, but unreadable: not ours to replace
  } else if (entry_exists(fs, dir / "setup.py")) {
    foreign = dir / "setup.py";
  } else if (entry_exists(fs, dir / "setup.cfg")) {
    foreign = dir / "setup.cfg";
  } else if (entry_exists(fs, dir / "uv.lock")) {
    foreign = dir / "uv.lock";
  } else if (entry_exists(fs, dir / ".venv")) {
    foreign = dir / ".venv";
  } else {
    ours = true;
    claim.keep_python_version = entry_exists(fs, python_version);
  }
  // A scratch area the runtime prepared stays its own whatever the agent
  // made in it since: a project of the agent's (a `uv init`) keeps its
  // files, which the preparation then neither rewrites nor locks nor
  // removes, and only the environment is kept working; without one, the
  // area is prepared as before.
  if (!ours && !workspace_binding && is_prepared_scratch_area(fs, env, dir)) {
    claim.agents_project = foreign == pyproject || foreign == dir / "setup.py" || foreign == dir / "setup.cfg";
    ours = !claim.agents_project;
    claim.keep_python_version = entry_exists(fs, python_version);
  }
  if (!ours && !claim.agents_project) return std::unexpected(refusal(*foreign));
  return claim;
}

// The git exclusion, or the state directory with its .gitignore outside any
// git work tree.
std::expected<void, std::string> exclude_state_dir(base::FileSystem& fs, const base::Environment& env,
                                                   const stdfs::path& dir, CreatedFiles& created) {
  // A directory in the runtime's data directory is the runtime's: a git
  // work tree above it (a home kept in git) is the user's and stays as it is.
  auto data = runtime_data_dir(fs, env);
  if (data && !base::path_lies_within(dir, *data)) data.reset();
  for (stdfs::path at = dir; !data || base::path_lies_within(at, *data); at = at.parent_path()) {
    stdfs::path exclude = at / ".git" / "info" / "exclude";
    if (exists(fs, exclude)) {
      auto text = fs.read_file(exclude);
      if (!text) return std::unexpected("failed to read " + exclude.string() + ": " + text.error().message);
      std::string_view rest = *text;
      while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (base::trim(line) == kExcludeLine) return {};
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      }
      std::string updated = *text;
      if (!updated.empty() && updated.back() != '\n') updated.push_back('\n');
      updated += std::string(kExcludeLine) + "\n";
      if (auto written = write_keeping_mode(fs, exclude, updated); !written) {
        return std::unexpected("failed to write " + exclude.string() + ": " + written.error().message);
      }
      created.exclude = CreatedFiles::ExcludeLine{exclude, std::move(*text), std::move(updated)};
      return {};
    }
    if (!at.has_parent_path() || at.parent_path() == at) break;
  }
  stdfs::path state = dir / ".vantorel";
  if (auto made = fs.create_dirs(state, 0777); !made) {
    return std::unexpected("failed to create workspace state dir: " + made.error().message);
  }
  stdfs::path gitignore = state / ".gitignore";
  bool had = entry_exists(fs, gitignore);
  auto changed = write_if_changed_with_status(fs, gitignore, kStateGitignoreText);
  if (!changed) return std::unexpected(changed.error());
  if (!had) created.state_gitignore = true;
  return {};
}

// Writes the managed runtime's pyproject.toml (not over the agent's own
// project) and .python-version (unless one is kept), each only when its
// text differs; whether either changed.
std::expected<bool, std::string> write_project_files(base::FileSystem& fs, const stdfs::path& dir,
                                                     const ProjectClaim& claim, const std::string& expected_version,
                                                     CreatedFiles& created) {
  const stdfs::path pyproject = dir / "pyproject.toml";
  const stdfs::path python_version = dir / ".python-version";
  bool project_changed = false;
  if (!claim.agents_project) {
    bool had_pyproject = entry_exists(fs, pyproject);
    auto pyproject_changed = write_if_changed_with_status(fs, pyproject, kPyprojectText);
    if (!pyproject_changed) return std::unexpected(pyproject_changed.error());
    if (!had_pyproject) created.pyproject = true;
    project_changed = *pyproject_changed;
  }
  if (!claim.keep_python_version) {
    bool had_version = entry_exists(fs, python_version);
    auto changed = write_if_changed_with_status(fs, python_version, expected_version + "\n");
    if (!changed) return std::unexpected(changed.error());
    project_changed = project_changed || *changed;
    if (!had_version) created.python_version = true;
  }
  return project_changed;
}

// Whether the .venv of `dir` is made again: needs_recreate says so, or a
// venv that looks whole has an interpreter that does not run as its Python
// (one linked to another program is made again, as a dangling link is).
// One that gave no answer this time keeps everything and the preparation
// says why. `asked` is the answer already had for this venv.
std::expected<bool, std::string> venv_to_remake(const base::Machine& machine, const stdfs::path& dir,
                                                const std::string& expected_version,
                                                std::chrono::milliseconds interpreter_timeout,
                                                const std::optional<InterpreterCheck>& asked,
                                                const std::optional<base::CancellationToken>& cancel) {
  const stdfs::path venv = dir / ".venv";
  auto recreate = needs_recreate(machine.fs, venv, expected_version);
  if (!recreate || *recreate) return recreate;
  const InterpreterCheck answer = asked ? *asked : ask_venv_interpreter(machine, venv, cancel, interpreter_timeout);
  if (answer.answer == InterpreterAnswer::kUnanswered) return std::unexpected(answer.why);
  if (answer.answer == InterpreterAnswer::kForeign) {
    base::log::warn(kLogTarget, "python-runtime:venv-remade", {{"dir", dir_form(dir)}, {"reason", answer.why}});
    return true;
  }
  return false;
}

// A venv to be made again goes, and with it the lock it was made from; a
// lock goes too when the project files changed. The lock of the agent's
// own project is the agent's.
void throw_away_stale(base::FileSystem& fs, const stdfs::path& dir, const ProjectClaim& claim, bool remake,
                      bool project_changed, CreatedFiles& created) {
  if (remake) (void)fs.remove_all(dir / ".venv");
  if ((remake || project_changed) && !claim.agents_project) {
    // Kept, so that a preparation that fails puts it back.
    if (auto text = fs.read_file(dir / "uv.lock"); text) created.thrown_away_lock = std::move(*text);
    (void)fs.remove_all(dir / "uv.lock");
  }
}

std::expected<void, std::string> make_uv_cache_dir(base::FileSystem& fs, const stdfs::path& cache) {
  if (auto made = fs.create_dirs(cache); !made) {
    return std::unexpected("failed to create uv cache dir: " + made.error().message);
  }
  return {};
}

// uv.lock, offline, when there is none (and never for the agent's own
// project).
std::expected<void, std::string> lock_project(base::FileSystem& fs, const stdfs::path& dir, const UvCall& uv,
                                              const RuntimeInfo& base, const ProjectClaim& claim,
                                              CreatedFiles& created) {
  if (claim.agents_project || entry_exists(fs, dir / "uv.lock")) return {};
  created.uv_lock = true;
  return uv.run({"lock", "--directory", dir_form(dir), "--python", base.path, "--offline", "--no-python-downloads"});
}

// The .venv, offline, from the base interpreter.
std::expected<void, std::string> make_venv(base::FileSystem& fs, const stdfs::path& dir, const UvCall& uv,
                                           const RuntimeInfo& base, CreatedFiles& created) {
  const stdfs::path venv = dir / ".venv";
  if (!entry_exists(fs, venv)) created.venv = true;
  return uv.run(
      {"venv", venv.string(), "--python", base.path, "--allow-existing", "--offline", "--no-python-downloads"});
}

}  // namespace

std::expected<void, std::string> reinstall_damaged_packages(const base::Machine& machine, const stdfs::path& dir,
                                                            const DetectedRuntimes& runtimes,
                                                            std::chrono::milliseconds timeout,
                                                            const std::optional<base::CancellationToken>& cancel) {
  const stdfs::path venv = dir / ".venv";
  const stdfs::path cache = managed_uv_cache_dir(dir, machine.env);
  const auto damaged =
      packages_not_whole(machine.fs, venv, std::nullopt, {RecordCheck::kHash, cache, &machine.clock});
  if (damaged.empty()) return {};
  const std::optional<RuntimeInfo> uv = chosen_uv(runtimes);
  if (!uv) return std::unexpected(std::string(kNoUv));
  if (auto made = make_uv_cache_dir(machine.fs, cache); !made) return made;
  const UvCall call{machine.processes, uv->path, dir, cache, timeout, cancel};
  std::vector<std::string> args = {"pip", "install", "--python", python_path_in_venv(venv).string()};
  std::vector<std::string> names;
  for (const auto& package : damaged) {
    args.push_back("--reinstall-package=" + package.name);
    names.push_back(package.name);
  }
  for (const auto& package : damaged) args.push_back(package.requirement());
  return repair_packages(machine, call, venv, damaged, names,
                         [&](const std::vector<DamagedDistribution>&) { return call.run(args, repair_uv_environment()); });
}

std::expected<void, std::string> repair_packages(const base::Machine& machine, const UvCall& uv,
                                                 const stdfs::path& venv,
                                                 const std::vector<DamagedDistribution>& damaged,
                                                 const std::vector<std::string>& recheck,
                                                 const RepairInstall& install) {
  for (const auto& package : damaged) {
    // One not installed at all has nothing in the venv to mend.
    if (package.fault == kNotInstalledFault) continue;
    base::log::warn(kLogTarget, "python-runtime:package-reinstalled",
                    {{"venv", base::lossy_utf8(venv.native())}, {"package", package.text()}});
  }
  if (auto installed = install(damaged); !installed) return installed;
  const PackageCheck how{RecordCheck::kHash, uv.cache_dir, &machine.clock};
  // An install that took everything from the shared cache may have linked a
  // file damaged there (changed in place through another venv's hard link):
  // such a package is installed once more, without it.
  if (damaged.empty()) {
    std::vector<DamagedDistribution> from_cache;
    for (auto& package : packages_not_whole(machine.fs, venv, recheck, how)) {
      if (package.fault == kNotInstalledFault) continue;
      base::log::warn(kLogTarget, "python-runtime:package-reinstalled",
                      {{"venv", base::lossy_utf8(venv.native())}, {"package", package.text()}});
      from_cache.push_back(std::move(package));
    }
    if (!from_cache.empty()) {
      if (auto installed = install(from_cache); !installed) return installed;
    }
  }
  if (auto left = damage_left_by_reinstall(machine.fs, venv, recheck, how)) return std::unexpected(std::move(*left));
  return {};
}

std::optional<std::string> damage_left_by_reinstall(base::FileSystem& fs, const stdfs::path& venv,
                                                    const std::vector<std::string>& recheck,
                                                    const PackageCheck& how) {
  const auto left = packages_not_whole(fs, venv, recheck, how);
  if (left.empty()) return std::nullopt;
  std::string text(kRepairLeftDamage);
  for (std::size_t i = 0; i < left.size(); ++i) text += (i == 0 ? " " : "; ") + left[i].text();
  base::log::warn(kLogTarget, "python-runtime:repair-left-damage",
                  {{"venv", base::lossy_utf8(venv.native())}, {"damage", text}});
  return text;
}

void remove_created_files(base::FileSystem& fs, const stdfs::path& dir, const CreatedFiles& created) {
  if (created.exclude) {
    // Only the line it added, and only while the file still reads as it
    // left it: a change of the user's since stays.
    const auto& exclude = *created.exclude;
    if (auto text = fs.read_file(exclude.file); text && *text == exclude.after) {
      (void)write_keeping_mode(fs, exclude.file, exclude.before);
    }
  }
  if (created.uv_cache) (void)fs.remove_all(*created.uv_cache);
  if (created.venv) (void)fs.remove_all(dir / ".venv");
  if (created.uv_lock) (void)fs.remove_all(dir / "uv.lock");
  if (created.thrown_away_lock && !entry_exists(fs, dir / "uv.lock")) {
    (void)write_keeping_mode(fs, dir / "uv.lock", *created.thrown_away_lock);
  }
  if (created.pyproject) (void)fs.remove_all(dir / "pyproject.toml");
  if (created.python_version) (void)fs.remove_all(dir / ".python-version");
  if (created.state_gitignore) (void)fs.remove_all(dir / ".vantorel" / ".gitignore");
  if (created.state_gitignore || created.state_dir) {
    // Only when nothing else is left in it: remove() refuses a non-empty one.
    if (auto st = fs.lstat(dir / ".vantorel"); st && st->type == base::FileType::kDirectory) {
      (void)fs.remove(dir / ".vantorel");
    }
  }
}

}  // namespace vantorel::python
