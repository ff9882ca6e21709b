#pragma once
// The process-wide cache of the session store: per sessions directory (the
// path exactly as a store holds it, no normalisation), the cached session
// listing and the cached session order of the prompt history. Every write
// through a store drops both entries of its directory. Thread-safe: one
// reader-writer lock over both maps, held only for one map operation.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vantorel::session {

// One listed session.
struct SessionMeta {
  std::string session_id;
  std::string created_at;
  std::string updated_at;
  std::uint64_t message_count = 0;
};

// A listing of one directory: filled at most once (the scan runs under
// `fill_mutex`, outside the cache lock), reused while young enough.
struct ListingCacheEntry {
  std::chrono::steady_clock::time_point created;
  std::mutex fill_mutex;
  std::optional<std::vector<SessionMeta>> value;  // guarded by fill_mutex
};

// The prompt history's order of session ids, newest first.
struct SessionListCache {
  std::chrono::steady_clock::time_point created;
  std::vector<std::string> session_ids;
};

class GlobalStoreCache {
 public:
  // Drops both entries of `sessions_dir`; absent entries are fine.
  void invalidate(const std::string& sessions_dir);

  std::shared_ptr<ListingCacheEntry> listing(const std::string& sessions_dir) const;
  // Puts `entry` unless an entry is there already; gives the one that is.
  std::shared_ptr<ListingCacheEntry> insert_listing(const std::string& sessions_dir,
                                                    std::shared_ptr<ListingCacheEntry> entry);
  // Drops the listing entry only when it is still `entry`.
  void erase_listing(const std::string& sessions_dir, const std::shared_ptr<ListingCacheEntry>& entry);

  std::shared_ptr<const SessionListCache> prompt_order(const std::string& sessions_dir) const;
  void set_prompt_order(const std::string& sessions_dir, std::shared_ptr<const SessionListCache> order);

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<ListingCacheEntry>> listings_;
  std::map<std::string, std::shared_ptr<const SessionListCache>> prompt_orders_;
};

// The one cache of the process, created on first use.
GlobalStoreCache& global_cache();

}  // namespace vantorel::session
