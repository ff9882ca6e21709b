#include "tools/backup/types.h"

#include <cstdlib>

namespace vantorel::tools::backup {

namespace fs = std::filesystem;

BackupError BackupError::from_fs(const base::FsError& error) {
  return {error.not_found() ? Kind::kNotFound : Kind::kOther, error.message};
}

FileTime FileTime::of(base::Clock::SystemTime time) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  std::int64_t sec = ns / 1'000'000'000;
  std::int64_t nsec = ns % 1'000'000'000;
  if (nsec < 0) {
    nsec += 1'000'000'000;
    --sec;
  }
  return {sec, nsec};
}

namespace {

// The tools' per-user directory: $HOME, else $USERPROFILE, then ".vantorel".
// No fallback: without either variable there is no checkpoints root.
std::optional<fs::path> tools_user_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* value = std::getenv(name)) return fs::path(value) / ".vantorel";
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> checkpoint_root() {
  auto user_dir = tools_user_dir();
  if (!user_dir) return std::nullopt;
  return *user_dir / "checkpoints";
}

}  // namespace vantorel::tools::backup
