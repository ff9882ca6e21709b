#pragma once
// The configuration file on disk: where it is, reading it (creating it from
// the commented template the first time) and rewriting it whole.
//
// The file holds API keys in clear, so it is created and rewritten with mode
// 0600, and a directory created for it gets 0700. Saves go through a
// temporary file and a rename, so a crash never leaves half a file. Every
// write (a change, and the template written where no file exists) is made
// under the modify lock, and the template never replaces a file. Nothing
// here logs a configuration value.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/mutex.h"
#include "config/types.h"

namespace vantorel::config::store {

class ConfigCache;
class ModifyGuard;

// A temporary file of a save untouched this long is left over from a save
// that was interrupted (a save takes milliseconds); a younger one may belong
// to a writer that does not take the modify lock, and is left alone.
inline constexpr std::chrono::seconds kStaleTemporaryAge{600};

struct ConfigError {
  // Cancelled: a change's wait for the modify lock was ended by its token;
  // nothing was read or written.
  enum class Kind { Io, Parse, Serialize, Cancelled };
  Kind kind = Kind::Io;
  std::string detail;  // the underlying error's text

  // "IO error: {}", "Parse error: {}" or "Serialize error: {}"; a cancelled
  // wait is its detail alone.
  std::string to_string() const;
};

// $HOME/.vantorel/config.toml (HOME of `env`), or /tmp/.vantorel/config.toml
// without a home.
std::filesystem::path default_config_path(const base::Environment& env);

// A value holding the file's path and the file system it goes through;
// cheap to make per request. Without a cache every load reads the file again;
// with one (with_cache), a load answers from the cache while the file
// provably holds what was read, and a save keeps what it wrote there. Every
// file operation goes through `fs`, the caller's (the services' in a
// server), so tests can fail a save at any step; it must outlive the store.
class ConfigStore {
 public:
  // An explicit path, taken verbatim (no "~" expansion).
  ConfigStore(std::filesystem::path path, base::FileSystem& fs);
  // The file a request names ("config_path"), else the default location:
  // the one choice every caller makes. The per-user directory is that of
  // `env` (which must outlive the store): a file in it gets it made private
  // as base::ensure_user_dir makes it.
  static ConfigStore at(const std::optional<std::string>& path, base::FileSystem& fs, const base::Environment& env);

  // This store, answering loads from `cache` (which must outlive it; null:
  // none) while the file is unchanged.
  ConfigStore with_cache(ConfigCache* cache) const {
    ConfigStore copy = *this;
    copy.cache_ = cache;
    return copy;
  }

  // This store, collecting the temporaries that interrupted saves left
  // beside the file once they are kStaleTemporaryAge old by `clock` (which
  // must outlive it; null: never collected).
  ConfigStore with_clock(const base::Clock* clock) const {
    ConfigStore copy = *this;
    copy.clock_ = clock;
    return copy;
  }

  const std::filesystem::path& path() const { return path_; }
  base::FileSystem& file_system() const { return *fs_; }
  // The environment whose per-user directory is made with ensure_user_dir
  // when it holds the file (stores made by `at`); null: the file's folder is
  // made like any other.
  const base::Environment* user_env() const { return user_env_; }
  const base::Clock* clock() const { return clock_; }
  ConfigCache* cache() const { return cache_; }

  // Reads the file. A missing file is created from the template (its
  // directory too) under the modify lock, and the default configuration is
  // returned; a file that another writer made meanwhile is read instead. An
  // empty file reads as the default configuration and stays empty.
  std::expected<types::AppConfig, ConfigError> load() const;
  // load for a caller that holds the modify lock (a read-change-save).
  std::expected<types::AppConfig, ConfigError> load(const ModifyGuard& held) const;
  // load, sharing the cached record instead of copying it.
  std::expected<std::shared_ptr<const types::AppConfig>, ConfigError> load_shared() const;
  // The cached record when the file's status is the one it was read or
  // written with (one stat; nothing read, parsed or created); null
  // otherwise, and always without a cache. With a reader's turn
  // (ConfigCache::begin_turn), nothing when a look-up during that turn
  // found the file unchanged.
  std::shared_ptr<const types::AppConfig> cached(std::uint64_t turn = 0) const;

