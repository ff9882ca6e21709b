#include "base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"

namespace vantorel::base {

namespace fs = std::filesystem;

std::optional<std::string> home_variable(const Environment& env, bool fallback_to_userprofile) {
  if (auto home = env.get("HOME")) return std::string(*home);
  if (fallback_to_userprofile) {
    if (auto profile = env.get("USERPROFILE")) return std::string(*profile);
  }
  return std::nullopt;
}

namespace {

// The account database's home directory for the real user id (a service
// started without HOME still belongs to someone).
std::optional<fs::path> account_home_dir() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 16384;
  constexpr std::size_t kMaxBuffer = 1 << 20;
  while (true) {
    std::vector<char> buffer(size);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && size < kMaxBuffer) {
      size *= 2;
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return fs::path(found->pw_dir);
  }
}

}  // namespace

std::optional<fs::path> home_dir(const Environment& env) {
  if (auto home = home_variable(env); home && !home->empty()) return fs::path(*home);
  return account_home_dir();
}

std::optional<fs::path> vantorel_user_dir(const Environment& env, std::string_view sub) {
  if (auto home = home_variable(env, true)) return fs::path(*home) / ".vantorel" / fs::path(sub);
  return std::nullopt;
}

SearchPath join_search_path(const std::vector<std::string>& dirs, std::optional<std::string_view> rest) {
  SearchPath out;
  for (const auto& dir : dirs) {
    if (dir.empty() || dir.find(':') != std::string::npos) {
      out.left_out.push_back(dir);
      continue;
    }
    if (!out.text.empty()) out.text.push_back(':');
    out.text += dir;
  }
  if (rest && !rest->empty()) {
    if (!out.text.empty()) out.text.push_back(':');
    out.text += *rest;
  }
  return out;
}

fs::path user_dir_path(const Environment& env) {
  auto home = home_dir(env);
  return (home ? *home : fs::path("/tmp")) / ".vantorel";
}

fs::path temp_dir_path(const Environment& env) {
  for (std::string_view name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (auto value = env.get(name); value && !value->empty()) return fs::path(std::string(*value));
  }
  return "/tmp";
}

std::expected<fs::path, std::string> ensure_user_dir(const Environment& env, FileSystem& files) {
  fs::path dir = user_dir_path(env);
  auto failed = [&](const FsError& error) {
    return std::unexpected(fmt::format("{}: {}", dir.string(), error.message));
  };
  // Missing parents (an unusual HOME) get the usual mode; the directory
  // itself is private.
  if (auto parents = files.create_dirs(dir.parent_path(), 0755); !parents) return failed(parents.error());
  if (auto made = files.create_dirs(dir, 0700); !made) return failed(made.error());
  if (!home_dir(env)) {
    if (auto private_dir = check_private_dir(dir, files); !private_dir) return std::unexpected(private_dir.error());
    return dir;
  }
  // The directory holds API keys and sessions: one left open to others
  // (an old 0755, say) is made private when it is ours, and one that others
  // can write to and that is not ours is not used at all.
  auto st = files.stat(dir);
  if (!st) return failed(st.error());
  if (st->type != FileType::kDirectory) return failed(FsError::from_errno(ENOTDIR));
  if (st->uid == ::geteuid()) {
    if ((st->mode & 077) != 0) {
      if (auto closed = files.chmod(dir, 0700); !closed) return failed(closed.error());
    }
  } else if ((st->mode & 022) != 0) {
    return std::unexpected(fmt::format("{}: refusing to use a shared directory not owned by this user", dir.string()));
  }
  return dir;
}

std::expected<void, std::string> create_private_dirs(const fs::path& dir) {
  auto made = default_file_system().create_dirs(dir, 0700);
  if (!made) return std::unexpected(fmt::format("{}: {}", dir.string(), made.error().message));
  return {};
}

std::vector<std::string> path_components(const fs::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> parts;
  if (!text.empty() && text.front() == '/') parts.emplace_back("/");
  std::size_t pos = 0;
  bool first = true;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view piece(text.data() + pos, end - pos);
    if (!piece.empty() && !(piece == "." && !first)) parts.emplace_back(piece);
    if (end == text.size()) break;
    first = false;
    pos = end + 1;
  }
  return parts;
}

bool path_lies_within(const fs::path& inner, const fs::path& outer) {
  const auto in = path_components(inner);
  const auto out = path_components(outer);
  return in.size() >= out.size() && std::equal(out.begin(), out.end(), in.begin());
}

std::expected<void, std::string> check_private_dir(const fs::path& dir, FileSystem& files) {
  auto st = files.lstat(dir);
  if (!st) return std::unexpected(fmt::format("{}: {}", dir.string(), st.error().message));
  if (st->type != FileType::kDirectory || st->uid != ::geteuid() || (st->mode & 022) != 0) {
    return std::unexpected(fmt::format("{}: refusing to use a shared directory not owned by this user", dir.string()));
  }
  return {};
}

std::expected<void, std::string> atomic_write(const fs::path& path, std::string_view content, unsigned mode) {
  auto written = default_file_system().atomic_write(path, content, AtomicWriteOptions{.mode = mode});
  if (!written) return std::unexpected(fmt::format("failed to write {}: {}", path.string(), written.error().message));
  return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path, std::uint64_t max_bytes) {
  auto text = default_file_system().read_file(path, max_bytes);
  if (!text) return std::unexpected(fmt::format("{}: {}", path.string(), text.error().message));
  return std::move(*text);
}

}  // namespace vantorel::base
