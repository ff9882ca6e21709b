#pragma once
// The configuration file on disk: where it is, reading it (creating it from
// the commented template the first time) and rewriting it whole.
//
// The file holds API keys in clear, so it is created and rewritten with mode
// 0600, and a directory created for it gets 0700. Saves go through a
// temporary file and a rename, so a crash never leaves half a file. Nothing
// here logs a configuration value.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/fs.h"
#include "config/types.h"

namespace vantorel::config::store {

class ConfigCache;

struct ConfigError {
  enum class Kind { Io, Parse, Serialize };
  Kind kind = Kind::Io;
  std::string detail;  // the underlying error's text

  // "IO error: {}", "Parse error: {}" or "Serialize error: {}".
  std::string to_string() const;
};

// $HOME/.vantorel/config.toml, or /tmp/.vantorel/config.toml without a home.
std::filesystem::path default_config_path();

// A value holding the file's path and the file system it goes through;
// cheap to make per request. Without a cache every load reads the file again;
// with one (with_cache), a load answers from the cache while the file is
// unchanged and a save drops the cached entry. Every file operation goes
// through `fs`, the caller's (the services' in a server), so tests can fail
// a save at any step; it must outlive the store.
class ConfigStore {
 public:
  // An explicit path, taken verbatim (no "~" expansion).
  ConfigStore(std::filesystem::path path, base::FileSystem& fs);
  // The file a request names ("config_path"), else the default location:
  // the one choice every caller makes.
  static ConfigStore at(const std::optional<std::string>& path, base::FileSystem& fs);

  // This store, answering loads from `cache` (which must outlive it; null:
  // none) while the file is unchanged.
  ConfigStore with_cache(ConfigCache* cache) const {
    ConfigStore copy = *this;
    copy.cache_ = cache;
    return copy;
  }

  const std::filesystem::path& path() const { return path_; }
  base::FileSystem& file_system() const { return *fs_; }

  // Reads the file. A missing file is created from the template (its
  // directory too) and the default configuration is returned. An empty file
  // reads as the default configuration and stays empty.
  std::expected<types::AppConfig, ConfigError> load() const;
  // load, sharing the cached record instead of copying it.
  std::expected<std::shared_ptr<const types::AppConfig>, ConfigError> load_shared() const;
  // The cached record when the file is unchanged since it was read (one
  // stat, no read, nothing created); null otherwise, and always without a
  // cache. With a reader's turn (ConfigCache::begin_turn), no stat when one
  // made during that turn found the file unchanged.
  std::shared_ptr<const types::AppConfig> cached(std::uint64_t turn = 0) const;

  // Replaces the whole file with the configuration's TOML form. A value with
  // no TOML form fails with Serialize and leaves the file untouched.
  std::expected<void, ConfigError> save(const types::AppConfig& config) const;

 private:
  std::filesystem::path path_;
  base::FileSystem* fs_;
  ConfigCache* cache_ = nullptr;
};

// The process-wide half of the modify lock. Not recursive.
std::mutex& modify_lock();

// Held by every read-change-save sequence of a configuration file from its
// load to its save, so two concurrent changes cannot lose each other's
// update: the process-wide mutex, plus an exclusive `flock` on a sidecar
// file ("<file name>.lock", mode 0600, beside the file) for writers in other
// processes. While held, temporary files that an interrupted save left
// beside the file (they may hold API keys) are removed. Whole-file readers
// need not take it. Never take it twice in one thread.
class ModifyGuard {
 public:
  explicit ModifyGuard(const ConfigStore& store);
  ~ModifyGuard();
  ModifyGuard(const ModifyGuard&) = delete;
  ModifyGuard& operator=(const ModifyGuard&) = delete;

  // Set when the lock file could not be taken (an unusable directory, a
  // configuration path that is not a regular file); the sequence must not go
  // on then.
  const std::optional<ConfigError>& error() const { return error_; }

 private:
  std::unique_lock<std::mutex> local_;
  std::unique_ptr<base::FileLock> lock_;
  std::optional<ConfigError> error_;
};

// Runs load, `change`, save under a `ModifyGuard`. `change(AppConfig&)`
// returns std::expected<R, E>; an error from it skips the save and is handed
// back. The result is a load or save error (outer), else `change`'s result.
template <typename F>
auto modify(const ConfigStore& store, F&& change)
    -> std::expected<decltype(change(std::declval<types::AppConfig&>())), ConfigError> {
  ModifyGuard guard(store);
  if (guard.error()) return std::unexpected(*guard.error());
  auto config = store.load();
  if (!config) return std::unexpected(std::move(config.error()));
  auto result = change(*config);
  if (result) {
    if (auto saved = store.save(*config); !saved) return std::unexpected(std::move(saved.error()));
  }
  return result;
}

}  // namespace vantorel::config::store