  // Replaces the whole file with the configuration's TOML form; the caller
  // holds the modify lock. A value with no TOML form fails with Serialize
  // and leaves the file untouched.
  std::expected<void, ConfigError> save(const types::AppConfig& config) const;

 private:
  // Writes the template where no file exists (never over one, so without
  // the modify lock); false when a file was there after all.
  std::expected<bool, ConfigError> create_from_template() const;

  std::filesystem::path path_;
  base::FileSystem* fs_;
  ConfigCache* cache_ = nullptr;
  const base::Clock* clock_ = nullptr;
  const base::Environment* user_env_ = nullptr;
};

// The process-wide half of the modify lock, taken once the file's half is
// held. Not recursive.
base::Mutex& modify_lock();

// The sidecar file whose `flock` a `ModifyGuard` of `store` takes (beside
// the file its links lead to).
std::filesystem::path modify_lock_path(const ConfigStore& store);

// Held by every read-change-save sequence of a configuration file from its
// load to its save, so two concurrent changes cannot lose each other's
// update: an exclusive `flock` on a sidecar file ("<file name>.lock", mode
// 0600, beside the file) for writers in other processes, then the
// process-wide mutex. The mutex is taken only once the file's lock is held,
// so a change waiting for another process's lock holds up no change of
// another file. While held, temporary files that an interrupted save left
// beside the file (they may hold API keys) are removed once they are
// kStaleTemporaryAge old (by the store's clock; none without one): a younger
// one may be another program's save in flight. Whole-file readers need not
// take it. Never take it twice in one thread.
//
// With `cancel`, the wait for the file's lock (another process holds it)
// ends as soon as the token is cancelled, with a Cancelled error and
// nothing held; a free lock is taken whatever the token says. The lock
// analysis sees the mutex held for the guard's whole life; it is in fact
// taken only once the file's lock is, and not at all when `error()` is set.
class VANTOREL_SCOPED_CAPABILITY ModifyGuard {
 public:
  explicit ModifyGuard(const ConfigStore& store, const base::CancellationToken* cancel = nullptr)
      VANTOREL_ACQUIRE(modify_lock());
  ~ModifyGuard() VANTOREL_RELEASE();
  ModifyGuard(const ModifyGuard&) = delete;
  ModifyGuard& operator=(const ModifyGuard&) = delete;

  // Set when the lock file could not be taken (an unusable directory, a
  // configuration path that is not a regular file); the sequence must not go
  // on then.
  const std::optional<ConfigError>& error() const { return error_; }

 private:
  // Let go in the reverse order: the mutex first, then the file's lock.
  std::unique_ptr<base::FileLock> lock_;
  std::unique_lock<base::Mutex> local_;
  std::optional<ConfigError> error_;
};

// Runs load, `change`, save under a `ModifyGuard` (whose wait `cancel`
// ends). `change(AppConfig&)` returns std::expected<R, E>; an error from it
// skips the save and is handed back. The result is a lock, load or save
// error (outer), else `change`'s result.
template <typename F>
auto modify(const ConfigStore& store, F&& change, const base::CancellationToken* cancel = nullptr)
    -> std::expected<decltype(change(std::declval<types::AppConfig&>())), ConfigError> {
  ModifyGuard guard(store, cancel);
  if (guard.error()) return std::unexpected(*guard.error());
  auto config = store.load(guard);
  if (!config) return std::unexpected(std::move(config.error()));
  auto result = change(*config);
  if (result) {
    if (auto saved = store.save(*config); !saved) return std::unexpected(std::move(saved.error()));
  }
  return result;
}

}  // namespace vantorel::config::store
