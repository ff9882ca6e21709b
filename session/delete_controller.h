#pragma once
// Staged deletion. A delete intent writes a tombstone naming the sessions,
// then the controller removes, stage by stage, first the conversation (the
// session file and its compaction side file), then what hangs on it (the
// metadata side file, the image directory and on request the scratch
// directory), rewriting the tombstone after every stage, retrying a failed
// stage twice (after 5 s, then 10 s) before "cleanup_failed", and removing
// the tombstone 60 s after "purged".
//
// A controller is a cheap value (two paths and the StoreOptions). Every operation
// blocks on file work. One advance of a tombstone runs at a time among the
// controllers of one registry (a second concurrent one answers Busy); one in
// another process may run beside it, so an advance rewrites (or removes) the
// tombstone only while its file still holds what that advance read or last
// wrote, and otherwise stops with Busy: the other one has moved it on, and a
// state is never taken back nor a collected tombstone written again.
// Processing tasks and reconciliation passes run on the registry's background
// task set (session/registry.h) and end early when it stops.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "session/error.h"
#include "session/layout.h"
#include "session/store_options.h"
#include "session/tombstone.h"

namespace vantorel::session {

inline constexpr std::uint32_t kDeleteRetryLimit = 2;
inline constexpr std::uint64_t kTombstoneCollectDelayMs = 60000;
// A temporary of a tombstone rewrite untouched this long, and not in flight
// (every rewrite holds the tombstone directory's lock while its temporary
// exists), is left over from an interrupted write, whichever process made it.
inline constexpr std::int64_t kTombstoneTemporaryAgeSec = 3600;

// 5000 × 2^(n−1) ms capped at 60000; 5000 for 0 and 1.
std::uint64_t next_retry_delay_ms(std::uint32_t retry_count);
// The scratch directory name of a session: every character other than an
// ASCII letter, digit, "." or "_" becomes one "-".
std::string sanitize_scratch_session_id(std::string_view session_id);

struct AdvanceOutcome {
  enum class Kind { kBusy, kMissing, kRetryAt, kFinished, kIdle };
  Kind kind = Kind::kIdle;
  std::uint64_t retry_at = 0;  // for kRetryAt
  bool operator==(const AdvanceOutcome&) const = default;
};

// What a delete request asks for.
struct SessionDeleteIntentInput {
  std::vector<std::string> session_ids = {};
  std::optional<std::string> linked_session_id = std::nullopt;
  std::optional<ChannelPatchSummary> channel_patch = std::nullopt;
  bool abandon_scratch = false;
  std::optional<std::string> scratch_root = std::nullopt;
};

class SessionDeleteController {
 public:
  SessionDeleteController(std::filesystem::path sessions_dir, std::filesystem::path images_dir, StoreOptions options);

  const std::filesystem::path& sessions_dir() const { return sessions_dir_; }
  const std::filesystem::path& images_dir() const { return images_dir_; }
  std::filesystem::path tombstones_dir() const;
  // <tombstones_dir>/<id>.json. Only for ids that pass is_safe_file_component.
  std::filesystem::path tombstone_path(std::string_view tombstone_id) const;

  // Milliseconds since the epoch by its machine's clock (0 before it).
  std::uint64_t now_ms() const;

  // Every regular "*.json" file of the tombstone directory, in listing order;
  // a missing directory is none. The first unreadable or unparsable file
  // fails the whole read.
  DeleteResult<std::vector<SessionDeleteTombstone>> read_tombstones() const;
  // Replaces the tombstone's file crash-safely (the directory is created),
  // holding the lock of tombstone_lock_path meanwhile.
  // With `cancel`, a wait for the tombstones' lock ends as cancelled when
  // the token is, having written nothing.
  DeleteResult<void> write_tombstone(const SessionDeleteTombstone& tombstone,
                                     const base::CancellationToken* cancel = nullptr) const;
  // The lock file every tombstone rewrite holds, in any process.
  std::filesystem::path tombstone_lock_path() const;
  // Removes the temporaries of interrupted tombstone rewrites, of live and of
  // collected tombstones alike, modified more than `age_sec` seconds ago by
  // its machine's clock; only while it holds the rewrite lock (when a rewrite
  // has it, nothing is collected this time). Gives how many were removed.
  // Every advance and every reconciliation pass runs one.
  std::size_t collect_tombstone_temporaries(std::int64_t age_sec) const;
  // nullopt when the file is missing (or the id is not a safe file name).
  DeleteResult<std::optional<SessionDeleteTombstone>> load_tombstone(std::string_view tombstone_id) const;
  // The tombstone with the text of its file.
  struct LoadedTombstone {
    SessionDeleteTombstone tombstone;
    std::string text;
  };
  DeleteResult<std::optional<LoadedTombstone>> load_tombstone_text(std::string_view tombstone_id) const;
  // Replaces the tombstone's file with `tombstone` when it still holds
  // `expected` (the text the caller read or last wrote; none: when there is
  // no file), holding the lock of tombstone_lock_path; `expected` becomes
  // the text written. False, with nothing written, when the file holds
  // anything else (or is gone, or is there).
  // With `cancel`, as write_tombstone.
  DeleteResult<bool> rewrite_tombstone_if(const SessionDeleteTombstone& tombstone, std::optional<std::string>& expected,
                                          const base::CancellationToken* cancel = nullptr) const;
  // Removes the tombstone's file under the same rule.
  DeleteResult<bool> remove_tombstone_if(std::string_view tombstone_id, const std::string& expected) const;

