#include "tools/backup/backup_manager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "tools/backup/file_copy.h"

namespace vantorel::tools::backup {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kPrivateDir = 0700;
constexpr unsigned kPrivateFile = 0600;
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kOriginals = "originals";
// A manifest holds one short record per changed file; anything near this size
// is not one of ours, and reading it whole must not exhaust memory.
constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;

BackupError fs_error(std::string_view what, const fs::path& path, const base::FsError& error) {
  BackupError out = BackupError::from_fs(error);
  out.message = fmt::format("{} {}: {}", what, path.string(), error.message);
  return out;
}

std::string path_text(const fs::path& path) { return base::lossy_utf8(path.native()); }

std::string started_at(const base::Clock& clock) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
  return secs < 0 ? "0" : std::to_string(secs);
}

}  // namespace

bool is_valid_turn_id(std::string_view turn_id) {
  return turn_id.find('/') == std::string_view::npos && turn_id.find('\0') == std::string_view::npos;
}

// Holds, for one uncommitted snapshot, its share of the staged copies it
// relies on, so that no other commit's clean-up removes them and no other
// snapshot overwrites them. Released by the commit, or when the snapshot is
// dropped; a lease from before a rollback of its turn no longer counts.
class StagingLease {
 public:
  StagingLease(std::weak_ptr<BackupManager> owner, std::string turn_id, std::uint64_t epoch,
               std::vector<std::string> names)
      : owner_(std::move(owner)), turn_id_(std::move(turn_id)), epoch_(epoch), names_(std::move(names)) {}
  StagingLease(const StagingLease&) = delete;
  StagingLease& operator=(const StagingLease&) = delete;
  ~StagingLease() {
    if (released_) return;
    if (auto owner = owner_.lock()) owner->release(*this);
  }

 private:
  friend class BackupManager;
  std::weak_ptr<BackupManager> owner_;
  std::string turn_id_;
  std::uint64_t epoch_;
  std::vector<std::string> names_;
  bool released_ = false;
};

WorkspaceSnapshot::WorkspaceSnapshot() = default;
WorkspaceSnapshot::WorkspaceSnapshot(WorkspaceSnapshot&&) noexcept = default;
WorkspaceSnapshot& WorkspaceSnapshot::operator=(WorkspaceSnapshot&&) noexcept = default;
WorkspaceSnapshot::~WorkspaceSnapshot() = default;

BackupManager::BackupManager(fs::path session_dir, const base::Machine& machine)
    : session_dir_(std::move(session_dir)), machine_(machine) {}

BackupManager::~BackupManager() = default;

BackupResult<std::shared_ptr<BackupManager>> BackupManager::create_session(const fs::path& workspace,
                                                                           const base::Machine& machine) {
  auto root = checkpoint_root(machine.env);
  if (!root) return std::unexpected(BackupError::not_found("cannot resolve home directory"));
  fs::path dir = *root / workspace_key(workspace) / base::uuid_v4();
  if (auto made = machine.fs.create_dirs(dir, kPrivateDir); !made) {
    return std::unexpected(fs_error("cannot create", dir, made.error()));
  }
  // The copies are the user's files: no level of the tree is open to others,
  // including levels that existed before.
  for (const fs::path& level : {root->parent_path(), *root, dir.parent_path(), dir}) {
    (void)machine.fs.chmod(level, kPrivateDir);
  }
  return std::shared_ptr<BackupManager>(new BackupManager(std::move(dir), machine));
}

std::optional<std::string> BackupManager::current_turn() const {
  base::ReaderLock lock(turn_mutex_);
  return current_turn_;
}

bool BackupManager::begin_turn(std::string turn_id) {
  if (!is_valid_turn_id(turn_id)) return false;
  base::WriterLock lock(turn_mutex_);
  current_turn_ = std::move(turn_id);
  return true;
}

fs::path BackupManager::turn_dir(const std::string& turn_id) const { return session_dir_ / ("turn-" + turn_id); }

BackupManager::TurnState& BackupManager::turn_state(const std::string& turn_id) {
  auto [it, inserted] = turns_.try_emplace(turn_id);
  if (inserted) it->second.epoch = next_epoch_++;
  return it->second;
}

