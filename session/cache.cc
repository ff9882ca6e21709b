/*
 * Guards two maps, keyed by the directory string as given, with one lock: lookups share it,
 * changes hold it alone. Entries are handed out as shared pointers, so dropping or replacing one
 * only unlinks it from the map and a holder can go on using it.
 */
#include "session/cache.h"

namespace vantorel::session {

void StoreCache::invalidate(const std::string& sessions_dir) {
  base::WriterLock lock(mutex_);
  listings_.erase(sessions_dir);
  prompt_orders_.erase(sessions_dir);
}

void StoreCache::drop_prompt_order(const std::string& sessions_dir) {
  base::WriterLock lock(mutex_);
  prompt_orders_.erase(sessions_dir);
}

std::shared_ptr<ListingCacheEntry> StoreCache::listing(const std::string& sessions_dir) const {
  base::ReaderLock lock(mutex_);
  auto it = listings_.find(sessions_dir);
  return it == listings_.end() ? nullptr : it->second;
}

std::shared_ptr<ListingCacheEntry> StoreCache::insert_listing(const std::string& sessions_dir,
                                                                    std::shared_ptr<ListingCacheEntry> entry) {
  base::WriterLock lock(mutex_);
  // An entry already there stays, so the result may not be the one passed in.
  auto [it, inserted] = listings_.emplace(sessions_dir, std::move(entry));
  return it->second;
}

std::shared_ptr<ListingCacheEntry> StoreCache::listing_or_replace(
    const std::string& sessions_dir, const std::function<bool(const ListingCacheEntry&)>& fresh,
    const std::function<std::shared_ptr<ListingCacheEntry>()>& make) {
  // Both callbacks run under the exclusive lock, so neither may call back into this cache.
  base::WriterLock lock(mutex_);
  // A new directory starts with a null slot, which is tested before fresh sees it.
  auto& slot = listings_[sessions_dir];
  if (!slot || !fresh(*slot)) slot = make();
  return slot;
}

std::shared_ptr<const SessionListCache> StoreCache::prompt_order(const std::string& sessions_dir) const {
  base::ReaderLock lock(mutex_);
  auto it = prompt_orders_.find(sessions_dir);
  return it == prompt_orders_.end() ? nullptr : it->second;
}

void StoreCache::set_prompt_order(const std::string& sessions_dir,
                                        std::shared_ptr<const SessionListCache> order) {
  base::WriterLock lock(mutex_);
  prompt_orders_[sessions_dir] = std::move(order);
}

}  // namespace vantorel::session
