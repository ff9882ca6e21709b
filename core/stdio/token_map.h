#pragma once
// Request id -> cancellation token of a running request. Each operation holds
// the mutex only for itself. Ids are compared as exact strings.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/cancellation.h"
#include "base/mutex.h"

namespace vantorel::core::stdio {

class TokenMap {
 public:
  // Replaces an entry already under `id` (its token is dropped, not
  // cancelled). `agent`: the request is an "agent." one, which
  // "agent.cancel" reaches too.
  void insert(const std::string& id, base::CancellationToken token, bool agent = false);
  // The token under `id`, left in place; none when there is none (with
  // `agent_only`, also when it is no "agent." request's). The caller cancels
  // it outside the map's lock (cancellation callbacks run on the cancelling
  // thread).
  std::optional<base::CancellationToken> find(const std::string& id, bool agent_only = false);
  void remove(const std::string& id);
  // Cancels every token (shut-down of requests that outlive the wait).
  void cancel_all();

 private:
  base::Mutex mutex_;
  struct Entry {
    base::CancellationToken token;
    bool agent = false;
  };
  std::unordered_map<std::string, Entry> tokens_ VANTOREL_GUARDED_BY(mutex_);
};

// Request id -> a request that waits for a thread of its lane and can be
// cancelled before it starts. Whoever claims it first answers it: its task
// when it starts (and then runs it), or the reader when a cancel reaches it
// before that, at once, with the request's cancelled ending (and the task
// then runs nothing). Thread-safe.
class WaitingMap {
 public:
  // The lines that answer a request cancelled before it started.
  using Ending = std::function<std::vector<std::string>()>;

  class Entry {
   public:
    explicit Entry(Ending ending) : ending_(std::move(ending)) {}
    // True for the first caller only.
    bool claim() { return !claimed_.exchange(true); }

   private:
    friend class WaitingMap;
    std::atomic<bool> claimed_{false};
    Ending ending_;
  };
  using Claim = std::shared_ptr<Entry>;

  // Enters a request under `id`, replacing an entry already there.
  Claim add(const std::string& id, Ending ending);
  // The task's side when it starts: removes the entry (when it is still
  // `claim`: a later request may reuse the id) and claims it; false when the
  // request was answered as cancelled already.
  bool start(const std::string& id, const Claim& claim);
  // Takes the entry back when its task could not be started.
  void remove(const std::string& id, const Claim& claim);
  // The reader's side on a cancel: the ending's lines when the request under
  // `id` had not started and is now the caller's to answer.
  std::optional<std::vector<std::string>> take(const std::string& id);
  // The shut-down's side: takes every request still waiting, as `take`
  // does, and returns their lines in one list.
  std::vector<std::string> take_all();

 private:
  base::Mutex mutex_;
  std::unordered_map<std::string, Claim> waiting_ VANTOREL_GUARDED_BY(mutex_);
};

}  // namespace vantorel::core::stdio
