#include "config/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "config/template.h"
#include "config/toml_reader.h"
#include "config/toml_writer.h"

namespace vantorel::config::store {

namespace fs = std::filesystem;

namespace {

// Files holding API keys are private to the user.
constexpr unsigned kFileMode = 0600;

// A configuration file is a few kilobytes; anything past this is not one
// and is refused instead of being read into memory.
constexpr std::uint64_t kMaxConfigBytes = 16 * 1024 * 1024;

ConfigError io_error(std::string detail) { return ConfigError{ConfigError::Kind::Io, std::move(detail)}; }

std::string os_error(const fs::path& path, int err) { return fmt::format("{}: {}", path.string(), std::strerror(err)); }

// Creates the directory that holds the file, with missing ancestors. The
// per-user directory goes through the shared helper (which also refuses a
// foreign /tmp fallback); the levels of other directories that have to be
// made are made private.
std::expected<void, ConfigError> ensure_parent(const fs::path& file) {
  fs::path parent = file.parent_path();
  if (parent.empty()) return {};
  if (parent == base::user_dir_path()) {
    auto dir = base::ensure_user_dir();
    if (!dir) return std::unexpected(io_error(dir.error()));
    return {};
  }
  if (auto made = base::create_private_dirs(parent); !made) return std::unexpected(io_error(made.error()));
  return {};
}

// A configuration file that is a symbolic link (a dotfiles checkout, say)
// is rewritten at its target, so the link survives the rename.
fs::path write_target(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::path target = fs::weakly_canonical(path, ec);
    if (!ec) return target;
  }
  return path;
}

fs::path lock_path(const fs::path& file) {
  fs::path target = write_target(file);
  return target.parent_path() / (target.filename().string() + ".lock");
}

// Removes the temporaries of interrupted saves of `file`: the atomic write
// names them ".{name}.{uuid}.tmp" in the same directory. Only called while
// the modify lock is held, when no save of this file can be in flight.
void remove_stale_temporaries(const fs::path& file) {
  fs::path target = write_target(file);
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string prefix = "." + target.filename().string() + ".";
  constexpr std::size_t kUuidLength = 36;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* item = ::readdir(listing)) {
    std::string_view name(item->d_name);
    if (name.size() == prefix.size() + kUuidLength + 4 && name.starts_with(prefix) && name.ends_with(".tmp")) {
      stale.emplace_back(name);
    }
  }
  ::closedir(listing);
  for (const auto& name : stale) ::unlink((dir / name).c_str());
}

}  // namespace

ModifyGuard::ModifyGuard(const ConfigStore& store) : local_(modify_lock()) {
  const fs::path& path = store.path();
  // Nothing but a regular file (or none yet) can be a configuration file;
  // refusing others here also keeps a lock file from being made beside a
  // device or a pipe.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error_ = io_error(os_error(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    return;
  }
  if (auto made = ensure_parent(path); !made) {
    error_ = made.error();
    return;
  }
  fs::path lock = lock_path(path);
  // Non-blocking open: a FIFO planted at the lock path must not hang us.
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kFileMode);
  if (fd_ < 0) {
    error_ = io_error(os_error(lock, errno));
    return;
  }
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = io_error(os_error(lock, EINVAL));
    ::close(fd_);
    fd_ = -1;
    return;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error_ = io_error(os_error(lock, errno));
    ::close(fd_);
    fd_ = -1;
    return;
  }
  remove_stale_temporaries(path);
}

ModifyGuard::~ModifyGuard() {
  // Closing the descriptor releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

std::string ConfigError::to_string() const {
  switch (kind) {
    case Kind::Io:
      return "IO error: " + detail;
    case Kind::Parse:
      return "Parse error: " + detail;
    case Kind::Serialize:
      return "Serialize error: " + detail;
  }
  return detail;
}

fs::path default_config_path() { return base::user_dir_path() / "config.toml"; }

ConfigStore::ConfigStore() : path_(default_config_path()) {}

ConfigStore::ConfigStore(fs::path path) : path_(std::move(path)) {}

ConfigStore ConfigStore::at(const std::optional<std::string>& path) {
  return path ? ConfigStore(fs::path(*path)) : ConfigStore();
}

std::expected<types::AppConfig, ConfigError> ConfigStore::load() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    if (auto made = ensure_parent(path_); !made) return std::unexpected(made.error());
    if (auto written = base::atomic_write(write_target(path_), kDefaultConfigTemplate, kFileMode); !written) {
      return std::unexpected(io_error(written.error()));
    }
    return types::AppConfig{};
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(io_error(os_error(path_, EISDIR)));
  auto text = base::read_file(path_, kMaxConfigBytes);
  if (!text) return std::unexpected(io_error(text.error()));
  if (!base::is_valid_utf8(*text)) {
    return std::unexpected(io_error(fmt::format("{}: stream did not contain valid UTF-8", path_.string())));
  }
  auto config = parse_config_toml(*text);
  if (!config) return std::unexpected(ConfigError{ConfigError::Kind::Parse, std::move(config.error())});
  return std::move(*config);
}

std::expected<void, ConfigError> ConfigStore::save(const types::AppConfig& config) const {
  if (auto made = ensure_parent(path_); !made) return std::unexpected(made.error());
  auto text = config_to_toml(config);
  if (!text) return std::unexpected(ConfigError{ConfigError::Kind::Serialize, std::move(text.error())});
  if (auto written = base::atomic_write(write_target(path_), *text, kFileMode); !written) {
    return std::unexpected(io_error(written.error()));
  }
  return {};
}

std::mutex& modify_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace vantorel::config::store
