#pragma once
// Per-turn backup of one workspace, so that the host can undo whole turns.
//
// The host opens turns with ids of its own choosing (begin_turn). While a
// turn is current, every file a process tool changes is recorded under it:
// the tool takes a snapshot before the process starts and commits the
// differences after it ends. A file tool may instead save each file just
// before it writes it (save_before_write). restore_to_turn undoes every turn
// after a given one.
//
// On disk, below the checkpoint root (<per-user dir>/checkpoints), every
// level private to the user (0700):
//
//   <workspace key>/<session uuid>/turn-<id>/manifest.json
//                                           /originals/<path hash>.bak
//
// One manager exists per workspace path and process (the security context
// shares it), so each run of the runtime opens a new backup session. A turn
// directory appears with the turn's first record; a turn that recorded
// nothing is not listed.
//
// Thread-safety: every method may be called from any thread at once. One
// mutex serialises each read-change-write of a manifest, the staging of a
// snapshot, the recording of a commit and a rollback; it is never held across
// a process run. Every method blocks on the file system.
//
// What a turn keeps: the first saved copy of a path in a turn is the one a
// rollback restores. No later save or snapshot of that turn overwrites it,
// and no clean-up removes a copy that a record names or that a snapshot still
// in flight relies on.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "tools/backup/manifest.h"
#include "tools/backup/path_key.h"
#include "tools/backup/scan.h"
#include "tools/backup/types.h"

namespace vantorel::tools::backup {

class BackupManager;

// True when `turn_id` can name a turn directory: it holds neither '/' nor a
// NUL byte, so "turn-" + id stays one path component inside the session.
bool is_valid_turn_id(std::string_view turn_id);

// What a snapshot holds on the copies it staged; released when the snapshot
// is committed or dropped.
class StagingLease;

// A snapshot of the workspace taken before a process run; commit it with
// BackupManager::commit_snapshot once the process has ended. Move-only:
// dropping it uncommitted releases what it staged.
struct WorkspaceSnapshot {
  std::filesystem::path staging_dir;  // the "originals" directory of the turn
  std::string turn_id;                // the turn current when it was taken
  SnapshotMap files;
  PathKeySet unstaged;  // tracked files seen but not staged: never reported as created
  std::unique_ptr<StagingLease> lease;

  WorkspaceSnapshot();
  WorkspaceSnapshot(WorkspaceSnapshot&&) noexcept;
  WorkspaceSnapshot& operator=(WorkspaceSnapshot&&) noexcept;
  ~WorkspaceSnapshot();
};

// The outcome of a rollback.
struct RestoreResult {
  std::vector<std::string> rolled_back_turns;  // ascending
  std::vector<std::string> restored;           // in the order restored
  std::vector<std::string> removed;            // in the order removed
};

class BackupManager : public std::enable_shared_from_this<BackupManager> {
 public:
  // Opens a new backup session for `workspace` (the path as the caller gives
  // it): <checkpoint root>/<workspace key>/<new uuid>, created with its
  // missing parents, every level 0700. Fails with the not-found error
  // "cannot resolve home directory" when no per-user directory is known, or
  // with the file system's error.
  // Everything it does goes through the file system and the clock of
  // `machine`, which must outlive the manager.
  static BackupResult<std::shared_ptr<BackupManager>> create_session(const std::filesystem::path& workspace,
                                                                     const base::Machine& machine);

  BackupManager(const BackupManager&) = delete;
  BackupManager& operator=(const BackupManager&) = delete;
  ~BackupManager();

  const std::filesystem::path& session_dir() const { return session_dir_; }
  std::optional<std::string> current_turn() const;

  // Makes `turn_id` the current turn; the same id again later continues that
  // turn. An id that is_valid_turn_id refuses is not stored (false).
  bool begin_turn(std::string turn_id);

