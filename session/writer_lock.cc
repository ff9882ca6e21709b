#include "session/writer_lock.h"

#include <string>

#include "base/mutex.h"

namespace vantorel::session {

// The in-process lock of one path. Its mutex is taken by acquire and let
// go by release, across the life of the SessionWriteLock: those two alone
// touch it, outside the analysis, which cannot follow a lock from one
// function into another.
struct WriteLockSlot {
  base::TimedMutex mutex;
};

std::size_t session_lock_waiters() { return default_registry().write_locks().waiters.load(); }

namespace {

// One user more of `key`'s slot, made by its first.
std::shared_ptr<WriteLockSlot> join_slot(Registry::WriteLocks& locks, const std::string& key) {
  base::MutexLock guard(locks.mutex);
  auto& entry = locks.slots[key];
  if (!entry.lock) entry.lock = std::make_shared<WriteLockSlot>();
  ++entry.users;
  return entry.lock;
}

// One user less of `key`'s slot; the slot goes with its last.
void leave_slot(Registry::WriteLocks& locks, const std::string& key) {
  base::MutexLock guard(locks.mutex);
  auto it = locks.slots.find(key);
  if (it != locks.slots.end() && --it->second.users == 0) locks.slots.erase(it);
}

}  // namespace

base::FsResult<SessionWriteLock> SessionWriteLock::acquire(
    const StoreOptions& options, const std::filesystem::path& path, bool create,
    const base::CancellationToken* cancel) VANTOREL_NO_THREAD_SAFETY_ANALYSIS {
  std::string key = path.string();
  auto& locks = options.registry->write_locks();
  std::shared_ptr<WriteLockSlot> slot = join_slot(locks, key);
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
      leave_slot(locks, key);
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

void SessionWriteLock::release() VANTOREL_NO_THREAD_SAFETY_ANALYSIS {
  if (!slot_) return;
  file_lock_.reset();
  slot_->mutex.unlock();
  leave_slot(registry_->write_locks(), key_);
  slot_.reset();
}

}  // namespace vantorel::session
