#pragma once
// Request id -> cancellation token of a running request. Each operation holds
// the mutex only for itself. Ids are compared as exact strings.

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/cancellation.h"

namespace vantorel::core::stdio {

class TokenMap {
 public:
  // Replaces an entry already under `id` (its token is dropped, not cancelled).
  void insert(const std::string& id, base::CancellationToken token);
  // The token under `id`, left in place; none when there is none. The caller
  // cancels it outside the map's lock (cancellation callbacks run on the
  // cancelling thread).
  std::optional<base::CancellationToken> find(const std::string& id);
  void remove(const std::string& id);
  // Cancels every token (shut-down of requests that outlive the wait).
  void cancel_all();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, base::CancellationToken> tokens_;
};

}  // namespace vantorel::core::stdio
