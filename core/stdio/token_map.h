#pragma once
// The requests a cancel or the end of the server may reach, by id and
// whatever their id. Each operation holds the mutex only for itself. Ids are
// compared as exact strings; a request without an id is reached by the end
// of the server only, and so is one whose id a later request took over.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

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

}  // namespace vantorel::core::stdio
