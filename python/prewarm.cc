/*
 * Changes and reads the state of one registry entry. A preparation's task hands its outcome to
 * publish, which stores it only while the entry still has that task's generation; a start or an
 * abandon raises the number, so a late outcome cannot overwrite a newer state. The functions that
 * take a bare state lock nothing: their caller holds the entry's mutex or passes a copy.
 */
#include "python/prewarm.h"

namespace vantorel::python {

std::string_view to_string(PythonRuntimePrewarmStatus status) {
  switch (status) {
    case PythonRuntimePrewarmStatus::idle:
      return "idle";
    case PythonRuntimePrewarmStatus::preparing:
      return "preparing";
    case PythonRuntimePrewarmStatus::ready:
      return "ready";
    case PythonRuntimePrewarmStatus::failed:
      return "failed";
    case PythonRuntimePrewarmStatus::abandoned:
      return "abandoned";
  }
  // Reached only by a value that is none of the enumerators.
  return "idle";
}

base::Json to_json(const PythonRuntimePrewarmSnapshot& snapshot) {
  base::Json out = base::Json::object();
  out["runtime_host_dir"] = snapshot.runtime_host_dir;
  out["generation"] = snapshot.generation;
  out["status"] = snapshot.status;
  out["has_workspace_binding"] = snapshot.has_workspace_binding;
  out["command"] = base::or_null(snapshot.command);
  out["reason"] = base::or_null(snapshot.reason);
  out["last_error"] = base::or_null(snapshot.last_error);
  return out;
}

// The map is ordered by generation, so begin() is the oldest: with 1 to 9 held, 1 goes and 2 to 9
// stay.
void prune_prewarm_completed_results(std::map<std::uint64_t, PythonOutcome>& completed) {
  while (completed.size() > kCompletedResultsKept) completed.erase(completed.begin());
}

PythonRuntimePrewarmSnapshot snapshot_of(const std::filesystem::path& dir, const PythonRuntimePrewarmState& state) {
  PythonRuntimePrewarmSnapshot snapshot;
  snapshot.runtime_host_dir = dir.string();
  snapshot.generation = state.generation;
  snapshot.status = std::string(to_string(state.status));
  snapshot.has_workspace_binding = state.has_workspace_binding;
  // A start and an abandon both reset current, so such an entry shows neither command nor error.
  if (state.current) {
    if (state.current->has_value()) {
      snapshot.command = (*state.current)->context.program;
      snapshot.reason = (*state.current)->reason;
    } else {
      snapshot.last_error = state.current->error();
    }
  }
  return snapshot;
}

std::optional<PythonExecutionContext> ready_context(const PythonRuntimePrewarmState& state) {
  if (state.status != PythonRuntimePrewarmStatus::ready || !state.current || !state.current->has_value()) {
    return std::nullopt;
  }
  return (*state.current)->context;
}

// The exact generation is looked for first, then current, whichever generation made it. If a
// waiter on 3 wakes because an abandon moved the entry to 4, and 3 never published, it gets
// nothing and resolve_context computes the context itself.
std::optional<PythonOutcome> outcome_for(const PythonRuntimePrewarmState& state, std::uint64_t generation) {
  if (auto it = state.completed.find(generation); it != state.completed.end()) return it->second;
  if (state.last_completed_generation == generation && state.last_completed) return state.last_completed;
  if ((state.status == PythonRuntimePrewarmStatus::ready || state.status == PythonRuntimePrewarmStatus::failed) &&
      state.current) {
    return state.current;
  }
  return std::nullopt;
}

Publication publish(PrewarmEntry& entry, std::uint64_t generation, const PythonOutcome& outcome,
                    const std::string& identity) {
  base::MutexLock lock(entry.mutex);
  auto& state = entry.state;
  Publication publication = Publication::kPublished;
  // Compared and stored under one lock, so no start or abandon can slip in between.
  if (state.generation == generation) {
    state.status = outcome ? PythonRuntimePrewarmStatus::ready : PythonRuntimePrewarmStatus::failed;
    state.current = outcome;
    state.interpreter_identity = outcome ? identity : std::string();
    state.last_completed_generation = generation;
    state.last_completed = outcome;
    // Generations stop rising at the largest value, so a key can come again; the newer outcome
    // then replaces the older.
    state.completed.insert_or_assign(generation, outcome);
    prune_prewarm_completed_results(state.completed);
  } else {
    publication = state.status == PythonRuntimePrewarmStatus::abandoned ? Publication::kAbandoned
                                                                          : Publication::kSuperseded;
  }
  // Waiters test their condition again on waking, so a wake without a new result does no harm.
  entry.changed.notify_all();
  return publication;
}

}  // namespace vantorel::python
