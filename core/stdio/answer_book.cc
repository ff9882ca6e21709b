#include "core/stdio/answer_book.h"

#include <algorithm>
#include <utility>

namespace vantorel::core::stdio {

class AnswerBook::Entry {
 public:
  Entry(std::optional<std::string> id, Ending ending, bool quick)
      : id_(std::move(id)), ending_(std::move(ending)), quick_(quick) {}

 private:
  friend class AnswerBook;
  // Waiting for its task to start, running, its answer begun by its task,
  // or answered by the server. Under the book's mutex.
  enum class State { kWaiting, kRunning, kBegun, kServer };

  const std::optional<std::string> id_;  // reached by a cancel of this id while it waits
  Ending ending_;
  const bool quick_;
  std::uint64_t read_ = 0;  // its place among the requests read; under the book's mutex
  State state_ = State::kWaiting;
};

AnswerBook::Claim AnswerBook::add(std::optional<std::string> id, Ending ending, bool quick) {
  auto claim = std::make_shared<Entry>(std::move(id), std::move(ending), quick);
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
  claim->read_ = ++read_;
  if (claim->quick_) ++quick_;
  return claim;
}

void AnswerBook::erase(const Claim& claim) {
  if (all_.erase(claim) == 0) return;
  if (claim->quick_) {
    ++quick_done_;
    --quick_;
  }
  if (claim->state_ == Entry::State::kBegun) --begun_;
  if (!claim->id_) return;
  auto it = by_id_.find(*claim->id_);
  if (it != by_id_.end() && it->second == claim) by_id_.erase(it);
}

bool AnswerBook::start(const Claim& claim) {
  base::MutexLock lock(mutex_);
  if (claim->state_ == Entry::State::kServer) return false;
  claim->state_ = Entry::State::kRunning;
  // Running, a cancel reaches it through its token.
  if (claim->id_) {
    auto it = by_id_.find(*claim->id_);
    if (it != by_id_.end() && it->second == claim) by_id_.erase(it);
  }
  return true;
}

bool AnswerBook::take_back(const Claim& claim) {
  {
    base::MutexLock lock(mutex_);
    if (claim->state_ == Entry::State::kServer) return false;
    erase(claim);
  }
  changed_.notify_all();
  return true;
}

bool AnswerBook::answer(const Claim& claim, const protocol::LineSender& output, std::string line) {
  {
    base::MutexLock lock(mutex_);
    if (claim->state_ == Entry::State::kServer) return false;
    // Under the lock: the server's takes see it answered or not at all.
    output.send(std::move(line));
    erase(claim);
  }
  changed_.notify_all();
  return true;
}

bool AnswerBook::begin(const Claim& claim) {
  base::MutexLock lock(mutex_);
  if (claim->state_ == Entry::State::kServer) return false;
  if (claim->state_ != Entry::State::kBegun && all_.contains(claim)) {
    claim->state_ = Entry::State::kBegun;
    ++begun_;
  }
  return true;
}

void AnswerBook::end(const Claim& claim) {
  {
    base::MutexLock lock(mutex_);
    erase(claim);
  }
  changed_.notify_all();
}

AnswerBook::Taken AnswerBook::taken(std::vector<Claim>& claims) {
  std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) { return a->read_ < b->read_; });
  Taken out;
  out.requests = claims.size();
  for (const Claim& claim : claims) {
    for (std::string& line : claim->ending_()) out.lines.push_back(std::move(line));
  }
  return out;
}

std::optional<std::vector<std::string>> AnswerBook::take(const std::string& id) {
  Claim claim;
  {
    base::MutexLock lock(mutex_);
    auto it = by_id_.find(id);
    if (it == by_id_.end() || it->second->state_ != Entry::State::kWaiting) return std::nullopt;
    claim = it->second;
    erase(claim);
    claim->state_ = Entry::State::kServer;
  }
  changed_.notify_all();
  return claim->ending_();
}

std::optional<std::vector<std::string>> AnswerBook::take(const Claim& claim) {
  {
    base::MutexLock lock(mutex_);
    if (claim->state_ != Entry::State::kWaiting || !all_.contains(claim)) return std::nullopt;
    erase(claim);
    claim->state_ = Entry::State::kServer;
  }
  changed_.notify_all();
  return claim->ending_();
}

AnswerBook::Taken AnswerBook::take_waiting(Lanes lanes) {
  std::vector<Claim> claims;
  {
    base::MutexLock lock(mutex_);
    for (const Claim& claim : all_) {
      if (claim->state_ == Entry::State::kWaiting && (lanes == Lanes::kEvery || !claim->quick_)) {
        claims.push_back(claim);
      }
    }
    for (const Claim& claim : claims) {
      erase(claim);
      claim->state_ = Entry::State::kServer;
    }
  }
  changed_.notify_all();
  return taken(claims);
}

AnswerBook::Taken AnswerBook::take_unanswered() {
  std::vector<Claim> claims;
  {
    base::MutexLock lock(mutex_);
    for (const Claim& claim : all_) {
      if (claim->state_ != Entry::State::kBegun) claims.push_back(claim);
    }
    for (const Claim& claim : claims) {
      erase(claim);
      claim->state_ = Entry::State::kServer;
    }
  }
  changed_.notify_all();
  return taken(claims);
}

bool AnswerBook::wait_begun_for(std::chrono::milliseconds timeout) const {
  base::MutexLock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() VANTOREL_REQUIRES(mutex_) { return begun_ == 0; });
}

std::size_t AnswerBook::unanswered() const {
  base::MutexLock lock(mutex_);
  return all_.size();
}

std::size_t AnswerBook::quick_unanswered() const {
  base::MutexLock lock(mutex_);
  return quick_;
}

std::uint64_t AnswerBook::quick_done() const {
  base::MutexLock lock(mutex_);
  return quick_done_;
}

bool AnswerBook::wait_answered_for(std::chrono::milliseconds timeout) const {
  base::MutexLock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() VANTOREL_REQUIRES(mutex_) { return all_.empty(); });
}

}  // namespace vantorel::core::stdio