BackupResult<void> BackupManager::save_before_write(const fs::path& path) {
  fs::path canonical = canonicalize_or_normalize(path);
  PathKey key(canonical);
  auto turn = current_turn();
  if (!turn) return std::unexpected(BackupError::invalid_input("no active turn \u2014 call begin_turn() first"));

  base::MutexLock lock(mutex_);
  TurnState& state = turn_state(*turn);
  if (state.saved.contains(key)) return {};
  fs::path dir = turn_dir(*turn);
  fs::path originals = dir / kOriginals;
  if (auto made = machine_.fs.create_dirs(originals, kPrivateDir); !made) {
    return std::unexpected(fs_error("cannot create", originals, made.error()));
  }
  std::string name = copy_name(canonical);
  manifest::Change change{manifest::ChangeOp::Create, path_text(canonical), std::nullopt};
  if (auto it = state.in_flight.find(name); it != state.in_flight.end() && it->second > 0) {
    // A snapshot of this turn staged the file before its run changed it:
    // that copy is the older state, so the record uses it as it is.
    change = {manifest::ChangeOp::Modify, path_text(canonical), fmt::format("{}/{}", kOriginals, name)};
  } else if (machine_.fs.stat(canonical)) {
    if (auto copied = copy_file(canonical, originals / name, FinalLink::kRefuse, machine_.fs); !copied) {
      return std::unexpected(BackupError::from_fs(copied.error()));
    }
    change = {manifest::ChangeOp::Modify, path_text(canonical), fmt::format("{}/{}", kOriginals, name)};
  }
  bool has_copy = change.backup.has_value();
  if (auto appended = append_locked(dir, *turn, {std::move(change)}); !appended) return appended;
  state.saved.insert(std::move(key));
  if (has_copy) state.recorded_copies.insert(std::move(name));
  return {};
}

BackupResult<void> BackupManager::append_to_manifest(const fs::path& turn_dir, const std::string& turn_id,
                                                     manifest::Change change) {
  base::MutexLock lock(mutex_);
  return append_locked(turn_dir, turn_id, {std::move(change)});
}

BackupResult<void> BackupManager::append_locked(const fs::path& turn_dir, const std::string& turn_id,
                                                std::vector<manifest::Change> changes) {
  fs::path path = turn_dir / kManifestName;
  manifest::Manifest manifest;
  if (machine_.fs.stat(path)) {
    auto read = read_manifest_file(turn_dir);
    if (!read) return std::unexpected(std::move(read.error()));
    manifest = std::move(*read);
  } else {
    manifest = {turn_id, started_at(machine_.clock), {}};
  }
  for (auto& change : changes) manifest.changes.push_back(std::move(change));
  // The clean-up task may have removed the whole session since the turn
  // began; the manager goes on recording in a fresh tree.
  if (auto made = machine_.fs.create_dirs(turn_dir, kPrivateDir); !made) {
    return std::unexpected(fs_error("cannot create", turn_dir, made.error()));
  }
  // Replaced atomically: a crash mid-write must not leave a manifest that no
  // rollback can read.
  if (auto written = machine_.fs.atomic_write(path, manifest::to_text(manifest), {.mode = kPrivateFile}); !written) {
    return std::unexpected(fs_error("cannot write", path, written.error()));
  }
  return {};
}

BackupResult<manifest::Manifest> BackupManager::read_manifest_file(const fs::path& turn_dir) const {
  fs::path path = turn_dir / kManifestName;
  auto text = machine_.fs.read_file(path, kMaxManifestBytes);
  if (!text) return std::unexpected(fs_error("cannot read", path, text.error()));
  auto parsed = manifest::parse(*text);
  if (!parsed) return std::unexpected(BackupError::invalid_data("invalid manifest: " + parsed.error()));
  return std::move(*parsed);
}

BackupResult<manifest::Manifest> BackupManager::read_manifest(const fs::path& turn_dir) const {
  return read_manifest_file(turn_dir);
}

