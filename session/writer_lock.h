#pragma once
// One writer per session file. Appends and the whole read-modify-write of an
// edit, a deletion of messages, a fork or a backfill hold this lock, so an
// append can never fall between a rewrite's read and its rename and be lost.
//
// Two layers: a mutex per path among the stores of one registry (one server),
// then an advisory flock on the session file itself for everything else (the
// stores of another registry, another process, a one-shot command line run).
// A rewrite renames a new file over the locked one, so after the flock is
// granted the holder checks that the path still names the file it locked and
// locks again when it does not.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "base/cancellation.h"
#include "base/fs.h"
#include "session/store_options.h"

namespace vantorel::session {

class SessionWriteLock {
 public:
  // Blocks until the lock of `path` is held. With `create` a missing session
  // file is created empty (as an append would create it); without it a
  // missing file is held by the in-process lock alone.
  // The file is reached through `options.machine.fs`, the in-process lock through
  // `options.registry`. With `cancel`, the wait (for this process's other
  // writer, for another process's lock) ends as soon as the token is
  // cancelled, failing with ECANCELED (base::is_cancelled_wait) and holding nothing.
  static base::FsResult<SessionWriteLock> acquire(const StoreOptions& options, const std::filesystem::path& path,
                                                  bool create, const base::CancellationToken* cancel = nullptr);

  // How often a cancellable wait tries a lock another holder has.
  static constexpr std::chrono::milliseconds kRetry{10};

  SessionWriteLock(SessionWriteLock&&) noexcept;
  SessionWriteLock& operator=(SessionWriteLock&&) noexcept;
  ~SessionWriteLock();

 private:
  SessionWriteLock(Registry& registry, std::string key, std::shared_ptr<WriteLockSlot> slot)
      : registry_(&registry), key_(std::move(key)), slot_(std::move(slot)) {}
  void release();

  Registry* registry_ = nullptr;
  std::string key_;
  std::shared_ptr<WriteLockSlot> slot_;
  std::unique_ptr<base::FileLock> file_lock_;
};

// Threads currently blocked waiting for some session's in-process lock of
// the default registry (lets a test see that a writer is waiting).
std::size_t session_lock_waiters();

}  // namespace vantorel::session
