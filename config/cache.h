#pragma once
// The parsed configuration kept in memory between requests, so that a getter
// answers without reading and parsing the file again. An entry is used only
// while the file is the one it was read from: the same device and inode, the
// same size and the same modification time. A save through a store that
// carries the cache drops the path's entry; a change made by another process
// changes one of the four and is seen at the next request.
//
// A file modified in place twice within one tick of the file system's
// timestamps would keep its status; so a file modified shortly before it was
// read is not kept, and is read again until its modification is older than
// that window.
//
// Owned by the services; thread-safe. Keeps at most kMaxEntries files.

#include <cstddef>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/clock.h"
#include "base/fs.h"
#include "config/types.h"

namespace vantorel::config::store {

class ConfigCache {
 public:
  static constexpr std::size_t kMaxEntries = 16;
  // Longer than the coarsest timestamp tick of the file systems in use.
  static constexpr std::chrono::seconds kRacyWindow{2};

  // `clock` gives the wall time the files' modification times are compared
  // with; it must outlive the cache.
  explicit ConfigCache(const base::Clock& clock) : clock_(&clock) {}

  // The configuration kept for `path` when `status` (the file's status now)
  // is the status it was read with; null otherwise.
  std::shared_ptr<const types::AppConfig> find(const std::filesystem::path& path, const base::FileStat& status) const;

  // Keeps `config`, read from `path` whose status was `status` before the
  // read. A file modified within kRacyWindow of now is not kept.
  void keep(const std::filesystem::path& path, const base::FileStat& status,
            std::shared_ptr<const types::AppConfig> config);

  // Drops what is kept for `path`.
  void forget(const std::filesystem::path& path);

 private:
  struct Entry {
    base::FileStat status;
    std::shared_ptr<const types::AppConfig> config;
  };

  const base::Clock* clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace vantorel::config::store