  // Moves the tombstone named by `tombstone_id` as far as it can go now.
  // While another advance of it runs in this registry: Busy, or with
  // `wait_if_busy` this one waits for it to end and then reads the tombstone
  // afresh.
  DeleteResult<AdvanceOutcome> advance_tombstone_by_id(std::string_view tombstone_id, bool wait_if_busy = false) const;
  DeleteResult<void> cleanup_primary(const SessionDeleteTombstone& tombstone) const;
  DeleteResult<void> cleanup_secondary(const SessionDeleteTombstone& tombstone) const;
  // Records a failure in the tombstone (not written): the retry time, or
  // nullopt when the retries are used up ("cleanup_failed").
  std::optional<std::uint64_t> record_failure(SessionDeleteTombstone& tombstone, std::string error_text,
                                              SessionDeleteState retry_state) const;
  DeleteResult<void> remove_tombstone_file(std::string_view tombstone_id) const;
  bool is_gc_expired(const SessionDeleteTombstone& tombstone) const;

  // Starts the tombstone's processing task on a background thread: advance,
  // sleep until the retry time, advance again, until nothing is due.
  void start_processing(std::string tombstone_id) const;
  // One pass: advance every tombstone read, in order; never waits for a
  // retry time. Tombstones whose id is not a safe file name are left alone.
  // A caller that answers from the pass waits for an advance already running
  // (`wait_if_busy`): that advance may have read the tombstone before a
  // change the caller must see.
  DeleteResult<void> reconcile_all(bool wait_if_busy = false) const;
  // Removes the temporaries of session and summary rewrites in the sessions
  // directory that are older than kTombstoneTemporaryAgeSec. A rewrite
  // collects its own file's temporaries under the session's lock, but one
  // killed before its file existed (a fork into a new session) has no
  // later rewrite to do it; no write takes that long, so none is in flight.
  void collect_abandoned_temporaries() const;
  // Runs collect_abandoned_temporaries, then reconcile_all, on a background
  // thread; at most one pass per pair of
  // directories is queued behind a running one (a request while one is
  // queued joins it). Errors are dropped.
  void request_reconciliation() const;

  // The tombstone that covers the intent's sessions, new, found or renewed;
  // its processing is started. `cancel` is checked before anything is written.
  DeleteResult<SessionDeleteStatus> commit_intent(const SessionDeleteIntentInput& input,
                                                  const base::CancellationToken* cancel = nullptr) const;
  // The first tombstone read that names any of `ids`.
  DeleteResult<std::optional<SessionDeleteTombstone>> find_existing_tombstone(
      const std::vector<std::string>& ids) const;
  // Statuses of the tombstones not yet collectable, newest request first;
  // with a filter only those naming one of its (normalised) ids.
  DeleteResult<std::vector<SessionDeleteStatus>> list_states(
      const std::optional<std::vector<std::string>>& filter) const;

  // Paths of one session's files.
  SessionPaths paths() const;
  std::filesystem::path session_file_path(std::string_view session_id) const;
  std::filesystem::path compaction_path(std::string_view session_id) const;
  std::filesystem::path meta_path(std::string_view session_id) const;
  std::filesystem::path image_dir_path(std::string_view session_id) const;

 private:
  DeleteResult<void> remove_file_if_exists(const std::filesystem::path& path) const;
  DeleteResult<void> remove_dir_if_exists(const std::filesystem::path& path) const;
  // Sleeps until `time_ms`; false when the registry stopped first.
  bool sleep_until(std::uint64_t time_ms) const;

  std::filesystem::path sessions_dir_;
  std::filesystem::path images_dir_;
  StoreOptions options_;
};

}  // namespace vantorel::session
