#pragma once
// Workspace backup sessions.
//
// MINIMAL PLACEHOLDER: only opening a backup session exists so far (the
// security context keeps one manager per workspace). Turns, saved copies,
// manifests, roll-back and the clean-up task belong to the full backup
// component, which replaces this file.

#include <expected>
#include <filesystem>
#include <string>

namespace vantorel::tools::backup {

// One workspace's backup session: a fresh directory under the per-user
// checkpoints root. Shared by every request that names the same workspace.
class BackupManager {
 public:
  // Opens a new session for `workspace` (the path as the caller gives it):
  // <user dir>/checkpoints/<workspace key>/<uuid>, created with its missing
  // parents. Fails with "cannot resolve home directory" when no per-user
  // directory is known, or with the file system's description.
  static std::expected<BackupManager, std::string> create_session(const std::filesystem::path& workspace);

  const std::filesystem::path& session_dir() const { return session_dir_; }

 private:
  explicit BackupManager(std::filesystem::path session_dir) : session_dir_(std::move(session_dir)) {}
  std::filesystem::path session_dir_;
};

// The 16-hex-digit directory name of a workspace under the checkpoints root,
// computed from the path as given (repeated separators, a trailing separator
// and "." components after a separator do not change it).
std::string workspace_key(const std::filesystem::path& workspace);

}  // namespace vantorel::tools::backup
