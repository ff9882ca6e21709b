#include "core/stdio/token_map.h"

#include <vector>

namespace vantorel::core::stdio {

void TokenMap::insert(const std::string& id, base::CancellationToken token) {
  std::lock_guard lock(mutex_);
  tokens_.insert_or_assign(id, std::move(token));
}

std::optional<base::CancellationToken> TokenMap::find(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(id);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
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
