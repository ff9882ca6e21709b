#pragma once
// Request id -> cancellation token of a running request. Each operation holds
// the mutex only for itself. Ids are compared as exact strings.

#include <mutex>
#include <string>
#include <unordered_map>

#include "base/cancellation.h"

namespace vantorel::core::stdio {

class TokenMap {
 public:
  // Replaces an entry already under `id` (its token is dropped, not cancelled).
  void insert(const std::string& id, base::CancellationToken token);
  // Cancels the token under `id`, leaving the entry; false when there is none.
  bool cancel(const std::string& id);
  void remove(const std::string& id);
  // Cancels every token (shut-down of requests that outlive the wait).
  void cancel_all();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, base::CancellationToken> tokens_;
};

}  // namespace vantorel::core::stdio
