#pragma once
// The managed Python runtime of one server: the preparation registry (one
// background preparation per runtime host directory, its progress visible
// as a snapshot), the cache of resolved execution contexts, the readiness
// check, context resolution and the shell environment of process runs.
//
// One PythonRuntimeState per server (core::Services holds it); tests make
// their own. Every method may be called from any thread.
//
//   start     finds or makes the directory's entry; unless a preparation
//             runs or the prepared context is still valid, gives it a new
//             generation and, in the directory's turn (directory_turns.h),
//             one task on the machine's background set that asks for the
//             base interpreter (never the start itself), runs the
//             preparation and publishes its outcome, unless the entry moved
//             on to a newer generation meanwhile; a failed one removes what
//             it created
//   abandon   moves the entry to "abandoned" with a new generation; a
//             preparation still running then ends its uv run or interpreter
//             question, publishes nothing and removes what it created
//             (never the directory itself)
//   snapshot  the entry's progress; never makes an entry; a ready entry
//             that no longer serves (prepared_fault) shows "idle" with
//             last_error saying why; never waits for an interpreter: what
//             this server does not know of one yet is asked behind it
//             (interpreter_answers.h)
//   require_ready / resolve / shell environment   for the process tools
//
// Locks: the registry's and the cache's read-write locks each guard their
// map; an entry's mutex is taken after its map's lock (or with it released),
// never before, and no code holds two entry mutexes at once. uv runs and
// directory work happen with no lock held. Start, the readiness check, the
// resolution and the shell environment may block (runtime detection, uv
// runs, waiting for a preparation); snapshot and abandon only take locks for
// a moment.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/fs.h"
#include "base/machine.h"
#include "base/mutex.h"
#include "base/process.h"
#include "python/context.h"
#include "python/directory_turns.h"
#include "python/environment.h"
#include "python/installed.h"
#include "python/interpreter_answers.h"
#include "python/preparation.h"
#include "python/prewarm.h"

namespace vantorel::python {

// What a start cancelled while it waited answers.
inline constexpr std::string_view kStartCancelled = "request cancelled";

// The preparation a background task runs (its request, PrepareRequest, and
// CreatedFiles are preparation.h's). By default
// prepare_managed_python_context (preparation.h), which creates or repairs
// the managed environment and gives its context; tests inject their own.
using PrepareFunction = std::function<PythonOutcome(const PrepareRequest& request, CreatedFiles& created)>;
// Runtime detection, the kept record taken as `take` says, for a caller
// that stops waiting when `cancel` (when given) is cancelled
// (DetectedRuntimes::detect on the machine's runner, for infer_bin_dir(),
// by default).
using DetectFunction =
    std::function<DetectedRuntimes(runtime_detection::Take take, const base::CancellationToken* cancel)>;

// What a runtime is set to, beside the machine it runs on; left empty, the
// defaults named.
struct PythonRuntimeOptions {
  DetectFunction detect;
  // The directory put on PATH after the venv's (infer_bin_dir() when unset).
  std::optional<std::filesystem::path> extra_bin;
  PrepareFunction prepare;
  std::chrono::milliseconds uv_timeout = kUvTimeout;
  std::chrono::milliseconds interpreter_timeout = kInterpreterProbeTimeout;
};

class PythonRuntimeState {
 public:
  // Runs on the file system, the process runner and the environment (its
  // PATH, UV_CACHE_DIR) of `machine`; its preparations run on the machine's
  // background set, whose owner drains it before the seams go.
  PythonRuntimeState(const base::Machine& machine, PythonRuntimeOptions options = {});
  PythonRuntimeState(const PythonRuntimeState&) = delete;
  PythonRuntimeState& operator=(const PythonRuntimeState&) = delete;

  // Errors: the isolation refusal (no runtime host directory), no base
  // Python, kStartCancelled. A ready entry is prepared again unless its
  // environment still serves (prepared_fault) and its interpreter runs as
  // its Python (one run of it); with `check` RecordCheck::kHash (the host's
  // explicit prepare) its package files are compared by content too, before
  // the answer. A `cancel` cancelled while that run is waited for ends it
  // and the start, which then changed nothing (kStartCancelled).
  std::expected<PythonRuntimePrewarmSnapshot, std::string> start_prewarm(
      const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
      const std::optional<std::filesystem::path>& runtime_cwd, PythonRuntimeScope scope,
      RecordCheck check = RecordCheck::kSize, const base::CancellationToken* cancel = nullptr);

  void abandon_prewarm(const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
                       const std::optional<std::filesystem::path>& runtime_cwd, PythonRuntimeScope scope);

  std::optional<PythonRuntimePrewarmSnapshot> prewarm_snapshot(const std::filesystem::path& cwd,
                                                               const std::optional<std::filesystem::path>& workspace,
                                                               const std::optional<std::filesystem::path>& runtime_cwd,
                                                               PythonRuntimeScope scope) const;

  // The snapshot of a ready environment, or why Python may not run yet:
  // preparing, not ready (also a ready one that no longer serves, followed
  // by ": " and why), the preparation's error, the isolation refusal.
  std::expected<PythonRuntimePrewarmSnapshot, std::string> require_ready(
      const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
      const std::optional<std::filesystem::path>& runtime_cwd) const;

  // The context Python work runs in. Waits for a preparation of the
  // directory that is running; concurrent resolutions of one directory and
  // mode compute once. May run uv. Asks for the base interpreter again when
  // none was found; a `cancel` cancelled meanwhile ends that question (the
  // answer is then that none is available).
  PythonOutcome resolve_context(const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
                                const std::optional<std::filesystem::path>& runtime_cwd, PythonRuntimeMode mode,
                                const base::CancellationToken* cancel = nullptr);

