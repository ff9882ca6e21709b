#pragma once
// The cache of the session stores of one registry (session/registry.h): per
// sessions directory (the path exactly as a store holds it, no
// normalisation), the cached session listing and the cached session order of
// the prompt history. Every write through a store drops the order of its
// directory and marks the listed entry of the session it wrote (or drops the
// listing when it cannot). Thread-safe: one reader-writer lock over both
// maps, held only for one map operation.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"

namespace vantorel::session {

// One listed session. JSON keys sorted: created_at, message_count,
// session_id, updated_at.
struct SessionMeta {
  std::string session_id;
  std::string created_at;
  std::string updated_at;
  std::uint64_t message_count = 0;
  bool operator==(const SessionMeta&) const = default;
};

using SessionMetaList = std::shared_ptr<const std::vector<SessionMeta>>;

// A listing of one directory: filled at most once (one scan at a time runs
// under `fill_mutex`, outside the cache lock), reused while young enough.
// Shared: a request keeps using the entry it took after it was dropped.
struct ListingCacheEntry {
  std::chrono::steady_clock::time_point created;
  base::Mutex fill_mutex;
  // Guarded by fill_mutex; null until filled. Handed out as a
  // SessionMetaList (read only); while nobody else holds it, a refresh
  // updates it where it is.
  std::shared_ptr<std::vector<SessionMeta>> value VANTOREL_GUARDED_BY(fill_mutex);
  // Guarded by fill_mutex: every listed file is named "<session id>.jsonl"
  // (none with the suffix repeated), so an entry's id names its file and a
  // write to one session can update its entry alone.
  bool one_file_per_id VANTOREL_GUARDED_BY(fill_mutex) = false;
  // Guarded by fill_mutex: sessions written since `value` was filled. The
  // next listing reads their files again and updates their entries, so a
  // write itself reads nothing and many writes cost one read.
  std::set<std::string> written VANTOREL_GUARDED_BY(fill_mutex);
};

// One session of the prompt history's order: its id (the file stem) and
// the path of its file.
struct PromptOrderEntry {
  std::string session_id;
  std::filesystem::path path;
};

// The prompt history's order of sessions, newest first.
struct SessionListCache {
  std::chrono::steady_clock::time_point created;
  std::vector<PromptOrderEntry> sessions;
};

class StoreCache {
 public:
  // Drops both entries of `sessions_dir`; absent entries are fine.
  void invalidate(const std::string& sessions_dir);
  // Drops the prompt-history order of `sessions_dir` only.
  void drop_prompt_order(const std::string& sessions_dir);

  std::shared_ptr<ListingCacheEntry> listing(const std::string& sessions_dir) const;
  // Under one write lock: the entry of `sessions_dir` when `fresh(entry)`
  // holds, else a new entry made by `make` put in its place.
  std::shared_ptr<ListingCacheEntry> listing_or_replace(
      const std::string& sessions_dir, const std::function<bool(const ListingCacheEntry&)>& fresh,
      const std::function<std::shared_ptr<ListingCacheEntry>()>& make);
  // Puts `entry` unless an entry is there already; gives the one that is.
  std::shared_ptr<ListingCacheEntry> insert_listing(const std::string& sessions_dir,
                                                    std::shared_ptr<ListingCacheEntry> entry);

  std::shared_ptr<const SessionListCache> prompt_order(const std::string& sessions_dir) const;
  void set_prompt_order(const std::string& sessions_dir, std::shared_ptr<const SessionListCache> order);

 private:
  mutable base::SharedMutex mutex_;
  std::map<std::string, std::shared_ptr<ListingCacheEntry>> listings_ VANTOREL_GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<const SessionListCache>> prompt_orders_ VANTOREL_GUARDED_BY(mutex_);
};

}  // namespace vantorel::session
