#pragma once
// The session store: every conversation is a file of JSON Lines in one
// sessions directory (<stem>.jsonl, one record per message), with its
// compaction summary (<stem>.compaction.json) and host-written display
// supplements (<stem>.meta.json) beside it, and its images in an ImageStore.
//
// Every request builds its own store; a store is two paths and the StoreOptions.
// Operations block on file work (callers run them off their reading thread)
// and are safe to call from many threads at once:
//   - one writer per session file (SessionWriteLock): appends and the whole
//     read-modify-write of edits and message deletions are serialised, also
//     against other processes;
//   - whole-file writes are atomic (temporary file, sync, rename), so a
//     reader sees the old file or the new one;
//   - a last line cut short by a crash is skipped by readers and repaired by
//     the next append; a failed append is cut back to the earlier length;
//   - the records of one append_all are one batch: a crash in the middle
//     leaves none of them readable, and the next append cuts them off;
//   - a stored line that is not a record, or whose message cannot be read,
//     is skipped with a warning: one bad line never makes a session
//     unreadable; a stored image that cannot be read becomes a placeholder;
//   - every operation on one session first passes the deletion gate, which
//     refuses sessions named by a live tombstone ("Session '{}' is pending
//     deletion"); writes ask it again under the session's lock, which the
//     deletion's clean-up holds while it removes files, and an append never
//     creates the file of a session that had one when it began;
//   - temporaries of interrupted rewrites are removed under the lock.
// Operations that take a CancellationToken check it between steps (never
// inside a write) and then stop with SessionError::kCancelled; what was
// written before stays. The appends and save_compaction, the writes a run
// makes after its end, look at it only while they wait for the session's
// lock: they take a free lock whatever the token says (a run its host
// stopped still stores what it did), and a cancel ends their wait for a
// lock another holder has at once, with nothing written. Callers that must
// write nothing once cancelled check the token before they begin.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "base/cancellation.h"
#include "base/input_limits.h"
#include "base/mutex.h"
#include "session/cache.h"
#include "session/delete_controller.h"
#include "session/error.h"
#include "session/image_store.h"
#include "session/prompt_history.h"
#include "session/records.h"
#include "session/store_options.h"
#include "session/types.h"
#include "session/writer_lock.h"

namespace vantorel::session {

// The text block that stands in for a stored image that cannot be read.
inline constexpr std::string_view kMissingImageText = "[image unavailable]";

// What a backfill over several sessions did. JSON keys sorted:
// "skipped_missing_session", "skipped_unchanged", "updated", "updated_records".
struct BackfillCounts {
  std::uint64_t skipped_missing_session = 0;
  std::uint64_t skipped_unchanged = 0;
  std::uint64_t updated = 0;
  std::uint64_t updated_records = 0;
  bool operator==(const BackfillCounts&) const = default;
};
void to_json(Json& out, const BackfillCounts& counts);

// A page of a session's records and the number of records in all.
struct SessionRecordPage {
  std::vector<SessionRecord> records;
  std::size_t total = 0;
};

class SessionStore {
 public:
  // The sessions directory as given (not checked or created); by default
  // <home>/.vantorel/sessions ("/tmp" standing in for a missing home). The
  // image store as ImageStore's constructor chooses it. Starts nothing.
  SessionStore(std::optional<std::filesystem::path> sessions_dir, std::optional<std::filesystem::path> images_dir,
               StoreOptions options);

  // The store of one request: as the constructor, then one background
  // tombstone reconciliation pass is requested (request_reconciliation).
  static SessionStore open(std::optional<std::filesystem::path> sessions_dir,
                           std::optional<std::filesystem::path> images_dir, StoreOptions options);

  const std::filesystem::path& sessions_dir() const { return sessions_dir_; }
  const ImageStore& image_store() const { return images_; }
  const StoreOptions& options() const { return options_; }

  std::filesystem::path file_path(std::string_view session_id) const;
  std::filesystem::path meta_path(std::string_view session_id) const;
  std::filesystem::path compaction_path(std::string_view session_id) const;

  // Creates the sessions directory and its parents.
  SessionResult<void> ensure_dir() const;
  // Drops this directory's entries of the registry's cache.
  void invalidate_cache() const;
  SessionDeleteController delete_controller() const;

