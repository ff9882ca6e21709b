#include "session/writer_lock.h"

#include <mutex>
#include <string>

#include "base/mutex.h"

namespace vantorel::session {

// The mutex is taken by acquire and let go by release, across the life of
// the SessionWriteLock, which the analysis cannot follow: a plain one.
struct WriteLockSlot {
  std::timed_mutex mutex;
  std::size_t users = 0;  // guarded by the registry's mutex
};

std::size_t session_lock_waiters() { return default_registry().write_locks().waiters.load(); }

base::FsResult<SessionWriteLock> SessionWriteLock::acquire(const StoreOptions& options,
                                                           const std::filesystem::path& path, bool create,
                                                           const base::CancellationToken* cancel) {
  std::string key = path.string();
  std::shared_ptr<WriteLockSlot> slot;
  auto& locks = options.registry->write_locks();
  {
    base::MutexLock guard(locks.mutex);
    auto& entry = locks.slots[key];
    if (!entry) entry = std::make_shared<WriteLockSlot>();
    ++entry->users;
    slot = entry;
  }
  if (!slot->mutex.try_lock()) {
    ++locks.waiters;
    bool got = true;
    if (cancel == nullptr) {
      slot->mutex.lock();
    } else {
      while (!(got = slot->mutex.try_lock_for(kRetry)) && !cancel->is_cancelled()) {
      }
    }
    --locks.waiters;
    if (!got) {
      base::MutexLock guard(locks.mutex);
      if (--slot->users == 0) locks.slots.erase(key);
      return std::unexpected(base::cancelled_wait_error());
    }
  }
  SessionWriteLock held(*options.registry, std::move(key), std::move(slot));
  for (;;) {
    auto file_lock =
        base::lock_unless_cancelled(options.machine.fs, path, {.mode = 0644, .wait = true, .create = create}, cancel, kRetry);
    if (!file_lock) {
      if (!create && file_lock.error().not_found()) return held;
      return std::unexpected(file_lock.error());
    }
    if ((*file_lock)->still_names(path)) {
      held.file_lock_ = std::move(*file_lock);
      return held;
    }
    // Replaced (or removed) while we waited: lock whatever the path names now.
  }
}

SessionWriteLock::SessionWriteLock(SessionWriteLock&& other) noexcept
    : registry_(other.registry_),
      key_(std::move(other.key_)),
      slot_(std::move(other.slot_)),
      file_lock_(std::move(other.file_lock_)) {}

SessionWriteLock& SessionWriteLock::operator=(SessionWriteLock&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = other.registry_;
    key_ = std::move(other.key_);
    slot_ = std::move(other.slot_);
    file_lock_ = std::move(other.file_lock_);
  }
  return *this;
}

SessionWriteLock::~SessionWriteLock() { release(); }

void SessionWriteLock::release() {
  if (!slot_) return;
  file_lock_.reset();
  slot_->mutex.unlock();
  auto& locks = registry_->write_locks();
  base::MutexLock guard(locks.mutex);
  if (--slot_->users == 0) locks.slots.erase(key_);
  slot_.reset();
}

}  // namespace vantorel::session
