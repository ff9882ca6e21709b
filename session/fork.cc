// Fork and record-id backfill: built only from the store's own steps (the
// gate, reading the records, filling ids, the atomic rewrite) under the
// session's writer lock.

#include "session/records.h"
#include "session/store.h"

namespace vantorel::session {

void to_json(Json& out, const BackfillCounts& counts) {
  out = Json{{"skipped_missing_session", counts.skipped_missing_session},
             {"skipped_unchanged", counts.skipped_unchanged},
             {"updated", counts.updated},
             {"updated_records", counts.updated_records}};
}

SessionResult<void> SessionStore::fork(std::string_view source_session_id, std::string_view new_session_id,
                                       std::uint64_t from_index) const {
  invalidate_cache();
  if (auto gate = ensure_session_not_deleted(source_session_id); !gate) return gate;
  if (auto gate = ensure_session_not_deleted(new_session_id); !gate) return gate;
  auto held = lock_session(new_session_id, /*create=*/false);
  if (!held) return std::unexpected(held.error());
  if (auto gate = recheck_gate_locked(new_session_id); !gate) return gate;
  // A source past the size bound (another program's, an older build's) is
  // forked from the part of it that can be read.
  auto parsed = read_readable_records(source_session_id);
  if (!parsed) return std::unexpected(parsed.error());
  auto& records = parsed->records;
  if (from_index < records.size()) records.resize(static_cast<std::size_t>(from_index));
  fill_missing_record_ids(records);
  // Only records are copied: a line of the source that cannot be read stays
  // with the source.
  return rewrite_locked(new_session_id, records, {}, *held);
}

SessionResult<std::uint64_t> SessionStore::backfill_record_ids(std::string_view session_id,
                                                               const base::CancellationToken* cancel) const {
  invalidate_cache();
  if (auto gate = ensure_session_not_deleted(session_id); !gate) return std::unexpected(gate.error());
  auto held = lock_session(session_id, /*create=*/false, cancel);
  if (!held) return std::unexpected(held.error());
  auto parsed = read_session_file(session_id);
  if (!parsed) return std::unexpected(parsed.error());
  std::uint64_t filled = fill_missing_record_ids(parsed->records);
  if (filled > 0) {
    if (auto r = rewrite_locked(session_id, parsed->records, parsed->skipped, *held); !r) {
      return std::unexpected(r.error());
    }
  }
  return filled;
}

SessionResult<BackfillCounts> SessionStore::backfill_record_ids_batch(const std::vector<std::string>& session_ids,
                                                                      const base::CancellationToken* cancel) const {
  BackfillCounts counts;
  for (const auto& id : session_ids) {
    // Once one session was changed the batch goes to its end: a cancelled
    // answer must mean that nothing was.
    const base::CancellationToken* watched = counts.updated == 0 ? cancel : nullptr;
    if (watched != nullptr && watched->is_cancelled()) return std::unexpected(SessionError::cancelled());
    if (!exists(id)) {
      ++counts.skipped_missing_session;
      continue;
    }
    auto filled = backfill_record_ids(id, watched);
    if (!filled) return std::unexpected(filled.error());
    if (*filled > 0) {
      ++counts.updated;
      counts.updated_records += *filled;
    } else {
      ++counts.skipped_unchanged;
    }
  }
  return counts;
}

}  // namespace vantorel::session