  // ---- Appending ----
  // Appends one record; gives its new id.
  SessionResult<std::string> append(std::string_view session_id, const ai::types::Message& message,
                                    const base::CancellationToken* cancel = nullptr) const;
  // Appends one record per message in one write; gives the ids in order. An
  // empty list creates an empty session file. With `existing_only` (a writer
  // that knows the session has a file, such as a run that stored its user
  // message) a missing file means the session was deleted meanwhile:
  // kPendingDeletion, nothing written.
  SessionResult<std::vector<std::string>> append_all(std::string_view session_id,
                                                     std::span<const ai::types::Message> messages,
                                                     const base::CancellationToken* cancel = nullptr,
                                                     bool existing_only = false) const;
  SessionResult<std::vector<std::string>> append_all(std::string_view session_id,
                                                     const std::vector<ai::types::Message>& messages,
                                                     const base::CancellationToken* cancel = nullptr,
                                                     bool existing_only = false) const {
    return append_all(session_id, std::span<const ai::types::Message>(messages), cancel, existing_only);
  }

  // ---- Reading ----
  // The raw records in file order; a missing file has none.
  SessionResult<std::vector<StoredSessionRecord>> load_stored_records(std::string_view session_id) const;
  // Records from position `skip` on, messages decoded and images restored.
  SessionResult<std::vector<SessionRecord>> load_ui_records(std::string_view session_id, std::size_t skip) const;
  // At most `limit` (all when none) of those records from position `offset`
  // on, and how many there are: the file is read once and only the records
  // handed out have their images restored.
  SessionResult<SessionRecordPage> load_ui_page(std::string_view session_id, std::size_t offset,
                                                std::optional<std::size_t> limit) const;
  SessionResult<std::vector<ai::types::Message>> load(std::string_view session_id, std::size_t skip = 0) const;
  // False when the gate refuses the session or anything fails.
  bool exists(std::string_view session_id) const;

  // ---- Rewriting ----
  // Replaces the whole file's records atomically (no gate), under the
  // session's lock; the lines of the old file that could not be read stay.
  SessionResult<void> rewrite(std::string_view session_id, const std::vector<StoredSessionRecord>& records) const;
  // Replaces message `index` and drops every later one; the record keeps its
  // id and gets the current time.
  SessionResult<void> edit_message(std::string_view session_id, std::uint64_t index, const ai::types::Message& message,
                                   const base::CancellationToken* cancel = nullptr) const;
  // Drops message `index` and every later one.
  SessionResult<void> delete_message(std::string_view session_id, std::uint64_t index,
                                     const base::CancellationToken* cancel = nullptr) const;

  // For writers built on these steps (fork, backfill): take the session's
  // lock, read without the gate, rewrite while holding the lock. A rewrite
  // of a session's own file passes on the lines its read skipped (`kept`),
  // which the new file holds at their places; a new file (a fork) none.
  // With `cancel`, a wait for the lock that the token ends fails as
  // cancelled, holding nothing.
  SessionResult<SessionWriteLock> lock_session(std::string_view session_id, bool create,
                                               const base::CancellationToken* cancel = nullptr) const;
  SessionResult<std::vector<StoredSessionRecord>> read_records(std::string_view session_id) const;
  // The records of the session file's first kMaxStoredFileBytes, up to its
  // last whole line there: what can be read of a file that passed the bound
  // (another program's, an older build's). The whole file for one within it.
  SessionResult<ParsedSession> read_readable_records(std::string_view session_id) const;
  SessionResult<ParsedSession> read_session_file(std::string_view session_id,
                                                 const ReadOptions& options = {.messages = true}) const;
  SessionResult<void> rewrite_locked(std::string_view session_id, const std::vector<StoredSessionRecord>& records,
                                     const std::vector<SkippedLine>& kept, const SessionWriteLock& held) const;

  // ---- Compaction side file ----
  // The largest summary file written and read: a document's bound.
  static constexpr std::uint64_t kMaxCompactionFileBytes = base::kMaxInputBytes;
  // nullopt when there is no file or its summary is blank.
  SessionResult<std::optional<CompactionData>> load_compaction(std::string_view session_id) const;
  // Writes the summary and count with "updated_at" set to now (the
  // argument's own is ignored).
  SessionResult<void> save_compaction(std::string_view session_id, const CompactionData& data,
                                      const base::CancellationToken* cancel = nullptr) const;

