#pragma once
// The parsed configuration kept in memory between requests, so that a getter
// answers without reading and parsing the file again. An entry answers while
// the file's status is the one the text was read (or written) with: the same
// device and inode, size, and modification and status-change times to the
// nanosecond. Nothing else is checked, the file's text is not read again:
// every save of the stores writes a new file renamed into place (a new
// inode), and a change in place shows in the size or the times, except one
// of the same size made within the same tick of the file system's clock as
// the one this process saw, which is taken for the same file.
// A save through a store that carries the cache keeps what it wrote (a
// process that wrote the file knows its text); a change made by another
// process shows at the next request.
//
// A reader that takes requests from a stream (the stdio server) may look the
// status up once per read of its input instead of once per request: every
// request of one read was sent before that read returned, so a change made
// before any of them was sent shows in a status taken after it. It begins a
// turn before each read and names the turn at each look-up.
//
// A getter that finds nothing kept while a load of the same file runs (the
// first getters of a fresh process, the first after a change) joins that
// load instead of loading the file again (join_load): the thread that loads
// it answers the joined getters once it is done (begin_load, end_load), so
// the first answers cost one load, not a queue of loads behind it.
//
// Owned by the services; thread-safe. Keeps at most kMaxEntries files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/fs.h"
#include "base/mutex.h"
#include "config/types.h"

namespace vantorel::config::store {

class ConfigCache {
 public:
  static constexpr std::size_t kMaxEntries = 16;

  ConfigCache() = default;

  // The configuration kept for `path` when `status` (the file's status now)
  // is the one it was kept with; null otherwise. With a turn (not 0), a match
  // also answers find_checked for the rest of that turn.
  std::shared_ptr<const types::AppConfig> find(const std::filesystem::path& path, const base::FileStat& status,
                                               std::uint64_t turn = 0);

  // A number no earlier turn of this cache had; never 0. Taken by a reader
  // before it reads the next requests.
  std::uint64_t begin_turn();

  // The configuration kept for `path` when find matched it during `turn`
  // (not 0) and nothing was kept or dropped for it since; null otherwise.
  std::shared_ptr<const types::AppConfig> find_checked(const std::filesystem::path& path, std::uint64_t turn) const;

  // Keeps `config`, which `path` held with status `status` (taken before its
  // text was read, or after the text was written).
  void keep(const std::filesystem::path& path, const base::FileStat& status,
            std::shared_ptr<const types::AppConfig> config);

  // Drops what is kept for `path`.
  void forget(const std::filesystem::path& path);

  // What a getter that joined a load does once the load is done (on the
  // loading thread): gives its answer line, or writes it itself and gives
  // an empty one.
  using Joined = std::function<std::string()>;
  // True, `then` kept, while a load of `path` runs (between a begin_load
  // and its end_load); false otherwise.
  bool join_load(const std::filesystem::path& path, Joined then);
  // A getter's load of `path` begins; every begin_load has its end_load.
  void begin_load(const std::filesystem::path& path);
  // A getter's load of `path` is done: the getters that joined it since it
  // began, to be answered by the caller.
  std::vector<Joined> end_load(const std::filesystem::path& path);

 private:
  struct Entry {
    base::FileSignature status;
    std::shared_ptr<const types::AppConfig> config;
    std::uint64_t checked_turn = 0;  // the last turn it answered in
  };

  mutable base::Mutex mutex_;
  // Loads of a file running, and the getters that joined them.
  struct Loading {
    std::size_t running = 0;
    std::vector<Joined> joined;
  };

  std::unordered_map<std::string, Entry> entries_ VANTOREL_GUARDED_BY(mutex_);
  std::uint64_t last_turn_ VANTOREL_GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::string, Loading> loading_ VANTOREL_GUARDED_BY(mutex_);
};

}  // namespace vantorel::config::store
