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
// A reader that takes requests from a stream (the stdio server) may look the
// status up once per read of its input instead of once per request: every
// request of one read was sent before that read returned, so a change made
// before any of them was sent shows in a status taken after it. It begins a
// turn before each read and names the turn at each look-up.
//
// Owned by the services; thread-safe. Keeps at most kMaxEntries files.

#include <cstddef>
#include <cstdint>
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
  // is the status it was read with; null otherwise. With a turn (not 0), a
  // match also answers find_checked for the rest of that turn.
  std::shared_ptr<const types::AppConfig> find(const std::filesystem::path& path, const base::FileStat& status,
                                               std::uint64_t turn = 0);

  // A number no earlier turn of this cache had; never 0. Taken by a reader
  // before it reads the next requests.
  std::uint64_t begin_turn();

  // The configuration kept for `path` when its status was found unchanged by
  // find during `turn` (not 0) and nothing was kept or dropped for it since;
  // null otherwise.
  std::shared_ptr<const types::AppConfig> find_checked(const std::filesystem::path& path, std::uint64_t turn) const;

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
    std::uint64_t checked_turn = 0;  // the last turn find matched it in
  };

  const base::Clock* clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t last_turn_ = 0;
};

}  // namespace vantorel::config::store
