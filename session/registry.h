#pragma once
// What the stores of one server share: the cache of listings and prompt
// orders, the in-process writer lock of each session file, the tombstones
// being advanced, the queued reconciliation passes, and the task set their
// background work runs on. The server's services own one (core::Services),
// so two servers in one process share nothing; every store, controller and
// background task reaches it through its StoreOptions.
//
// Callers that pass no registry (tests, code that opens a store by hand) get
// the default one of the process, which lives until the process ends.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/cancellation.h"
#include "base/mutex.h"
#include "base/task_set.h"
#include "session/cache.h"

namespace vantorel::session {

struct WriteLockSlot;  // the in-process lock of one path (writer_lock.cc)

class Registry {
 public:
  // Background work runs on `background`, which outlives the registry.
  explicit Registry(base::TaskSet& background);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry();

  // Starts `body` on the background task set. Exceptions never escape it;
  // when no thread can be started the task is dropped with a WARN.
  void spawn(std::function<void()> body);
  // Blocks (real time, at most `timeout`) until no task of the background
  // set runs; true when none does.
  bool wait_idle(std::chrono::milliseconds timeout) const;

  // Cancelled by stop(): a background task waiting for a retry time wakes
  // and ends, leaving the tombstone for the next reconciliation (as if the
  // process had ended).
  const base::CancellationToken& stopping() const { return stopping_; }
  void stop() const { stopping_.cancel(); }

  StoreCache& cache() { return cache_; }

  // ---- Internal to the session component -----------------------------------
  struct WriteLocks {
    base::Mutex mutex;
    // The lock of each path in use, and how many SessionWriteLocks hold or
    // wait for it.
    struct Slot {
      std::shared_ptr<WriteLockSlot> lock;
      std::size_t users = 0;
    };
    std::map<std::string, Slot> slots VANTOREL_GUARDED_BY(mutex);
    std::atomic<std::size_t> waiters{0};  // threads blocked on some slot
  };
  WriteLocks& write_locks() { return write_locks_; }

  // Tombstone files being advanced; the mutex is held only to add or remove.
  struct KeySet {
    base::Mutex mutex;
    base::CondVar removed;  // a key left the set
    std::set<std::string> keys VANTOREL_GUARDED_BY(mutex);
  };
  KeySet& advancing() { return advancing_; }

  // Reconciliation passes by pair of directories: one runs, one may queue.
  struct PassState {
    bool running = false;
    bool queued = false;
  };
  struct Passes {
    base::Mutex mutex;
    std::map<std::string, PassState> by_dirs VANTOREL_GUARDED_BY(mutex);
  };
  Passes& passes() { return passes_; }

 private:
  base::TaskSet& background_;
  base::CancellationToken stopping_;
  StoreCache cache_;
  WriteLocks write_locks_;
  KeySet advancing_;
  Passes passes_;
};

// The task set for background work: a thread per task that ends once its
// task has (such work is rare), 8 MiB stacks like every thread of ours.
std::unique_ptr<base::TaskSet> make_background_task_set();

// The registry of callers that pass none.
Registry& default_registry();

}  // namespace vantorel::session
