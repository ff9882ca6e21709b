#include "config/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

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
  auto text = base::read_file(path_);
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
