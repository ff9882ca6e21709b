#pragma once
// The clean-up of old backup sessions. Every run of the runtime opens a new
// backup session per workspace and nothing else deletes them, so a
// background task removes every session directory in which nothing has
// changed for seven days: at start-up, then every twelve hours.
//
// A session's age is measured from the newest modification time of anything
// below it (files, directories and links, links not followed); the session
// directory's own time does not count, and a session with nothing below it is
// never removed. The clean-up takes no lock of the managers: a manager whose
// session was removed makes its directories again on its next record.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "base/cancellation.h"
#include "base/mutex.h"
#include "tools/backup/types.h"

namespace vantorel::tools::backup {

inline constexpr std::chrono::seconds kGcInterval{43'200};
inline constexpr std::chrono::seconds kGcMaxAge{604'800};

// The latest modification time of any entry below `dir` (not `dir` itself);
// none when nothing below it can be read.
std::optional<FileTime> newest_mtime_in_dir(const std::filesystem::path& dir, base::FileSystem& fs);

// One pass over the checkpoint root: removes every backup session older than
// `max_age` (strictly, to the nanosecond, against the clock's time when the
// pass starts), then every workspace directory left empty. Gives the number
// of sessions removed; 0 when there is no per-user directory or no root.
// Fails when the root or an entry of it or of a workspace directory cannot be
// read, leaving what it had not reached. A cancelled `stop` ends the pass
// between sessions.
BackupResult<std::uint64_t> gc_old_sessions(std::chrono::seconds max_age, const base::Machine& machine,
                                            const base::CancellationToken* stop = nullptr);

// The running clean-up task: one thread of its own, which runs a pass at once
// and then one every kGcInterval on the services' clock, logging each
// outcome. Destroying it stops the task: a sleep ends at once, a pass under
// way ends after the session it is on.
class GcTask {
 public:
  // On the file system and the clock of `machine`, which must outlive the task.
  explicit GcTask(const base::Machine& machine);
  GcTask(const GcTask&) = delete;
  GcTask& operator=(const GcTask&) = delete;
  ~GcTask();

  // Passes finished so far.
  std::uint64_t passes() const;
  // Blocks (in real time, at most `real_timeout`) until `count` passes have
  // finished; true when they have.
  bool wait_for_passes(std::uint64_t count, std::chrono::milliseconds real_timeout) const;

 private:
  void run();

  const base::Machine machine_;
  base::CancellationToken stop_;
  mutable base::Mutex mutex_;
  mutable base::CondVar passed_;
  std::uint64_t passes_ VANTOREL_GUARDED_BY(mutex_) = 0;
  std::thread thread_;
};

// Starts the clean-up task and returns at once; the caller keeps the task
// for as long as it should run (the stdio server: for its whole life).
std::unique_ptr<GcTask> spawn_gc_task(const base::Machine& machine);

}  // namespace vantorel::tools::backup
