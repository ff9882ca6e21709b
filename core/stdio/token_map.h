#pragma once
// The requests a cancel or the end of the server may reach, by id and
// whatever their id. Each operation holds the mutex only for itself. Ids are
// compared as exact strings; a request without an id is reached by the end
// of the server only, and so is one whose id a later request took over.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/cancellation.h"
#include "base/mutex.h"

namespace vantorel::core::stdio {

// Request id -> cancellation token of a running request, beside every token
// entered and not yet removed.
class TokenMap {
 public:
  // A request's own entry.
  using Ticket = std::uint64_t;
  struct Found {
    base::CancellationToken token;
    Ticket ticket = 0;
    // An "agent." request's, which "agent.cancel" reaches too.
    bool agent = false;
  };

  // Enters a request's token; under `id` too when given, replacing an entry
  // already there (its token is dropped from the id, not cancelled, and stays
  // reached by cancel_all until its own request removes it). `agent`: the
  // request is an "agent." one.
  Ticket insert(const std::optional<std::string>& id, base::CancellationToken token, bool agent = false);
  // The entry under `id`, left in place; none when there is none (with
  // `agent_only`, also when it is no "agent." request's). The caller cancels
  // its token outside the map's lock (cancellation callbacks run on the
  // cancelling thread).
  std::optional<Found> find(const std::string& id, bool agent_only = false);
  // Removes the request's own entry, and the entry under `id` when given,
  // whichever request put it there (the first of two requests with one id to
  // finish clears it).
  void remove(const std::optional<std::string>& id, Ticket ticket);
  // Cancels every token entered and not yet removed (the end of the server).
  void cancel_all();

 private:
  base::Mutex mutex_;
  std::unordered_map<std::string, Found> by_id_ VANTOREL_GUARDED_BY(mutex_);
  std::unordered_map<Ticket, base::CancellationToken> all_ VANTOREL_GUARDED_BY(mutex_);
  Ticket next_ VANTOREL_GUARDED_BY(mutex_) = 0;
};

// The requests that wait (for a thread of their lane, for a lock) and can be
// cancelled before they start. Whoever claims one first answers it: its
// task when it starts (and then runs it), or a cancel of its id, or the end
// of the server, at once, with the request's cancelled ending (and the task
// then runs nothing). Thread-safe.
class WaitingMap {
 public:
  // The lines that answer a request cancelled before it started.
  using Ending = std::function<std::vector<std::string>()>;

  class Entry {
   public:
    Entry(std::optional<std::string> id, Ending ending) : id_(std::move(id)), ending_(std::move(ending)) {}
    // True for the first caller only.
    bool claim() { return !claimed_.exchange(true); }

   private:
    friend class WaitingMap;
    const std::optional<std::string> id_;  // reached by a cancel of this id
    std::atomic<bool> claimed_{false};
    Ending ending_;
  };
  using Claim = std::shared_ptr<Entry>;

  // Enters a request; under `id` too when given, replacing an entry already
  // under that id for a cancel (the end of the server still reaches both).
  Claim add(std::optional<std::string> id, Ending ending);
  // The task's side when it starts: removes the entry and claims it; false
  // when the request was answered as cancelled already.
  bool start(const Claim& claim);
  // Takes the entry back when its task could not be started.
  void remove(const Claim& claim);
  // The reader's side on a cancel: the ending's lines when the request under
  // `id` had not started and is now the caller's to answer.
  std::optional<std::vector<std::string>> take(const std::string& id);
  // The end of the server: takes every request still waiting, with an id or
  // without, as `take` does, and returns their lines in one list.
  std::vector<std::string> take_all();

 private:
  void erase(const Claim& claim) VANTOREL_REQUIRES(mutex_);

  base::Mutex mutex_;
  std::unordered_map<std::string, Claim> by_id_ VANTOREL_GUARDED_BY(mutex_);
  std::unordered_set<Claim> all_ VANTOREL_GUARDED_BY(mutex_);
};

// The requests whose task runs and has not answered yet, each with the lines
// that answer it as cancelled. Whoever begins the answer first writes it: the
// task, or the end of the server for a task it abandons (one that ignored its
// cancellation past every grace), which then answers it with its cancelled
// ending, and the task writes none of its own. Thread-safe.
class RunningAnswers {
 public:
  using Ending = WaitingMap::Ending;
  class Entry;
  using Slot = std::shared_ptr<Entry>;

  // Enters a running request.
  Slot add(Ending ending);
  // The task's side, before it writes the lines that answer its request:
  // true when they are the task's to write (and on every later call), false
  // when the server answered the request already.
  bool begin(const Slot& slot);
  // The task's side once it has written its answer, or none: the entry goes.
  void end(const Slot& slot);
  // The server's side: takes every request whose task has not begun its
  // answer and returns their endings' lines; then waits, at most `timeout`,
  // for the answers the tasks have begun to be written (ended).
  std::vector<std::string> take_unbegun(std::chrono::milliseconds timeout);

 private:
  base::Mutex mutex_;
  base::CondVar ended_;
  std::unordered_set<Slot> all_ VANTOREL_GUARDED_BY(mutex_);
};

}  // namespace vantorel::core::stdio
