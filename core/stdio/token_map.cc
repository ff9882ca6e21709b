#include "core/stdio/token_map.h"

#include <vector>

namespace vantorel::core::stdio {

TokenMap::Ticket TokenMap::insert(const std::optional<std::string>& id, base::CancellationToken token, bool agent) {
  base::MutexLock lock(mutex_);
  const Ticket ticket = ++next_;
  all_.emplace(ticket, token);
  if (id) {
    try {
      by_id_.insert_or_assign(*id, Found{std::move(token), ticket, agent});
    } catch (...) {
      all_.erase(ticket);
      throw;
    }
  }
  return ticket;
}

std::optional<TokenMap::Found> TokenMap::find(const std::string& id, bool agent_only) {
  base::MutexLock lock(mutex_);
  auto it = by_id_.find(id);
  if (it == by_id_.end() || (agent_only && !it->second.agent)) return std::nullopt;
  return it->second;
}

void TokenMap::remove(const std::optional<std::string>& id, Ticket ticket) {
  base::MutexLock lock(mutex_);
  if (id) by_id_.erase(*id);
  all_.erase(ticket);
}

void TokenMap::cancel_all() {
  std::vector<base::CancellationToken> all;
  {
    base::MutexLock lock(mutex_);
    all.reserve(all_.size());
    for (auto& [ticket, token] : all_) all.push_back(token);
  }
  for (auto& token : all) token.cancel();
}

}  // namespace vantorel::core::stdio
