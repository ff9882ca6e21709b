#include "python/runtime.h"

#include <exception>
#include <limits>
#include <system_error>

#include "base/executable_path.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "python/files.h"
#include "python/installed.h"
#include "python/prepared_places.h"
#include "python/uv_cache.h"

namespace vantorel::python {

namespace stdfs = std::filesystem;

namespace {

std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// Runs one preparation: the base interpreters are asked first (a
// preparation may wait for them; the start never does), then the
// environment is prepared unless the entry moved on meanwhile
// (`moved_on`). What it throws becomes its failed outcome, so that the task
// always publishes.
PythonOutcome run_guarded(const DetectFunction& detect, const PrepareFunction& prepare, PrepareRequest request,
                          CreatedFiles& created, const std::function<bool()>& moved_on) {
  try {
    // Asked again unless a base interpreter was found: a failure of an
    // earlier question is its preparation's status, never this one's.
    request.runtimes = detect(runtime_detection::Take::kForBase, request.cancel ? &*request.cancel : nullptr);
    const auto base = base_interpreter(request.runtimes);
    if (!base) return std::unexpected(no_base_interpreter_text(request.runtimes));
    request.base = *base;
    if (moved_on()) return std::unexpected(std::string("cancelled"));
    return prepare(request, created);
  } catch (const std::exception& ex) {
    return std::unexpected(std::string("python runtime preparation failed: ") + ex.what());
  } catch (...) {
    return std::unexpected(std::string("python runtime preparation failed"));
  }
}

}  // namespace

PythonRuntimeState::PythonRuntimeState(const base::Machine& machine, PythonRuntimeOptions options)
    : machine_(machine),
      options_(std::move(options)),
      turns_(machine.background),
      answers_(InterpreterAnswers::make(machine, options_.interpreter_timeout)) {
  if (!options_.extra_bin) options_.extra_bin = base::infer_bin_dir();
  if (!options_.detect) {
    auto exe_dir = options_.extra_bin;
    options_.detect = [exe_dir, runner = &machine.processes](runtime_detection::Take take,
                                                             const base::CancellationToken* cancel) {
      return DetectedRuntimes::detect(*runner, exe_dir, take, cancel);
    };
  }
  if (!options_.prepare) {
    options_.prepare = [machine](const PrepareRequest& request, CreatedFiles& created) {
      return prepare_managed_python_context(machine, request, created);
    };
  }
}

DetectedRuntimes PythonRuntimeState::detect(runtime_detection::Take take, const base::CancellationToken* cancel) const {
  return options_.detect(take, cancel);
}

std::optional<PythonRuntimePrewarmState> PythonRuntimeState::prewarm_state(const stdfs::path& runtime_host_dir) const {
  auto entry = find_entry(runtime_host_dir);
  if (!entry) return std::nullopt;
  base::MutexLock lock(entry->mutex);
  return entry->state;
}

std::optional<stdfs::path> PythonRuntimeState::preparation_host_dir(const stdfs::path& cwd,
                                                                    const std::optional<stdfs::path>& workspace,
                                                                    const std::optional<stdfs::path>& runtime_cwd,
                                                                    PythonRuntimeScope scope) const {
  if (scope == PythonRuntimeScope::Auto && workspace) scope = PythonRuntimeScope::Workspace;
  return resolve_runtime_host_dir(machine_.fs, machine_.env, cwd, workspace, runtime_cwd, scope);
}

std::optional<stdfs::path> PythonRuntimeState::execution_host_dir(const stdfs::path& cwd,
                                                                  const std::optional<stdfs::path>& workspace,
                                                                  const std::optional<stdfs::path>& runtime_cwd) const {
  return resolve_runtime_host_dir(machine_.fs, machine_.env, cwd, workspace, runtime_cwd, PythonRuntimeScope::Auto);
}

std::shared_ptr<PythonRuntimeState::Entry> PythonRuntimeState::find_entry(const stdfs::path& dir) const {
  base::MutexLock lock(registry_mutex_);
  auto it = registry_.find(dir.string());
  return it == registry_.end() ? nullptr : it->second;
}

std::shared_ptr<PythonRuntimeState::Entry> PythonRuntimeState::find_or_insert_entry(const stdfs::path& dir) {
  base::MutexLock lock(registry_mutex_);
  auto& slot = registry_[dir.string()];
  if (!slot) slot = std::make_shared<Entry>();
  return slot;
}

std::optional<std::string> PythonRuntimeState::prepared_fault(const stdfs::path& dir,
                                                              const PythonExecutionContext& context, RecordCheck check,
                                                              InterpreterQuestion question, std::string_view left) const {
  const auto interpreter = [&](const stdfs::path& venv) -> std::optional<std::string> {
    switch (question) {
      case InterpreterQuestion::kKnown: {
        const auto known = answers_->known(venv);
        if (known && !known->serves()) return known->why + "; prepare it again";
        // Nothing known of the interpreter as it is now: one that is no
        // longer what the preparation left may be any program, so it is not
        // ready until asked (a preparation asks it; the question behind this
        // status may answer a later one).
        if (!known && !left.empty() && interpreter_identity(machine_.fs, venv) != left) {
          return base::lossy_utf8(python_path_in_venv(venv).native()) +
                 " changed since its preparation (the interpreter, the venv's link to it or pyvenv.cfg) and has not "
                 "answered as Python since; a preparation checks it again";
        }
        break;
      }
      case InterpreterQuestion::kWait:
        if (auto why = interpreter_fault(venv)) return *why + "; prepare it again";
        break;
    }
    return std::nullopt;
  };
  return prepared_context_fault(machine_, dir, context, check, interpreter);
}

std::optional<std::string> PythonRuntimeState::interpreter_fault(const stdfs::path& venv) const {
  const InterpreterCheck check = answers_->ask(venv);
  if (check.serves()) return std::nullopt;
  return check.why;
}

std::optional<PythonRuntimePrewarmSnapshot> PythonRuntimeState::earlier_snapshot(const stdfs::path& dir,
                                                                                 bool workspace) const {
  base::FileSystem& fs = machine_.fs;
  // A place a server recorded as prepared is judged as that server judges
  // it, whatever became of its marks since (its pyproject.toml replaced,
  // its .venv removed); one from before such records, by the marks only a
  // preparation leaves (with or without its .venv).
  std::string left;
  if (auto recorded = recorded_preparation(fs, machine_.env, dir)) {
    workspace = recorded->workspace;
    left = std::move(recorded->interpreter);
  } else if (!(workspace ? is_managed_runtime_project(fs, dir) : is_prepared_scratch_area(fs, machine_.env, dir))) {
    return std::nullopt;
  }
  PythonExecutionContext context;
  context.venv = dir / ".venv";
  context.workspace_binding = workspace;
  PythonRuntimePrewarmSnapshot snapshot;
  snapshot.runtime_host_dir = dir.string();
  snapshot.has_workspace_binding = workspace;
  if (auto fault = prepared_fault(dir, context, RecordCheck::kSize, InterpreterQuestion::kKnown, left)) {
    snapshot.status = std::string(to_string(PythonRuntimePrewarmStatus::idle));
    snapshot.last_error = std::move(fault);
  } else {
    snapshot.status = std::string(to_string(PythonRuntimePrewarmStatus::ready));
    snapshot.command = python_path_in_venv(dir / ".venv").string();
    snapshot.reason = std::string(workspace ? kReasonAutoExisting : kReasonAutoNoBinding);
  }
  return snapshot;
}

bool PythonRuntimeState::cached_context_is_valid(const CachedContext& cached, const std::string& version,
                                                 const stdfs::path& dir) const {
  if (cached.version != version) return false;
  if (base::path_components(cached.dir) != base::path_components(dir)) return false;
  if (!cached.resolved.context.venv) return cached.resolved.reuse;
  auto recreate = needs_recreate(machine_.fs, *cached.resolved.context.venv, version);
  return recreate.has_value() && !*recreate;
}

bool PythonRuntimeState::prewarmed_context_is_valid(const ResolvedPythonExecutionContext& resolved,
                                                    std::string_view version) const {
  // A cached context's rule (cached_context_is_valid) for one made for this
  // very directory and version: its venv must not need to be made again.
  if (!resolved.context.venv) return resolved.reuse;
  auto recreate = needs_recreate(machine_.fs, *resolved.context.venv, normalize_version(version));
  return recreate.has_value() && !*recreate;
}

PythonOutcome PythonRuntimeState::validate_controlled_context(const stdfs::path& dir,
                                                              ResolvedPythonExecutionContext resolved) const {
  const auto& venv = resolved.context.venv;
  if (!venv) return std::unexpected(std::string(kOutsideVenvText));
  base::FileSystem& fs = machine_.fs;
  bool venv_matches = canonical_or_same(fs, *venv) == canonical_or_same(fs, dir / ".venv");
  bool program_matches =
      canonical_or_same(fs, resolved.context.program) == canonical_or_same(fs, python_path_in_venv(*venv));
  if (!venv_matches || !program_matches) {
    return std::unexpected(std::string(kOutsideVenvText) + ": " + resolved.context.program);
  }
  return resolved;
}

std::expected<PythonRuntimePrewarmSnapshot, std::string> PythonRuntimeState::start_prewarm(
    const stdfs::path& cwd, const std::optional<stdfs::path>& workspace, const std::optional<stdfs::path>& runtime_cwd,
    PythonRuntimeScope scope, RecordCheck check, const base::CancellationToken* cancel) {
  auto dir = preparation_host_dir(cwd, workspace, runtime_cwd, scope);
  // Why a preparation of the place would make its context, looked at with
  // the place (one look at the workspace's venv).
  std::optional<std::string> auto_reason = auto_managed_reason(machine_.fs, workspace);
  if (!dir) return std::unexpected(std::string(kIsolationRefusal));
  auto entry = find_or_insert_entry(*dir);

  // The validity check reads pyvenv.cfg: done on a copy, outside the lock.
  // A preparation running is the answer, as this first look found it.
  std::optional<ResolvedPythonExecutionContext> current_context;
  std::optional<PythonRuntimePrewarmState> preparing;
  {
    base::MutexLock lock(entry->mutex);
    if (entry->state.status == PythonRuntimePrewarmStatus::preparing) {
      preparing = entry->state;
    } else if (entry->state.current && entry->state.current->has_value()) {
      current_context = **entry->state.current;
    }
  }
  // A start is where a check of a ready environment runs anyway: it must
  // still serve and its interpreter answer as its Python, asked afresh (the
  // answer goes to the preparation, which does not ask again). The base
  // interpreter it is checked against was found by the preparation that
  // made it ready; anything else waits for the preparation, never for the
  // start.
  std::optional<InterpreterCheck> asked;
  const bool still_valid = current_context && still_serves(*dir, *current_context, check, asked, cancel);
  if (preparing) return snapshot_of(*dir, *preparing);
  if (cancel && cancel->is_cancelled()) return std::unexpected(std::string(kStartCancelled));

  std::uint64_t generation = 0;
  base::CancellationToken abandon;
  {
    base::MutexLock lock(entry->mutex);
    if (entry->state.status == PythonRuntimePrewarmStatus::preparing) return snapshot_of(*dir, entry->state);
    // Another start or abandon may have come between the two looks; the
    // validity holds only for the result that was checked.
    bool unchanged = entry->state.current && entry->state.current->has_value() && current_context &&
                     **entry->state.current == *current_context;
    if (still_valid && unchanged) return snapshot_of(*dir, entry->state);
    entry->state.generation = saturating_increment(entry->state.generation);
    entry->state.status = PythonRuntimePrewarmStatus::preparing;
    entry->state.has_workspace_binding = workspace.has_value();
    entry->state.current.reset();
    entry->cancel = abandon;
    generation = entry->state.generation;
  }

  PrepareRequest request;
  request.runtime_host_dir = *dir;
  request.workspace_binding = workspace.has_value();
  request.workspace = workspace;
  request.extra_bin = options_.extra_bin;
  request.mode = PythonRuntimeMode::ForcedManaged;
  request.auto_reason = std::move(auto_reason);
  request.uv_timeout = options_.uv_timeout;
  request.interpreter_timeout = options_.interpreter_timeout;
  request.interpreter = asked;
  request.cancel = abandon;

  running_->fetch_add(1);
  try {
    // One preparation, start to end, in the directory's turn (no other
    // preparation or resolution makes its environment meanwhile; waiting
    // for the turn holds no thread): the base interpreters asked, the
    // environment prepared (prepare_managed_python_context in
    // preparation.cc, unless a test injected its own), its outcome
    // published to the entry, then what it leaves settled. One abandoned
    // meanwhile prepares nothing more. On the machine's background set,
    // which its owner drains at shut-down (after the groups of the uv runs
    // were ended), so no preparation outlives the seams it runs on.
    turns_.when_free(dir->string(), [entry, generation, request, detect = options_.detect,
                                     prepare = options_.prepare, &fs = machine_.fs, &env = machine_.env,
                                     running = running_](DirectoryTurns::Turn) {
      const auto moved_on = [&] {
        base::MutexLock lock(entry->mutex);
        return entry->state.generation != generation;
      };
      CreatedFiles created;
      const PythonOutcome outcome = run_guarded(detect, prepare, request, created, moved_on);
      // What the interpreter is as the preparation leaves it, for a status
      // to tell a changed one by, here and in a later server.
      const std::string identity =
          outcome ? interpreter_identity(fs, outcome->context.venv.value_or(request.runtime_host_dir / ".venv"))
                  : std::string();
      const Publication publication = publish(*entry, generation, outcome, identity);
      if (publication == Publication::kPublished && outcome) {
        // A later server judges the place as this one does (earlier_snapshot).
        record_prepared_place(fs, env, request.runtime_host_dir, {request.workspace_binding, identity});
      } else {
        // Failed, or abandoned (and perhaps started again since: that one
        // waits for this turn to end). Only what this preparation made
        // goes: the directory and whatever was there before stay.
        remove_created_files(fs, request.runtime_host_dir, created);
      }
      running->fetch_sub(1);
    });
  } catch (const std::system_error& ex) {
    running_->fetch_sub(1);
    (void)publish(*entry, generation,
                  std::unexpected(std::string("failed to start the python runtime preparation: ") + ex.what()));
    base::log::warn(kLogTarget, "failed to start the python runtime preparation");
  }

  base::MutexLock lock(entry->mutex);
  return snapshot_of(*dir, entry->state);
}

bool PythonRuntimeState::still_serves(const stdfs::path& dir, const ResolvedPythonExecutionContext& current,
                                      RecordCheck check, std::optional<InterpreterCheck>& asked,
                                      const base::CancellationToken* cancel) const {
  // Checked against the base interpreter the process knows: a start never
  // waits for it to be asked again (the preparation does that).
  const auto base = base_interpreter(detect(runtime_detection::Take::kKept, cancel));
  if (!base || !prewarmed_context_is_valid(current, base->version) ||
      prepared_context_fault(machine_, dir, current.context, check)) {
    return false;
  }
  const stdfs::path venv = current.context.venv.value_or(dir / ".venv");
  const InterpreterCheck answer = answers_->ask(venv, InterpreterAnswers::Take::kFresh, cancel);
  if (canonical_or_same(machine_.fs, venv) == canonical_or_same(machine_.fs, dir / ".venv")) asked = answer;
  return answer.serves();
}

void PythonRuntimeState::abandon_prewarm(const stdfs::path& cwd, const std::optional<stdfs::path>& workspace,
                                         const std::optional<stdfs::path>& runtime_cwd, PythonRuntimeScope scope) {
  auto dir = preparation_host_dir(cwd, workspace, runtime_cwd, scope);
  if (!dir) return;
  auto entry = find_or_insert_entry(*dir);
  base::MutexLock lock(entry->mutex);
  // A preparation still running ends its uv run or interpreter question
  // now, so one started after this waits for it only briefly.
  if (entry->state.status == PythonRuntimePrewarmStatus::preparing) entry->cancel.cancel();
  entry->state.generation = saturating_increment(entry->state.generation);
  entry->state.status = PythonRuntimePrewarmStatus::abandoned;
  entry->state.current.reset();
  entry->changed.notify_all();
}

std::optional<PythonRuntimePrewarmSnapshot> PythonRuntimeState::prewarm_snapshot(
    const stdfs::path& cwd, const std::optional<stdfs::path>& workspace, const std::optional<stdfs::path>& runtime_cwd,
    PythonRuntimeScope scope) const {
  auto dir = preparation_host_dir(cwd, workspace, runtime_cwd, scope);
  if (!dir) return std::nullopt;
  auto entry = find_entry(*dir);
  // A place an earlier server prepared is no place never prepared.
  if (!entry) {
    const bool as_workspace =
        scope == PythonRuntimeScope::Workspace || (scope == PythonRuntimeScope::Auto && workspace.has_value());
    return earlier_snapshot(*dir, as_workspace);
  }
  PythonRuntimePrewarmSnapshot snapshot;
  std::optional<PythonExecutionContext> context;
  std::string left;
  {
    base::MutexLock lock(entry->mutex);
    snapshot = snapshot_of(*dir, entry->state);
    context = ready_context(entry->state);
    left = entry->state.interpreter_identity;
  }
  // Looked at outside the lock: a ready environment that no longer serves
  // (its interpreter gone, its workspace no longer the runtime's, a package
  // file that differs from its RECORD) is no longer ready, and says why.
  // The interpreter's answer is taken as known: a status never waits for it.
  if (context) {
    if (auto fault = prepared_fault(*dir, *context, RecordCheck::kSize, InterpreterQuestion::kKnown, left)) {
      snapshot.status = std::string(to_string(PythonRuntimePrewarmStatus::idle));
      snapshot.command.reset();
      snapshot.reason.reset();
      snapshot.last_error = std::move(fault);
    }
  }
  return snapshot;
}

std::expected<PythonRuntimePrewarmSnapshot, std::string> PythonRuntimeState::require_ready(
    const stdfs::path& cwd, const std::optional<stdfs::path>& workspace,
    const std::optional<stdfs::path>& runtime_cwd) const {
  auto dir = execution_host_dir(cwd, workspace, runtime_cwd);
  if (!dir) return std::unexpected(std::string(kIsolationRefusal));
  auto entry = find_entry(*dir);
  if (!entry) return std::unexpected(std::string(kNotReadyText));
  base::MutexLock lock(entry->mutex);
  switch (entry->state.status) {
    case PythonRuntimePrewarmStatus::preparing: return std::unexpected(std::string(kPreparingText));
    case PythonRuntimePrewarmStatus::ready: {
      auto snapshot = snapshot_of(*dir, entry->state);
      auto context = ready_context(entry->state);
      lock.unlock();
      if (context) {
        if (auto fault = prepared_fault(*dir, *context))
          return std::unexpected(std::string(kNotReadyText) + ": " + *fault);
      }
      return snapshot;
    }
    case PythonRuntimePrewarmStatus::failed:
      if (entry->state.current && !entry->state.current->has_value()) {
        return std::unexpected(entry->state.current->error());
      }
      return std::unexpected(std::string(kNotReadyText));
    case PythonRuntimePrewarmStatus::idle:
    case PythonRuntimePrewarmStatus::abandoned: break;
  }
  return std::unexpected(std::string(kNotReadyText));
}

PythonOutcome PythonRuntimeState::compute_context(const stdfs::path& dir, const std::optional<stdfs::path>& workspace,
                                                  const RuntimeInfo& base, const DetectedRuntimes& runtimes) const {
  auto existing = workspace_existing_venv(machine_.fs, workspace);
  if (existing && base::path_components(*existing) == base::path_components(dir)) {
    stdfs::path venv = dir / ".venv";
    stdfs::path program = python_path_in_venv(venv);
    if (!exists(machine_.fs, program)) return std::unexpected(std::string(kIsolationRefusal));
    // Used as it is, so it must answer as its Python: a preparation mends
    // one that does not.
    if (auto why = interpreter_fault(venv)) return std::unexpected(*why + "; prepare it again");
    ResolvedPythonExecutionContext resolved;
    resolved.context.program = program.string();
    // Its uv runs (the install roads) get the cache every other uv run of
    // the place gets, in this server as in the one that prepared it.
    resolved.context.env = managed_python_environment(dir, venv, options_.extra_bin, true, machine_.env);
    resolved.context.venv = venv;
    resolved.context.workspace_binding = true;
    return resolved;
  }
  // Made in the directory's turn: never beside a preparation of it.
  const DirectoryTurns::Turn turn = turns_.wait(dir.string());
  auto ensured =
      ensure_python_environment(machine_, dir, base, runtimes, options_.extra_bin, false, nullptr, options_.uv_timeout);
  if (!ensured) return std::unexpected(ensured.error());
  ResolvedPythonExecutionContext resolved;
  resolved.context = std::move(*ensured);
  return resolved;
}

PythonOutcome PythonRuntimeState::resolve_context(const stdfs::path& cwd, const std::optional<stdfs::path>& workspace,
                                                  const std::optional<stdfs::path>& runtime_cwd, PythonRuntimeMode mode,
                                                  const base::CancellationToken* cancel) {
  DetectedRuntimes runtimes = detect(runtime_detection::Take::kForBase, cancel);
  auto base = base_interpreter(runtimes);
  if (!base) return std::unexpected(no_base_interpreter_text(runtimes));
  auto dir = execution_host_dir(cwd, workspace, runtime_cwd);
  if (mode == PythonRuntimeMode::ForcedDirect || !dir) return std::unexpected(std::string(kIsolationRefusal));
  const std::string version = normalize_version(base->version);

  // A preparation of the directory: wait for it, then take its outcome.
  if (auto entry = find_entry(*dir)) {
    std::optional<PythonOutcome> prepared;
    {
      base::MutexLock lock(entry->mutex);
      std::uint64_t generation = entry->state.generation;
      entry->changed.wait(lock, [&] {
        entry->mutex.assert_held();
        return entry->state.status != PythonRuntimePrewarmStatus::preparing || entry->state.generation != generation;
      });
      prepared = outcome_for(entry->state, generation);
    }
    if (prepared) {
      if (!prepared->has_value()) return std::unexpected(prepared->error());
      // One whose interpreter no longer answers as its Python is computed
      // again below (made again in a scratch area, refused with why in a
      // workspace).
      if (prewarmed_context_is_valid(**prepared, version) &&
          !interpreter_fault((*prepared)->context.venv.value_or(*dir / ".venv"))) {
        return validate_controlled_context(*dir, **prepared);
      }
    }
  }

  std::string reason;
  if (mode == PythonRuntimeMode::ForcedManaged) {
    reason = kReasonForcedManaged;
  } else {
    reason = auto_managed_reason(machine_.fs, workspace).value_or(std::string(kReasonAutoNoBinding));
  }

  std::shared_ptr<CacheEntry> entry;
  {
    base::MutexLock lock(cache_mutex_);
    auto& slot = cache_[{dir->string(), mode}];
    if (!slot) slot = std::make_shared<CacheEntry>();
    entry = slot;
  }
  while (true) {
    std::optional<CachedContext> cached;
    {
      base::MutexLock lock(entry->mutex);
      entry->changed.wait(lock, [&] {
        entry->mutex.assert_held();
        return !entry->in_flight;
      });
      cached = entry->cached;
      if (!cached) {
        entry->in_flight = true;
        break;
      }
    }
    // The validity check reads pyvenv.cfg: done on a copy, outside the lock.
    if (cached_context_is_valid(*cached, version, *dir) &&
        !(cached->resolved.context.venv && interpreter_fault(*cached->resolved.context.venv))) {
      return cached->resolved;
    }
    base::MutexLock lock(entry->mutex);
    if (entry->in_flight) continue;
    if (entry->cached && entry->cached->resolved == cached->resolved && entry->cached->version == cached->version) {
      entry->cached.reset();
    }
  }

  // This resolution computes; the others wait on the entry.
  PythonOutcome outcome = compute_context(*dir, workspace, *base, runtimes);
  if (outcome) {
    outcome->reason = reason;
    outcome->reuse = false;
    outcome = validate_controlled_context(*dir, std::move(*outcome));
  }
  base::MutexLock lock(entry->mutex);
  entry->in_flight = false;
  if (outcome) entry->cached = CachedContext{*outcome, version, *dir};
  entry->changed.notify_all();
  return outcome;
}

EnvList PythonRuntimeState::shell_environment(const stdfs::path& cwd, const std::optional<stdfs::path>& workspace,
                                              const std::optional<stdfs::path>& runtime_cwd) const {
  EnvList plain = build_environment(std::nullopt, options_.extra_bin, std::nullopt, machine_.env);
  auto dir = execution_host_dir(cwd, workspace, runtime_cwd);
  if (!dir) return plain;
  const stdfs::path venv = *dir / ".venv";
  const bool has_venv = venv_in_place(machine_.fs, venv);
  // Only a context this process prepared or resolved for the directory, or
  // a managed environment already in it, can make the answer other than the
  // plain environment; without them a program that is not Python never
  // waits for the runtime probes (the first call of a fresh runtime would
  // otherwise wait for every one of them).
  auto entry = find_entry(*dir);
  if (!has_venv && !entry) {
    base::MutexLock lock(cache_mutex_);
    if (!cache_.contains({dir->string(), PythonRuntimeMode::Auto})) return plain;
  }
  DetectedRuntimes runtimes = detect();
  auto base = base_interpreter(runtimes);
  if (!base) return plain;
  const std::string version = normalize_version(base->version);

  std::optional<ResolvedPythonExecutionContext> prepared;
  if (entry) {
    base::MutexLock lock(entry->mutex);
    if (entry->state.status == PythonRuntimePrewarmStatus::ready && entry->state.current &&
        entry->state.current->has_value()) {
      prepared = **entry->state.current;
    }
  }
  if (prepared && cached_context_is_valid(CachedContext{*prepared, version, *dir}, version, *dir)) {
    return prepared->context.env;
  }

  std::optional<CachedContext> cached;
  {
    base::MutexLock lock(cache_mutex_);
    if (auto it = cache_.find({dir->string(), PythonRuntimeMode::Auto}); it != cache_.end()) {
      base::MutexLock entry_lock(it->second->mutex);
      if (!it->second->in_flight) cached = it->second->cached;
    }
  }
  if (cached && cached_context_is_valid(*cached, version, *dir)) return cached->resolved.context.env;

  if (has_venv) {
    auto recreate = needs_recreate(machine_.fs, venv, version);
    if (recreate && !*recreate) {
      auto existing = workspace_existing_venv(machine_.fs, workspace);
      bool binding = existing && base::path_components(*existing) == base::path_components(*dir);
      return managed_python_environment(*dir, venv, options_.extra_bin, binding, machine_.env);
    }
  }
  return plain;
}

}  // namespace vantorel::python
