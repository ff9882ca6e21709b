/*
 * Looks up parsed configurations by path and gathers the callbacks of getters waiting for a
 * running load. One mutex guards both maps and the turn counter. find marks an entry with the turn
 * that matched it, which lets find_checked answer without a status; end_load hands the joined
 * callbacks back instead of running them under the lock.
 */
#include "config/cache.h"

namespace vantorel::config::store {

std::shared_ptr<const types::AppConfig> ConfigCache::find(const std::filesystem::path& path,
                                                          const base::FileStat& status, std::uint64_t turn) {
  base::MutexLock lock(mutex_);
  auto it = entries_.find(path.native());
  if (it == entries_.end() || it->second.status != base::FileSignature::of(status)) return nullptr;
  if (turn != 0) it->second.checked_turn = turn;
  return it->second.config;
}

std::uint64_t ConfigCache::begin_turn() {
  base::MutexLock lock(mutex_);
  return ++last_turn_;
}

std::shared_ptr<const types::AppConfig> ConfigCache::find_checked(const std::filesystem::path& path,
                                                                  std::uint64_t turn) const {
  // A fresh entry's checked_turn is 0 too, so turn 0 would match it unchecked.
  if (turn == 0) return nullptr;
  base::MutexLock lock(mutex_);
  auto it = entries_.find(path.native());
  if (it == entries_.end() || it->second.checked_turn != turn) return nullptr;
  return it->second.config;
}

void ConfigCache::keep(const std::filesystem::path& path, const base::FileStat& status,
                       std::shared_ptr<const types::AppConfig> config) {
  base::MutexLock lock(mutex_);
  // A 17th path empties the whole map; replacing a kept path evicts nothing.
  if (entries_.size() >= kMaxEntries && !entries_.contains(path.native())) entries_.clear();
  // The new entry's checked_turn is 0, so find must match it before find_checked answers.
  entries_.insert_or_assign(path.native(), Entry{base::FileSignature::of(status), std::move(config)});
}

void ConfigCache::forget(const std::filesystem::path& path) {
  base::MutexLock lock(mutex_);
  entries_.erase(path.native());
}

bool ConfigCache::join_load(const std::filesystem::path& path, Joined then) {
  base::MutexLock lock(mutex_);
  auto it = loading_.find(path.native());
  if (it == loading_.end()) return false;
  it->second.joined.push_back(std::move(then));
  return true;
}

void ConfigCache::begin_load(const std::filesystem::path& path) {
  base::MutexLock lock(mutex_);
  ++loading_[path.native()].running;
}

std::vector<ConfigCache::Joined> ConfigCache::end_load(const std::filesystem::path& path) {
  base::MutexLock lock(mutex_);
  auto it = loading_.find(path.native());
  if (it == loading_.end()) return {};
  std::vector<Joined> joined = std::move(it->second.joined);
  it->second.joined.clear();
  // With two loads running, the first to end takes the callbacks so far; the entry stays, so later
  // getters can join the second.
  if (--it->second.running == 0) loading_.erase(it);
  return joined;
}

}  // namespace vantorel::config::store
