#pragma once
// The workspace scan and diff that bracket a process run: before the run
// every tracked file is copied into the turn's "originals" directory and its
// modification time and size remembered; after it the workspace is compared
// with that snapshot. Only modification time and size are compared, never
// contents.
//
// Tracked files are regular files with a source, configuration or document
// extension, or one of a few project file names, outside dependency, build and
// tool directories. Symbolic links are never followed, staged or reported.
//
// All functions here block on the file system and never fail: what cannot be
// read is left out.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "tools/backup/path_key.h"
#include "tools/backup/types.h"

namespace vantorel::tools::backup {

// A file as the scan saw it.
struct FileState {
  FileTime mtime;
  std::uint64_t size = 0;
  std::string copy_name;  // the name of its staged copy (copy_name of its path)
};

// Canonical path (case-insensitive) to its state before the run.
using SnapshotMap = std::unordered_map<PathKey, FileState, PathKeyHash>;
using NameSet = std::unordered_set<std::string>;

struct WorkspaceDiff {
  // (path, copy name) of snapshot files whose modification time or size changed.
  std::vector<std::pair<std::filesystem::path, std::string>> modified;
  // Tracked files present now that the snapshot did not hold.
  std::vector<std::filesystem::path> created;
  // (path, copy name) of snapshot files that can no longer be examined.
  std::vector<std::pair<std::filesystem::path, std::string>> deleted;

  bool empty() const { return modified.empty() && created.empty() && deleted.empty(); }
};

// True for a file name with one of the tracked extensions (compared after
// ASCII lower-casing) or one of the tracked project file names (exact case).
bool is_tracked_file(const std::filesystem::path& path);
// True for the names of directories the scan never enters (exact case).
bool should_skip_dir(std::string_view name);

// What the scan does with one tracked file; the manager decides, so that a
// copy that a turn already relies on is never overwritten.
enum class StageAction {
  kCopy,      // copy it into the staging directory and remember its state
  kShare,     // a copy of it is already staged: remember its state, copy nothing
  kLeaveOut,  // neither copy nor remember it (but never report it as created)
};
using StagePlanner = std::function<StageAction(const PathKey& key, const std::string& copy_name)>;

struct ScanResult {
  SnapshotMap files;
  // Tracked files the scan saw but did not stage (left out, or their
  // metadata or copy failed). The diff never reports these as created: the
  // file existed before the run, and undoing the turn must not delete it.
  PathKeySet unstaged;
  // The copy names of `files`, each once, in the order the scan reached them.
  std::vector<std::string> names;
};

// Copies every tracked file of the workspace to staging_dir/<copy name> and
// returns their states. Only this code writes into staging_dir, and the
// caller keeps any other write there from running at the same time: the
// directory is listed once, and the listing answers what stands at each
// copy's name.
SnapshotMap scan_and_stage_workspace(const std::filesystem::path& workspace, const std::filesystem::path& staging_dir,
                                     base::FileSystem& fs);
// The same with a decision per file.
ScanResult scan_and_stage_workspace(const std::filesystem::path& workspace, const std::filesystem::path& staging_dir,
                                    const StagePlanner& plan, base::FileSystem& fs);

// Compares the workspace with a snapshot. Files in `unstaged` (when given)
// are never reported as created.
WorkspaceDiff diff_workspace(const std::filesystem::path& workspace, const SnapshotMap& files,
                             const PathKeySet* unstaged, base::FileSystem& fs);

// Removes the entries of `dir` named in `names`, in the order given, from
// the directory opened once; nothing else in the directory is touched and
// failures are ignored. The commit gives the order the copies were made in,
// which ext4 removes faster than the order of a listing.
void cleanup_staged_by_names(const std::filesystem::path& dir, const std::vector<std::string>& names,
                             base::FileSystem& fs);

}  // namespace vantorel::tools::backup
