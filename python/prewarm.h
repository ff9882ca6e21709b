#pragma once
// The progress of a background preparation of the managed Python runtime,
// as the "python-runtime." methods report it, and the registry's entry
// that holds it: what a start, a preparation's task and an abandon change,
// and what a status reads. The registry itself lives in runtime.h, the
// preparation in preparation.h.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancellation.h"
#include "base/json.h"
#include "base/mutex.h"
#include "python/context.h"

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

// A preparation keeps this many completed outcomes, the newest generations.
inline constexpr std::size_t kCompletedResultsKept = 8;

// One entry of the preparation registry.
struct PythonRuntimePrewarmState {
  PythonRuntimePrewarmStatus status = PythonRuntimePrewarmStatus::idle;
  std::uint64_t generation = 0;
  bool has_workspace_binding = false;
  std::optional<PythonOutcome> current;
  std::optional<std::uint64_t> last_completed_generation;
  std::optional<PythonOutcome> last_completed;
  std::map<std::uint64_t, PythonOutcome> completed;
  // The identity of the ready outcome's interpreter as its preparation left
  // it (interpreter_identity): a status that knows no answer of the
  // interpreter as it is now tells a changed one by it without running it.
  std::string interpreter_identity;
};

// Keeps the kCompletedResultsKept newest generations.
void prune_prewarm_completed_results(std::map<std::uint64_t, PythonOutcome>& completed);

// The snapshot of the entry of `dir` in `state`.
PythonRuntimePrewarmSnapshot snapshot_of(const std::filesystem::path& dir, const PythonRuntimePrewarmState& state);
// A ready entry's context; nothing for any other entry.
std::optional<PythonExecutionContext> ready_context(const PythonRuntimePrewarmState& state);
// The outcome a preparation's waiters read for `generation`.
std::optional<PythonOutcome> outcome_for(const PythonRuntimePrewarmState& state, std::uint64_t generation);

// A registry entry, shared by the registry, the preparation's task and
// those who wait for it.
struct PrewarmEntry {
  base::Mutex mutex;
  base::CondVar changed;
  PythonRuntimePrewarmState state VANTOREL_GUARDED_BY(mutex);
  // Cancels the preparation of the entry's generation (an abandon).
  base::CancellationToken cancel VANTOREL_GUARDED_BY(mutex);
};

// What became of the outcome of a preparation that ended.
enum class Publication : std::uint8_t {
  kPublished,   // the entry's result for its generation: ready or failed
  kSuperseded,  // an abandon and a later start moved the entry on: nothing published
  kAbandoned,   // an abandon moved the entry on: nothing published
};
// Publishes `outcome` as the entry's result for `generation` unless the
// entry moved on, and wakes the entry's waiters either way. `identity` is
// what a ready outcome's interpreter is as it was left.
Publication publish(PrewarmEntry& entry, std::uint64_t generation, const PythonOutcome& outcome,
                    const std::string& identity = {});

}  // namespace vantorel::python
