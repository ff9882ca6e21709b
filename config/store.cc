#include "config/store.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "config/cache.h"
#include "config/template.h"
#include "config/toml_reader.h"
#include "config/toml_writer.h"

namespace vantorel::config::store {

namespace fs = std::filesystem;

namespace {

// Files holding API keys are private to the user.
constexpr unsigned kFileMode = 0600;

// How often a cancellable wait tries the modify lock another process holds.
constexpr std::chrono::milliseconds kLockRetry{10};

// A configuration file is a few kilobytes; anything past this is not one
// and is refused instead of being read into memory.
constexpr std::uint64_t kMaxConfigBytes = 16 * 1024 * 1024;

ConfigError io_error(std::string detail) { return ConfigError{ConfigError::Kind::Io, std::move(detail)}; }

std::string os_error(const fs::path& path, int err) { return fmt::format("{}: {}", path.string(), std::strerror(err)); }

ConfigError write_error(const fs::path& path, const base::FsError& error) {
  return io_error(fmt::format("failed to write {}: {}", path.string(), error.message));
}

// Creates the directory that holds the file, with missing ancestors. The
// per-user directory goes through the shared helper (which also refuses a
// foreign /tmp fallback); the levels of other directories that have to be
// made are made private.
std::expected<void, ConfigError> ensure_parent(const ConfigStore& store) {
  base::FileSystem& files = store.file_system();
  fs::path parent = store.path().parent_path();
  if (parent.empty()) return {};
  if (store.user_env() != nullptr && parent == base::user_dir_path(*store.user_env())) {
    auto dir = base::ensure_user_dir(*store.user_env(), files);
    if (!dir) return std::unexpected(io_error(dir.error()));
    return {};
  }
  if (auto made = files.create_dirs(parent, 0700); !made) {
    return std::unexpected(io_error(fmt::format("{}: {}", parent.string(), made.error().message)));
  }
  return {};
}

// A configuration file that is a symbolic link (a dotfiles checkout, say)
// is rewritten at its target, so the link survives the rename. Links to
// links are followed to the last one's target, which need not exist yet; a
// loop (or a chain longer than the system would follow) leaves the path as
// it is, and the write then replaces the link.
fs::path write_target(base::FileSystem& files, const fs::path& path) {
  constexpr int kMaxHops = 40;
  fs::path current = path;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    auto entry = files.lstat(current);
    if (!entry || entry->type != base::FileType::kSymlink) return current;
    auto target = files.read_link(current);
    if (!target) return path;
    current = target->is_absolute() ? *target : current.parent_path() / *target;
  }
  return path;
}

// With `replace` false an entry already at the target fails with EEXIST
// and stays as it is.
base::FsResult<void> write_whole(base::FileSystem& files, const fs::path& path, std::string_view text,
                                 bool replace = true) {
  return files.atomic_write(write_target(files, path), text,
                            base::AtomicWriteOptions{.mode = kFileMode, .replace = replace});
}

fs::path lock_path(base::FileSystem& files, const fs::path& file) {
  fs::path target = write_target(files, file);
  return target.parent_path() / (target.filename().string() + ".lock");
}

}  // namespace

fs::path modify_lock_path(const ConfigStore& store) { return lock_path(store.file_system(), store.path()); }

// Outside the lock analysis: the mutex is taken only once the file's lock is
// held, and not at all on an error, which the scoped annotation cannot say.
ModifyGuard::ModifyGuard(const ConfigStore& store, const base::CancellationToken* cancel)
    VANTOREL_NO_THREAD_SAFETY_ANALYSIS {
  base::FileSystem& files = store.file_system();
  const fs::path& path = store.path();
  // Nothing but a regular file (or none yet) can be a configuration file;
  // refusing others here also keeps a lock file from being made beside a
  // device or a pipe.
  if (auto st = files.stat(path); st && st->type != base::FileType::kRegular) {
    error_ = io_error(os_error(path, st->type == base::FileType::kDirectory ? EISDIR : EINVAL));
    return;
  }
  if (auto made = ensure_parent(store); !made) {
    error_ = made.error();
    return;
  }
  fs::path lock = modify_lock_path(store);
  auto held = base::lock_unless_cancelled(
      files, lock, base::LockOptions{.mode = kFileMode, .wait = true, .create = true}, cancel, kLockRetry);
  if (!held) {
    if (base::is_cancelled_wait(held.error())) {
      error_ = ConfigError{ConfigError::Kind::Cancelled, held.error().message};
    } else {
      error_ = io_error(os_error(lock, held.error().code));
    }
    return;
  }
  lock_ = std::move(*held);
  local_ = std::unique_lock<base::Mutex>(modify_lock());
  // No save of ours is in flight while the modify lock is held; a program
  // that saves without it may be, so only old temporaries go.
  if (const base::Clock* clock = store.clock()) {
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>((clock->system_now() - kStaleTemporaryAge).time_since_epoch())
            .count();
    base::remove_stale_temporaries(files, write_target(files, path), before);
  }
}

