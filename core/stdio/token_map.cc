#include "core/stdio/token_map.h"

#include <vector>

namespace vantorel::core::stdio {

void TokenMap::insert(const std::string& id, base::CancellationToken token, bool agent) {
  base::MutexLock lock(mutex_);
  tokens_.insert_or_assign(id, Entry{std::move(token), agent});
}

std::optional<base::CancellationToken> TokenMap::find(const std::string& id, bool agent_only) {
  base::MutexLock lock(mutex_);
  auto it = tokens_.find(id);
  if (it == tokens_.end() || (agent_only && !it->second.agent)) return std::nullopt;
  return it->second.token;
}

void TokenMap::remove(const std::string& id) {
  base::MutexLock lock(mutex_);
  tokens_.erase(id);
}

void TokenMap::cancel_all() {
  std::vector<base::CancellationToken> all;
  {
    base::MutexLock lock(mutex_);
    for (auto& [id, entry] : tokens_) all.push_back(entry.token);
  }
  for (auto& token : all) token.cancel();
}

WaitingMap::Claim WaitingMap::add(const std::string& id, Ending ending) {
  auto claim = std::make_shared<Entry>(std::move(ending));
  base::MutexLock lock(mutex_);
  waiting_.insert_or_assign(id, claim);
  return claim;
}

void WaitingMap::remove(const std::string& id, const Claim& claim) {
  base::MutexLock lock(mutex_);
  auto it = waiting_.find(id);
  if (it != waiting_.end() && it->second == claim) waiting_.erase(it);
}

bool WaitingMap::start(const std::string& id, const Claim& claim) {
  remove(id, claim);
  return claim->claim();
}

std::optional<std::vector<std::string>> WaitingMap::take(const std::string& id) {
  Claim claim;
  {
    base::MutexLock lock(mutex_);
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return std::nullopt;
    claim = std::move(it->second);
    waiting_.erase(it);
  }
  if (!claim->claim()) return std::nullopt;
  return claim->ending_();
}

std::vector<std::string> WaitingMap::take_all() {
  std::vector<Claim> claims;
  {
    base::MutexLock lock(mutex_);
    for (auto& [id, claim] : waiting_) claims.push_back(std::move(claim));
    waiting_.clear();
  }
  std::vector<std::string> lines;
  for (const Claim& claim : claims) {
    if (!claim->claim()) continue;
    for (std::string& line : claim->ending_()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace vantorel::core::stdio