BackupResult<std::vector<std::string>> BackupManager::list_turns() const {
  std::vector<std::string> ids;
  if (!machine_.fs.stat(session_dir_)) return ids;
  auto entries = machine_.fs.list(session_dir_);
  if (!entries) return std::unexpected(fs_error("cannot list", session_dir_, entries.error()));
  for (const base::DirEntry& entry : *entries) {
    std::string name = base::lossy_utf8(entry.name);
    if (!name.starts_with("turn-")) continue;
    if (!machine_.fs.stat(session_dir_ / entry.name / kManifestName)) continue;
    ids.push_back(name.substr(5));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<WorkspaceSnapshot> BackupManager::snapshot_workspace(const fs::path& workspace) {
  auto turn = current_turn();
  if (!turn) return std::nullopt;
  fs::path staging = turn_dir(*turn) / kOriginals;

  base::MutexLock lock(mutex_);
  if (!machine_.fs.create_dirs(staging, kPrivateDir)) return std::nullopt;
  TurnState& state = turn_state(*turn);
  StagePlanner plan = [&state](const PathKey& key, const std::string& name) {
    // The turn already holds this file's first state: a newer copy must not
    // replace it.
    if (state.saved.contains(key) || state.recorded_copies.contains(name)) return StageAction::kLeaveOut;
    // Another snapshot still in flight staged it earlier; its copy is the
    // older state and stays.
    if (auto it = state.in_flight.find(name); it != state.in_flight.end() && it->second > 0) {
      return StageAction::kShare;
    }
    return StageAction::kCopy;
  };
  ScanResult scan = scan_and_stage_workspace(workspace, staging, plan, machine_.fs);

  std::vector<std::string> names = std::move(scan.names);
  for (const std::string& name : names) ++state.in_flight[name];
  WorkspaceSnapshot snapshot;
  snapshot.staging_dir = std::move(staging);
  snapshot.turn_id = *turn;
  snapshot.files = std::move(scan.files);
  snapshot.unstaged = std::move(scan.unstaged);
  snapshot.lease = std::make_unique<StagingLease>(weak_from_this(), *turn, state.epoch, std::move(names));
  return snapshot;
}

void BackupManager::release_locked(StagingLease& lease) {
  if (lease.released_) return;
  lease.released_ = true;
  auto it = turns_.find(lease.turn_id_);
  if (it == turns_.end() || it->second.epoch != lease.epoch_) return;
  auto& in_flight = it->second.in_flight;
  for (const std::string& name : lease.names_) {
    auto held = in_flight.find(name);
    if (held == in_flight.end()) continue;
    if (--held->second <= 0) in_flight.erase(held);
  }
}

void BackupManager::release(StagingLease& lease) {
  base::MutexLock lock(mutex_);
  release_locked(lease);
}

BackupResult<void> BackupManager::commit_snapshot(WorkspaceSnapshot snapshot, const fs::path& workspace) {
  WorkspaceDiff diff = diff_workspace(workspace, snapshot.files, &snapshot.unstaged, machine_.fs);
  // The snapshot's copy names in the order they were staged.
  std::vector<std::string> names;
  if (snapshot.lease) {
    names = snapshot.lease->names_;
  } else {
    for (const auto& [key, state_before] : snapshot.files) names.push_back(state_before.copy_name);
  }

  base::MutexLock lock(mutex_);
  TurnState& state = turn_state(snapshot.turn_id);
  // A rollback of the turn since the snapshot removed its staged copies and
  // began the turn afresh: the copies now staged there are not ours to clean.
  bool same_epoch = !snapshot.lease || snapshot.lease->epoch_ == state.epoch;
  if (snapshot.lease) release_locked(*snapshot.lease);

  std::vector<manifest::Change> changes;
  PathKeySet recorded;
  NameSet kept;
  auto record = [&](const fs::path& path, const std::string* name) {
    PathKey key(path);
    // A concurrent run may have recorded the path first; its record holds
    // the older state.
    if (state.saved.contains(key) || recorded.contains(key)) return;
    std::optional<std::string> backup;
    if (name != nullptr) {
      backup = fmt::format("{}/{}", kOriginals, *name);
      kept.insert(*name);
    }
    changes.push_back({name != nullptr ? manifest::ChangeOp::Modify : manifest::ChangeOp::Create, path_text(path),
                       std::move(backup)});
    recorded.insert(std::move(key));
  };
  for (const auto& [path, name] : diff.modified) record(path, &name);
  for (const auto& [path, name] : diff.deleted) record(path, &name);
  for (const fs::path& path : diff.created) record(path, nullptr);

  if (!changes.empty()) {
    // One write for the whole run: either every change is recorded or none,
    // and then every staged copy stays.
    if (auto appended = append_locked(turn_dir(snapshot.turn_id), snapshot.turn_id, std::move(changes)); !appended) {
      return appended;
    }
    for (const PathKey& key : recorded) state.saved.insert(key);
    for (const std::string& name : kept) state.recorded_copies.insert(name);
  }
  if (same_epoch) {
    std::vector<std::string> removable;
    for (std::string& name : names) {
      if (kept.contains(name) || state.recorded_copies.contains(name) || state.in_flight.contains(name)) continue;
      removable.push_back(std::move(name));
    }
    cleanup_staged_by_names(snapshot.staging_dir, removable, machine_.fs);
  }
  return {};
}

BackupResult<RestoreResult> BackupManager::restore_to_turn(const std::string& turn_id) {
  base::MutexLock lock(mutex_);
  auto turns = list_turns();
  if (!turns) return std::unexpected(std::move(turns.error()));
  auto target = std::find(turns->begin(), turns->end(), turn_id);
  if (target == turns->end()) return std::unexpected(BackupError::not_found(fmt::format("turn {} not found", turn_id)));

  RestoreResult result;
  result.rolled_back_turns.assign(target + 1, turns->end());
  base::FileSystem& files = machine_.fs;

  // A recorded path is canonical: its directory is opened from the root one
  // step at a time without following any symbolic link, and the file is then
  // removed or replaced inside that open directory. A step replaced by a link
  // since (or while the restore runs) is refused instead of written through,
  // which could reach a file outside the workspace.
  auto open_parent = [&files](const fs::path& path) -> BackupResult<base::Fd> {
    auto dir = files.open_dir_beneath("/", path.parent_path().relative_path());
    if (dir) return std::move(*dir);
    const int code = dir.error().code;
    if (code == ELOOP || code == EXDEV || code == ENOTDIR) {
      return std::unexpected(BackupError::other(fmt::format(
          "refusing to restore {}: a directory on its way is now a symbolic link or not a directory", path.string())));
    }
    return std::unexpected(fs_error("cannot copy to", path, dir.error()));
  };

  for (auto it = result.rolled_back_turns.rbegin(); it != result.rolled_back_turns.rend(); ++it) {
    fs::path dir = turn_dir(*it);
    auto manifest = read_manifest_file(dir);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // The copies are staged in the turn's own directory, which goes once the
    // turn is undone: a restore killed midway leaves its temporary copy in
    // the checkpoint, never beside a user's file.
    auto staging = files.open_dir_beneath(dir.parent_path(), dir.filename());
    for (auto change = manifest->changes.rbegin(); change != manifest->changes.rend(); ++change) {
      fs::path path(change->path);
      if (change->op == manifest::ChangeOp::Create) {
        auto dir = open_parent(path);
        if (!dir) {
          if (!files.lstat(path.parent_path())) continue;  // nothing left to remove
          return std::unexpected(std::move(dir.error()));
        }
        if (!files.lstat_at(*dir, path.filename())) continue;
        // Removes a link planted at the path itself, never its target.
        if (auto gone = files.remove_at(*dir, path.filename()); !gone) {
          if (gone.error().not_found()) continue;
          return std::unexpected(fs_error("cannot remove", path, gone.error()));
        }
        result.removed.push_back(change->path);
      } else if (change->backup) {
        fs::path source = dir / *change->backup;
        if (!files.stat(source)) continue;
        auto dir = open_parent(path);
        if (!dir) return std::unexpected(std::move(dir.error()));
        if (auto copied = restore_copy(source, *dir, path, staging ? &*staging : nullptr, turn_dir(*it), files);
            !copied) {
          return std::unexpected(BackupError::from_fs(copied.error()));
        }
        result.restored.push_back(change->path);
      }
    }
    if (files.lstat(dir)) {
      if (auto gone = files.remove_all(dir); !gone) return std::unexpected(fs_error("cannot remove", dir, gone.error()));
    }
  }
  // The undone turns start afresh if they are begun again; a lease taken
  // before this point no longer counts against them.
  for (const std::string& id : result.rolled_back_turns) turns_.erase(id);
  return result;
}

}  // namespace vantorel::tools::backup