ModifyGuard::~ModifyGuard() VANTOREL_NO_THREAD_SAFETY_ANALYSIS {
  if (local_.owns_lock()) local_.unlock();
  lock_.reset();
}

std::string ConfigError::to_string() const {
  switch (kind) {
    case Kind::Io: return "IO error: " + detail;
    case Kind::Parse: return "Parse error: " + detail;
    case Kind::Serialize: return "Serialize error: " + detail;
    case Kind::Cancelled: return detail;
  }
  return detail;
}

fs::path default_config_path(const base::Environment& env) { return base::user_dir_path(env) / "config.toml"; }

ConfigStore::ConfigStore(fs::path path, base::FileSystem& fs) : path_(std::move(path)), fs_(&fs) {}

ConfigStore ConfigStore::at(const std::optional<std::string>& path, base::FileSystem& fs,
                            const base::Environment& env) {
  ConfigStore store(path ? fs::path(*path) : default_config_path(env), fs);
  store.user_env_ = &env;
  return store;
}

std::expected<types::AppConfig, ConfigError> ConfigStore::load() const {
  auto config = load_shared();
  if (!config) return std::unexpected(std::move(config.error()));
  return **config;
}

std::expected<types::AppConfig, ConfigError> ConfigStore::load(const ModifyGuard& /*held*/) const { return load(); }

std::expected<bool, ConfigError> ConfigStore::create_from_template() const {
  if (auto made = ensure_parent(*this); !made) return std::unexpected(made.error());
  // Only where no file is (the rename never replaces one), so it needs no
  // modify lock and a getter never waits for another process's change: a
  // file a change wrote meanwhile holds what that change was answered for,
  // and a change that read no file replaces the template whole.
  auto written = write_whole(*fs_, path_, kDefaultConfigTemplate, /*replace=*/false);
  if (!written) {
    if (written.error().already_exists()) return false;
    return std::unexpected(write_error(write_target(*fs_, path_), written.error()));
  }
  if (cache_ != nullptr) cache_->forget(path_);
  return true;
}

std::expected<std::shared_ptr<const types::AppConfig>, ConfigError> ConfigStore::load_shared() const {
  auto st = fs_->stat(path_);
  if (!st) {
    if (!st.error().not_found()) {
      return std::unexpected(io_error(fmt::format("{}: {}", path_.string(), st.error().message)));
    }
    auto created = create_from_template();
    if (!created) return std::unexpected(created.error());
    if (*created) return std::make_shared<const types::AppConfig>();
    st = fs_->stat(path_);
    if (!st) return std::unexpected(io_error(fmt::format("{}: {}", path_.string(), st.error().message)));
  }
  if (st->type == base::FileType::kDirectory) return std::unexpected(io_error(os_error(path_, EISDIR)));
  if (cache_ != nullptr && st->type == base::FileType::kRegular) {
    if (auto kept = cache_->find(path_, *st)) return kept;
  }
  auto text = fs_->read_file(path_, kMaxConfigBytes);
  if (!text) return std::unexpected(io_error(fmt::format("{}: {}", path_.string(), text.error().message)));
  if (!base::is_valid_utf8(*text)) {
    return std::unexpected(io_error(fmt::format("{}: stream did not contain valid UTF-8", path_.string())));
  }
  auto config = parse_config_toml(*text);
  if (!config) return std::unexpected(ConfigError{ConfigError::Kind::Parse, std::move(config.error())});
  auto shared = std::make_shared<const types::AppConfig>(std::move(*config));
  // The status taken before the read: a change after it shows at the next
  // look-up as a different status.
  if (cache_ != nullptr && st->type == base::FileType::kRegular) cache_->keep(path_, *st, shared);
  return shared;
}

std::shared_ptr<const types::AppConfig> ConfigStore::cached(std::uint64_t turn) const {
  if (cache_ == nullptr) return nullptr;
  if (auto checked = cache_->find_checked(path_, turn)) return checked;
  auto st = fs_->stat(path_);
  if (!st || st->type != base::FileType::kRegular) return nullptr;
  return cache_->find(path_, *st, turn);
}

std::expected<void, ConfigError> ConfigStore::save(const types::AppConfig& config) const {
  if (auto made = ensure_parent(*this); !made) return std::unexpected(made.error());
  auto text = config_to_toml(config);
  if (!text) return std::unexpected(ConfigError{ConfigError::Kind::Serialize, std::move(text.error())});
  if (cache_ != nullptr) cache_->forget(path_);
  if (auto written = write_whole(*fs_, path_, *text); !written) {
    return std::unexpected(write_error(write_target(*fs_, path_), written.error()));
  }
  if (cache_ != nullptr) {
    // What this process wrote is what the file holds, as read back: kept
    // with the file's status, so that the next getter reads nothing.
    auto st = fs_->stat(path_);
    auto written = parse_config_toml(*text);
    if (st && st->type == base::FileType::kRegular && written) {
      cache_->keep(path_, *st, std::make_shared<const types::AppConfig>(std::move(*written)));
    }
  }
  return {};
}

base::Mutex& modify_lock() {
  static base::Mutex lock;
  return lock;
}

}  // namespace vantorel::config::store
