#include "core/stdio/token_map.h"

#include <vector>

namespace vantorel::core::stdio {

void TokenMap::insert(const std::string& id, base::CancellationToken token) {
  std::lock_guard lock(mutex_);
  tokens_.insert_or_assign(id, std::move(token));
}

bool TokenMap::cancel(const std::string& id) {
  base::CancellationToken token;
  {
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(id);
    if (it == tokens_.end()) return false;
    token = it->second;
  }
  // Cancellation callbacks run on this thread; keep them outside the lock.
  token.cancel();
  return true;
}

void TokenMap::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  tokens_.erase(id);
}

void TokenMap::cancel_all() {
  std::vector<base::CancellationToken> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, token] : tokens_) all.push_back(token);
  }
  for (auto& token : all) token.cancel();
}

}  // namespace vantorel::core::stdio
