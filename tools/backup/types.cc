#include "tools/backup/types.h"

#include "base/paths.h"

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

// No fallback: without HOME or USERPROFILE there is no checkpoint root.
std::optional<fs::path> checkpoint_root(const base::Environment& env) {
  return base::vantorel_user_dir(env, "checkpoints");
}

}  // namespace vantorel::tools::backup
