/*
 * Deletes backup sessions whose contents have long gone unchanged, and repeats that on a
 * background thread. A pass goes from the checkpoint root through workspaces to sessions, finds
 * the newest modification time below each session and compares its age with the limit. The task's
 * thread sleeps between passes on the machine's clock; one stop token ends both pass and sleep,
 * and a mutex guards the pass count that waiters watch.
 */
#include "tools/backup/gc.h"

#include <vector>

#include <fmt/format.h>

#include "base/log.h"

namespace vantorel::tools::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tools::backup";

// True when `newest` lies more than `max_age` before `now`; `newest` is not
// after `now`. Seconds first, so that no product can overflow on a wild time.
bool older_than(FileTime newest, FileTime now, std::chrono::seconds max_age) {
  std::int64_t seconds = 0;
  // The difference overflows only when newest lies further back than 64 bits of seconds can hold,
  // which is older than any limit.
  if (__builtin_sub_overflow(now.sec, newest.sec, &seconds)) return true;
  std::int64_t nanos = now.nsec - newest.nsec;
  // Borrows a second: 10 s 100 ns minus 8 s 900 ns gives 2 s and -800 ns, then 1 s and 999999200
  // ns, which is past a limit of one second.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return seconds > max_age.count() || (seconds == max_age.count() && nanos > 0);
}

}  // namespace

std::optional<FileTime> newest_mtime_in_dir(const fs::path& dir, base::FileSystem& fs) {
  std::optional<FileTime> newest;
  // An explicit stack: a deep tree must not exhaust the thread's stack.
  std::vector<fs::path> pending{dir};
  while (!pending.empty()) {
    fs::path current = std::move(pending.back());
    pending.pop_back();
    auto entries = fs.list(current);
    if (!entries) continue;
    for (const base::DirEntry& entry : *entries) {
      fs::path path = current / entry.name;
      if (auto stat = fs.lstat(path)) {
        FileTime time = FileTime::of(*stat);
        if (!newest || time > *newest) newest = time;
      }
      if (entry.type == base::FileType::kDirectory) pending.push_back(std::move(path));
    }
  }
  return newest;
}

BackupResult<std::uint64_t> gc_old_sessions(std::chrono::seconds max_age, const base::Machine& machine,
                                            const base::CancellationToken* stop) {
  base::FileSystem& files = machine.fs;
  auto root = checkpoint_root(machine.env);
  if (!root || !files.stat(*root)) return 0;
  FileTime now = FileTime::of(machine.clock.system_now());
  std::uint64_t removed = 0;

  auto workspaces = files.list(*root);
  if (!workspaces) {
    BackupError error = BackupError::from_fs(workspaces.error());
    error.message = fmt::format("cannot list {}: {}", root->string(), error.message);
    return std::unexpected(std::move(error));
  }
  for (const base::DirEntry& workspace : *workspaces) {
    if (workspace.type != base::FileType::kDirectory) continue;
    fs::path workspace_dir = *root / workspace.name;
    auto sessions = files.list(workspace_dir);
    if (!sessions) continue;
    for (const base::DirEntry& session : *sessions) {
      if (stop != nullptr && stop->is_cancelled()) return removed;
      if (session.type != base::FileType::kDirectory) continue;
      fs::path session_dir = workspace_dir / session.name;
      // A session with nothing readable below it counts as changed just now, so its age is zero
      // and even a max_age of zero keeps it.
      FileTime newest = newest_mtime_in_dir(session_dir, files).value_or(now);
      // A time in the future keeps the session; this test comes first because older_than expects
      // newest not to be after now.
      if (newest > now || !older_than(newest, now, max_age)) continue;
      if (auto gone = files.remove_all(session_dir); gone) {
        base::log::info(kTarget, "GC: removed old session", {{"path", session_dir.string()}});
        ++removed;
      } else {
        base::log::warn(kTarget, fmt::format("GC: failed to remove old session: {}", gone.error().message),
                        {{"path", session_dir.string()}});
      }
    }
    // Listed afresh, since a young session, a failed removal or a stray file must keep the
    // workspace directory.
    if (auto left = files.list(workspace_dir); left && left->empty()) (void)files.remove(workspace_dir);
  }
  return removed;
}

// thread_ is declared last, so the token, mutex and counter that run() uses exist before the
// thread starts.
GcTask::GcTask(const base::Machine& machine) : machine_(machine), thread_([this] { run(); }) {}

GcTask::~GcTask() {
  // Must precede the join, because run() loops until the token is cancelled.
  stop_.cancel();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t GcTask::passes() const {
  base::MutexLock lock(mutex_);
  return passes_;
}

bool GcTask::wait_for_passes(std::uint64_t count, std::chrono::milliseconds real_timeout) const {
  base::MutexLock lock(mutex_);
  return passed_.wait_for(lock, real_timeout, [&]() VANTOREL_REQUIRES(mutex_) { return passes_ >= count; });
}

void GcTask::run() {
  const base::Clock& clock = machine_.clock;
  // Each pass starts one interval after the previous one started.
  auto next = clock.steady_now();
  while (!stop_.is_cancelled()) {
    base::log::debug(kTarget, "backup GC: starting scan");
    auto removed = gc_old_sessions(kGcMaxAge, machine_, &stop_);
    if (!removed) {
      base::log::warn(kTarget, fmt::format("backup GC: scan failed: {}", removed.error().message));
    } else if (*removed == 0) {
      base::log::debug(kTarget, "backup GC: nothing to clean");
    } else {
      base::log::info(kTarget, fmt::format("backup GC: removed {} old session(s)", *removed));
    }
    {
      base::MutexLock lock(mutex_);
      ++passes_;
    }
    passed_.notify_all();
    // Counted from the planned start, so a pass that takes one hour is followed by eleven hours of
    // sleep and the schedule does not drift.
    next += kGcInterval;
    if (!clock.sleep_for(next - clock.steady_now(), &stop_)) break;
  }
}

std::unique_ptr<GcTask> spawn_gc_task(const base::Machine& machine) { return std::make_unique<GcTask>(machine); }

}  // namespace vantorel::tools::backup