  // Records `path`'s state before its first change in the current turn: a
  // saved copy ("modify") or, when it does not exist, a "create" record. A
  // path already saved in the turn is not copied again. Fails with
  // "no active turn — call begin_turn() first" before the first begin_turn,
  // or with the copy's or the manifest's error (nothing is then recorded, so
  // a later save tries again).
  BackupResult<void> save_before_write(const std::filesystem::path& path);

  // Appends one record to <turn_dir>/manifest.json, starting the manifest
  // when the turn has none. The manifest is replaced atomically.
  BackupResult<void> append_to_manifest(const std::filesystem::path& turn_dir, const std::string& turn_id,
                                        manifest::Change change);
  // Reads <turn_dir>/manifest.json; "invalid manifest: {}" when it does not parse.
  BackupResult<manifest::Manifest> read_manifest(const std::filesystem::path& turn_dir) const;

  // The ids of the session's turns that have a manifest, in ascending byte
  // order ("10" before "9"). No session directory: no turns.
  BackupResult<std::vector<std::string>> list_turns() const;

  // Before a process run: stages a copy of every tracked file of `workspace`
  // in the current turn. None when there is no current turn or the staging
  // directory cannot be made; the run then goes without backup.
  std::optional<WorkspaceSnapshot> snapshot_workspace(const std::filesystem::path& workspace);
  // After the run: records every modified, deleted and created tracked file
  // in the snapshot's turn (modified and deleted as "modify" with the staged
  // copy, created as "create") and removes the staged copies no record
  // needs. When the manifest cannot be written nothing is recorded and every
  // staged copy stays.
  BackupResult<void> commit_snapshot(WorkspaceSnapshot snapshot, const std::filesystem::path& workspace);

  // Undoes every turn that sorts after `turn_id`, the last first, each
  // record newest first: created files are deleted, modified ones copied back
  // from their saved copy; then the undone turns' directories are removed.
  // Fails with the not-found error "turn {id} not found" when `turn_id` is
  // not a listed turn. A restore never writes or removes through a symbolic
  // link: a link at a recorded path is replaced by a regular file, and a
  // recorded path whose directory no longer resolves to itself fails the
  // rollback. A failure part-way leaves what was already undone undone.
  BackupResult<RestoreResult> restore_to_turn(const std::string& turn_id);

 private:
  friend class StagingLease;

  // What the manager knows of one turn, in memory only.
  struct TurnState {
    std::uint64_t epoch = 0;  // new after each rollback of the turn
    PathKeySet saved;         // paths whose first state the turn holds
    NameSet recorded_copies;  // copy names a "modify" record names
    std::unordered_map<std::string, int> in_flight;  // copy name -> snapshots relying on it
  };

  BackupManager(std::filesystem::path session_dir, const base::Machine& machine);

  std::filesystem::path turn_dir(const std::string& turn_id) const;
  TurnState& turn_state(const std::string& turn_id) VANTOREL_REQUIRES(mutex_);
  // One read-change-write of the manifest.
  BackupResult<void> append_locked(const std::filesystem::path& turn_dir, const std::string& turn_id,
                                   std::vector<manifest::Change> changes) VANTOREL_REQUIRES(mutex_);
  BackupResult<manifest::Manifest> read_manifest_file(const std::filesystem::path& turn_dir) const;
  // Gives back a lease's hold on its staged copies.
  void release_locked(StagingLease& lease) VANTOREL_REQUIRES(mutex_);
  void release(StagingLease& lease);

  const std::filesystem::path session_dir_;
  const base::Machine machine_;

  mutable base::SharedMutex turn_mutex_;
  std::optional<std::string> current_turn_ VANTOREL_GUARDED_BY(turn_mutex_);

  base::Mutex mutex_;
  std::map<std::string, TurnState> turns_ VANTOREL_GUARDED_BY(mutex_);
  std::uint64_t next_epoch_ VANTOREL_GUARDED_BY(mutex_) = 1;
};

}  // namespace vantorel::tools::backup
