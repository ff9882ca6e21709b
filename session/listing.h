#pragma once
// The session listing: every "*.jsonl" file of a sessions directory is one
// session; its first record's "ts", its non-blank line count and its
// modification time make the entry. An entry that cannot be read as a
// session file (a dangling link, a FIFO, a directory, a name that is not
// UTF-8) is left out with a warning naming it; a line that is not UTF-8
// counts like any other line a load skips. The derived list is cached per
// directory (SessionStore::list, up to 29 whole seconds); after a write
// through the store the next listing reads that session's file again and
// updates its entry alone (the other files are not opened); sessions named by
// a tombstone are hidden on every request.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/cache.h"
#include "session/error.h"

namespace vantorel::session {

class SessionStore;

void to_json(nlohmann::json& out, const SessionMeta& meta);

// A modification time in UTC with "+00:00" and 0, 3, 6 or 9 fractional
// digits, as many as the nanoseconds need.
std::string format_modification_time(std::int64_t seconds, std::int64_t nanoseconds);

// One page of the visible sessions. JSON: {"items", "page", "per_page", "total"}.
struct SessionListPage {
  std::vector<SessionMeta> items;
  std::uint64_t page = 1;
  std::uint64_t per_page = 20;
  std::uint64_t total = 0;
};
void to_json(nlohmann::json& out, const SessionListPage& page);

// "session.list": page defaults to 1 (0 counts as 1), per_page to 20 (0 is
// kept and gives no items); hidden ids are read on every call.
SessionResult<SessionListPage> list_sessions_page(const SessionStore& store, std::optional<std::uint64_t> page,
                                                  std::optional<std::uint64_t> per_page);

// After a write to (or the removal of) the session file `file` of
// `sessions_dir`: the cached listing of the directory marks that session, and
// the next listing reads its file again (or takes its entry out when the
// file is gone) and puts it in its sorted place; the prompt-history order is
// dropped. A listing that cannot be updated that way (not filled yet, ids
// shared by several files) is dropped instead. The caller holds the session's
// writer lock.
void note_session_written(StoreCache& cache, const std::filesystem::path& sessions_dir,
                          const std::filesystem::path& file);

// Directory scans run so far in this process (for tests of the cache).
std::uint64_t listing_scan_count();

}  // namespace vantorel::session