  // ---- Deletion ----
  SessionResult<SessionDeleteStatus> delete_intent(const SessionDeleteIntentInput& input,
                                                   const base::CancellationToken* cancel = nullptr) const;
  // Lists the tombstones as they are (see list_states), without waiting for
  // any lock; moving them on is the pass that open() asked for.
  SessionResult<std::vector<SessionDeleteStatus>> list_delete_states(
      const std::optional<std::vector<std::string>>& session_ids) const;
  SessionResult<std::set<std::string>> hidden_session_ids() const;
  // Fails with kPendingDeletion when a live tombstone names `session_id`
  // byte for byte.
  SessionResult<void> ensure_session_not_deleted(std::string_view session_id) const;

  // ---- Fork and record-id backfill (session/fork.cc) ----
  // A new session `new_session_id` holding the first `from_index` records
  // of the source as stored (ids and "ts" kept; missing ids filled in the
  // copy only). Both ids pass the gate first. Holds the new session's lock.
  SessionResult<void> fork(std::string_view source_session_id, std::string_view new_session_id,
                           std::uint64_t from_index) const;
  // Gives every record without an id one and rewrites the session when any
  // was missing (never otherwise); gives how many. Holds the session's lock.
  // With `cancel`, a wait for the session's lock ends as cancelled.
  SessionResult<std::uint64_t> backfill_record_ids(std::string_view session_id,
                                                   const base::CancellationToken* cancel = nullptr) const;
  // The backfill over a list of sessions, in order (duplicates again);
  // sessions that do not exist (or are pending deletion) are counted as
  // missing. The first error ends the batch; a cancel ends it only before
  // any session was changed (and then changes nothing).
  SessionResult<BackfillCounts> backfill_record_ids_batch(const std::vector<std::string>& session_ids,
                                                          const base::CancellationToken* cancel = nullptr) const;

  // ---- Listing (session/listing.h) ----
  // The sorted, unfiltered listing of the directory from the registry's
  // cache: reused while at most 29 whole seconds old, scanned once by one
  // caller at a time otherwise; a failed scan is not kept.
  SessionResult<SessionMetaList> list() const;
  // The uncached listing: every readable "*.jsonl" entry, newest modification
  // first; an entry that cannot be read is left out with a warning.
  SessionResult<std::vector<SessionMeta>> scan_session_metas_from_fs() const;

  // ---- Prompt history (session/prompt_history.h) ----
  // One step from `cursor` (or from the newest prompt, or from
  // `start_session_id`, going older); none when there is no further prompt.
  // Prompts equal to `skip_value` are stepped over; "newer" stops at
  // `stop_session_id`.
  SessionResult<std::optional<PromptHistoryEntry>> prompt_history_step(
      PromptHistoryDirection direction, const std::optional<PromptHistoryCursor>& cursor,
      const std::optional<std::string>& start_session_id, const std::optional<std::string>& stop_session_id,
      const std::optional<std::string>& skip_value) const;
  // The display texts of a session's ".meta.json"; empty on any failure.
  PromptHistorySupplements read_prompt_history_meta(std::string_view session_id) const;
  // The sessions in visiting order (newest file first), hidden ones left
  // out; the order is cached for under 5 seconds.
  SessionResult<std::vector<PromptOrderEntry>> list_prompt_history_sessions() const;

 private:
  // Reads again the files of the sessions `entry` marks as written and puts
  // their entries in place; a file that cannot be read leaves `entry`
  // unfilled, for a whole scan. The caller holds the entry's fill lock.
  void refresh_written(ListingCacheEntry& entry) const VANTOREL_REQUIRES(entry.fill_mutex);
  // `existed`: the session's file was there before the append passed the
  // gate; such a session is never created again.
  SessionResult<void> append_bytes(std::string_view session_id, const std::string& bytes, bool existed,
                                   const base::CancellationToken* cancel) const;
  // The deletion gate without a reconciliation pass, for callers that hold
  // the session's lock.
  SessionResult<void> recheck_gate_locked(std::string_view session_id) const;
  // The tombstones as list_delete_states reads them, for the operations
  // that only check them (the gates, the listings): a failure to list or
  // read them is that operation's IO error, not a deletion's.
  SessionResult<std::vector<SessionDeleteStatus>> pending_deletions(
      const std::optional<std::vector<std::string>>& session_ids) const;
  SessionResult<void> cut_back_records(std::string_view session_id, std::uint64_t index,
                                       const std::optional<ai::types::Message>& replacement,
                                       const base::CancellationToken* cancel) const;
  void hydrate_image_block(Json& block) const;

  std::filesystem::path sessions_dir_;
  ImageStore images_;
  StoreOptions options_;
};

}  // namespace vantorel::session
