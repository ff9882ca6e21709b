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

WaitingMap::Claim WaitingMap::add(std::optional<std::string> id, Ending ending) {
  auto claim = std::make_shared<Entry>(std::move(id), std::move(ending));
  base::MutexLock lock(mutex_);
  all_.insert(claim);
  if (claim->id_) {
    try {
      by_id_.insert_or_assign(*claim->id_, claim);
    } catch (...) {
      all_.erase(claim);
      throw;
    }
  }
  return claim;
}

void WaitingMap::erase(const Claim& claim) {
  all_.erase(claim);
  if (!claim->id_) return;
  auto it = by_id_.find(*claim->id_);
  if (it != by_id_.end() && it->second == claim) by_id_.erase(it);
}

void WaitingMap::remove(const Claim& claim) {
  base::MutexLock lock(mutex_);
  erase(claim);
}

bool WaitingMap::start(const Claim& claim) {
  remove(claim);
  return claim->claim();
}

std::optional<std::vector<std::string>> WaitingMap::take(const std::string& id) {
  Claim claim;
  {
    base::MutexLock lock(mutex_);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return std::nullopt;
    claim = it->second;
    erase(claim);
  }
  if (!claim->claim()) return std::nullopt;
  return claim->ending_();
}

std::vector<std::string> WaitingMap::take_all() {
  std::vector<Claim> claims;
  {
    base::MutexLock lock(mutex_);
    claims.assign(all_.begin(), all_.end());
    all_.clear();
    by_id_.clear();
  }
  std::vector<std::string> lines;
  for (const Claim& claim : claims) {
    if (!claim->claim()) continue;
    for (std::string& line : claim->ending_()) lines.push_back(std::move(line));
  }
  return lines;
}

class RunningAnswers::Entry {
 public:
  explicit Entry(Ending ending) : ending_(std::move(ending)) {}

 private:
  friend class RunningAnswers;
  enum class State { kOpen, kTask, kServer };
  State state_ = State::kOpen;  // under the map's mutex
  Ending ending_;
};

RunningAnswers::Slot RunningAnswers::add(Ending ending) {
  auto slot = std::make_shared<Entry>(std::move(ending));
  base::MutexLock lock(mutex_);
  all_.insert(slot);
  return slot;
}

bool RunningAnswers::begin(const Slot& slot) {
  base::MutexLock lock(mutex_);
  if (slot->state_ == Entry::State::kServer) return false;
  slot->state_ = Entry::State::kTask;
  return true;
}

void RunningAnswers::end(const Slot& slot) {
  {
    base::MutexLock lock(mutex_);
    all_.erase(slot);
  }
  ended_.notify_all();
}

std::vector<std::string> RunningAnswers::take_unbegun(std::chrono::milliseconds timeout) {
  std::vector<Slot> taken;
  {
    base::MutexLock lock(mutex_);
    for (auto it = all_.begin(); it != all_.end();) {
      if ((*it)->state_ != Entry::State::kOpen) {
        ++it;
        continue;
      }
      (*it)->state_ = Entry::State::kServer;
      taken.push_back(*it);
      it = all_.erase(it);
    }
    // What is left has begun its answer: it is written within the wait.
    ended_.wait_for(lock, timeout, [&]() VANTOREL_REQUIRES(mutex_) { return all_.empty(); });
  }
  std::vector<std::string> lines;
  for (const Slot& slot : taken) {
    for (std::string& line : slot->ending_()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace vantorel::core::stdio