  // The environment of shell and direct programs that are not Python. Never
  // fails, never waits for a preparation, writes nothing.
  EnvList shell_environment(const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
                            const std::optional<std::filesystem::path>& runtime_cwd) const;

  // The runtime host directory by the preparation rule (start, abandon,
  // snapshot) and by the execution rule (the rest).
  std::optional<std::filesystem::path> preparation_host_dir(const std::filesystem::path& cwd,
                                                            const std::optional<std::filesystem::path>& workspace,
                                                            const std::optional<std::filesystem::path>& runtime_cwd,
                                                            PythonRuntimeScope scope) const;
  std::optional<std::filesystem::path> execution_host_dir(
      const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& workspace,
      const std::optional<std::filesystem::path>& runtime_cwd) const;

  // Preparations not yet ended (each ends after publishing and its
  // clean-up), and a copy of a directory's entry: for tests and diagnostics.
  std::size_t running_preparations() const { return running_->load(); }
  std::optional<PythonRuntimePrewarmState> prewarm_state(const std::filesystem::path& runtime_host_dir) const;

  // The options' runtime detection.
  DetectedRuntimes detect(runtime_detection::Take take = runtime_detection::Take::kKept,
                          const base::CancellationToken* cancel = nullptr) const;

  // Why the interpreter of `venv` does not run as its Python: the answer
  // this server last had from that interpreter file (the same file, links
  // followed, unchanged since), else the answer of the question running
  // for it, else one ask (ask_venv_interpreter, bounded by the options'
  // interpreter_timeout). May block for that one run.
  std::optional<std::string> interpreter_fault(const std::filesystem::path& venv) const;

 private:
  using Entry = PrewarmEntry;
  struct CachedContext {
    ResolvedPythonExecutionContext resolved;
    std::string version;
    std::filesystem::path dir;
  };
  struct CacheEntry {
    base::Mutex mutex;
    base::CondVar changed;
    std::optional<CachedContext> cached VANTOREL_GUARDED_BY(mutex);
    bool in_flight VANTOREL_GUARDED_BY(mutex) = false;
  };
  using CacheKey = std::pair<std::string, PythonRuntimeMode>;

  std::shared_ptr<Entry> find_entry(const std::filesystem::path& dir) const;
  std::shared_ptr<Entry> find_or_insert_entry(const std::filesystem::path& dir);
  // How a check of a prepared context takes the interpreter's answer.
  enum class InterpreterQuestion : std::uint8_t {
    kKnown,  // what is known now, never waiting (a status): nothing known
             // leaves the files' check alone, and a question goes on behind
    kWait,   // an answer, waited for (interpreter_fault)
  };
  // Why a prepared context of `dir` no longer serves
  // (prepared_context_fault, environment.h), its interpreter's answer taken
  // as `question` says: with kKnown, one whose identity is no longer `left`,
  // the identity the preparation left, and of which no answer is known yet,
  // counts as not answering.
  std::optional<std::string> prepared_fault(const std::filesystem::path& dir, const PythonExecutionContext& context,
                                            RecordCheck check = RecordCheck::kSize,
                                            InterpreterQuestion question = InterpreterQuestion::kWait,
                                            std::string_view left = {}) const;
  // The prepared look of a place this server has no entry for but which an
  // earlier server recorded as prepared (prepared_places.h), or which holds
  // the runtime's marks (a workspace whose project is the runtime's, or a
  // scratch area the runtime prepared): "ready", or "idle" with why it no
  // longer serves. Never waits for the interpreter.
  std::optional<PythonRuntimePrewarmSnapshot> earlier_snapshot(const std::filesystem::path& dir, bool workspace) const;
  // Whether a ready context of `dir` still serves a start: made for the base
  // interpreter found now, its files whole (as `check` compares them) and
  // its interpreter answering as its Python, asked afresh (`asked`: that
  // answer, when it is the directory's own venv's).
  bool still_serves(const std::filesystem::path& dir, const ResolvedPythonExecutionContext& current, RecordCheck check,
                    std::optional<InterpreterCheck>& asked, const base::CancellationToken* cancel) const;
  bool cached_context_is_valid(const CachedContext& cached, const std::string& version,
                               const std::filesystem::path& dir) const;
  // A context a preparation made for its directory, as cached_context_is_valid
  // judges one made for that directory and `version`.
  bool prewarmed_context_is_valid(const ResolvedPythonExecutionContext& resolved, std::string_view version) const;
  PythonOutcome validate_controlled_context(const std::filesystem::path& dir,
                                            ResolvedPythonExecutionContext resolved) const;
  PythonOutcome compute_context(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& workspace,
                                const RuntimeInfo& base, const DetectedRuntimes& runtimes) const;

  const base::Machine machine_;
  PythonRuntimeOptions options_;
  // One maker of a directory's environment at a time: the preparations and
  // the resolutions that make one.
  mutable DirectoryTurns turns_;
  // Shared with the preparation tasks, which may outlive this object.
  std::shared_ptr<std::atomic<std::size_t>> running_ = std::make_shared<std::atomic<std::size_t>>(0);

  // Each map's lock is held only to look up or insert an entry; an entry's
  // own lock may be taken while it is held, never the other way round.
  mutable base::Mutex registry_mutex_;
  std::map<std::string, std::shared_ptr<Entry>> registry_ VANTOREL_GUARDED_BY(registry_mutex_);
  mutable base::Mutex cache_mutex_;
  std::map<CacheKey, std::shared_ptr<CacheEntry>> cache_ VANTOREL_GUARDED_BY(cache_mutex_);
  // Shared with the questions running behind a status, which may outlive
  // this object.
  std::shared_ptr<InterpreterAnswers> answers_;
};

}  // namespace vantorel::python
