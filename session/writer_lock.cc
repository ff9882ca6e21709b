#include "session/writer_lock.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace vantorel::session {

struct SessionWriteLock::Slot {
  std::mutex mutex;
  std::size_t users = 0;  // guarded by the registry's mutex
};

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<SessionWriteLock::Slot>> slots;
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: locks may be released at exit
  return *r;
}

std::atomic<std::size_t> g_waiters{0};

}  // namespace

std::size_t session_lock_waiters() { return g_waiters.load(); }

base::FsResult<SessionWriteLock> SessionWriteLock::acquire(base::FileSystem& fs, const std::filesystem::path& path,
                                                           bool create) {
  std::string key = path.string();
  std::shared_ptr<Slot> slot;
  {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    auto& entry = r.slots[key];
    if (!entry) entry = std::make_shared<Slot>();
    ++entry->users;
    slot = entry;
  }
  if (!slot->mutex.try_lock()) {
    ++g_waiters;
    slot->mutex.lock();
    --g_waiters;
  }
  SessionWriteLock held(std::move(key), std::move(slot));
  for (;;) {
    auto file_lock = fs.lock(path, {.mode = 0644, .wait = true, .create = create});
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
    : key_(std::move(other.key_)), slot_(std::move(other.slot_)), file_lock_(std::move(other.file_lock_)) {}

SessionWriteLock& SessionWriteLock::operator=(SessionWriteLock&& other) noexcept {
  if (this != &other) {
    release();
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
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  if (--slot_->users == 0) r.slots.erase(key_);
  slot_.reset();
}

}  // namespace vantorel::session
