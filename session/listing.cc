#include "session/listing.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <date/date.h>
#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "session/store.h"

namespace vantorel::session {

namespace fs = std::filesystem;
namespace record = base::record;

namespace {

constexpr std::size_t kScanBuffer = 64 * 1024;
constexpr std::chrono::seconds kListingMaxAge{29};

std::atomic<std::uint64_t> g_scans{0};

struct SessionRecordHeader {
  std::string ts;
};

record::Result<SessionRecordHeader> read_header(const Json& json) {
  static const auto kFields =
      record::Fields<SessionRecordHeader>("SessionRecordHeader").required("ts", &SessionRecordHeader::ts);
  return kFields.read(json);
}

// The session id of a directory entry: the name without every trailing
// ".jsonl"; nullopt when the name is no session file.
std::optional<std::string> listed_session_id(std::string_view name, std::size_t min_length) {
  constexpr std::string_view kExt = ".jsonl";
  if (name.size() < min_length || !name.ends_with(kExt)) return std::nullopt;
  while (name.ends_with(kExt)) name.remove_suffix(kExt.size());
  return std::string(name);
}

// Counts the non-blank lines of one file and reads the first one's "ts";
// "updated_at" is the file's modification time. The file is read up to the
// size it had when opened: one open, one status and one read for a small
// session, which is what a listing of thousands of them costs.
SessionResult<SessionMeta> scan_file(base::FileSystem& fs, const fs::path& path, std::string session_id) {
  auto file = fs.open_read(path);
  if (!file) return std::unexpected(SessionError::io(file.error()));
  const base::FileStat st = (*file)->stat();
  std::string updated_at = format_modification_time(st.mtime_sec, st.mtime_nsec);
  SessionMeta meta{std::move(session_id), updated_at, std::move(updated_at), 0};
  std::string chunk;
  std::string line;
  auto finish_line = [&](std::string_view text) -> SessionResult<void> {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!base::is_valid_utf8(text)) return std::unexpected(SessionError::io_text("stream did not contain valid UTF-8"));
    std::string_view trimmed = base::trim(text);
    if (!trimmed.empty()) {
      if (meta.message_count == 0) {
        if (auto json = base::parse_strict(trimmed); json) {
          if (auto header = read_header(*json); header) meta.created_at = std::move(header->ts);
        }
      }
      ++meta.message_count;
    }
    return {};
  };
  std::uint64_t offset = 0;
  while (offset < st.size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(st.size - offset, kScanBuffer));
    if (auto r = (*file)->read_at(offset, want, chunk); !r) return std::unexpected(SessionError::io(r.error()));
    if (chunk.empty()) break;
    offset += chunk.size();
    std::size_t start = 0;
    while (start < chunk.size()) {
      std::size_t nl = chunk.find('\n', start);
      if (nl == std::string::npos) {
        line.append(chunk, start, std::string::npos);
        break;
      }
      // A line that lies whole in the chunk is looked at where it is.
      std::string_view piece(chunk.data() + start, nl - start);
      if (!line.empty()) {
        line.append(piece);
        piece = line;
      }
      if (auto r = finish_line(piece); !r) return std::unexpected(r.error());
      line.clear();
      start = nl + 1;
    }
  }
  if (!line.empty()) {
    if (auto r = finish_line(line); !r) return std::unexpected(r.error());
  }
  return meta;
}

}  // namespace

void to_json(nlohmann::json& out, const SessionMeta& meta) {
  out = nlohmann::json::object();
  out["created_at"] = meta.created_at;
  out["message_count"] = meta.message_count;
  out["session_id"] = meta.session_id;
  out["updated_at"] = meta.updated_at;
}

void to_json(nlohmann::json& out, const SessionListPage& page) {
  out = nlohmann::json::object();
  out["items"] = page.items;
  out["page"] = page.page;
  out["per_page"] = page.per_page;
  out["total"] = page.total;
}

std::string format_modification_time(std::int64_t seconds, std::int64_t nanoseconds) {
  date::sys_seconds at{std::chrono::seconds(seconds)};
  std::string out = date::format("%FT%T", at);
  if (nanoseconds != 0) {
    if (nanoseconds % 1000000 == 0) {
      out += fmt::format(".{:03}", nanoseconds / 1000000);
    } else if (nanoseconds % 1000 == 0) {
      out += fmt::format(".{:06}", nanoseconds / 1000);
    } else {
      out += fmt::format(".{:09}", nanoseconds);
    }
  }
  return out + "+00:00";
}

std::vector<SessionMeta> filter_hidden_metas(const std::vector<SessionMeta>& listing,
                                             const std::set<std::string>& hidden) {
  std::vector<SessionMeta> out;
  for (const auto& meta : listing) {
    if (!hidden.contains(meta.session_id)) out.push_back(meta);
  }
  return out;
}

std::uint64_t listing_scan_count() { return g_scans.load(); }

SessionResult<std::vector<SessionMeta>> SessionStore::scan_session_metas_from_fs() const {
  ++g_scans;
  auto entries = env_.fs->list(sessions_dir_);
  if (!entries) {
    if (entries.error().not_found()) return std::vector<SessionMeta>();
    return std::unexpected(SessionError::io(entries.error()));
  }
  std::vector<SessionMeta> out;
  for (const auto& entry : *entries) {
    std::string name = base::lossy_utf8(entry.name);
    auto id = listed_session_id(name, 6);
    if (!id) continue;
    auto meta = scan_file(*env_.fs, sessions_dir_ / entry.name, std::move(*id));
    if (!meta) return std::unexpected(meta.error());
    out.push_back(std::move(*meta));
  }
  // Greatest text first, compared byte by byte; empty ones last.
  std::stable_sort(out.begin(), out.end(), [](const SessionMeta& a, const SessionMeta& b) {
    if (a.updated_at.empty() != b.updated_at.empty()) return b.updated_at.empty();
    return a.updated_at > b.updated_at;
  });
  return out;
}

SessionResult<SessionMetaList> SessionStore::list() const {
  const auto now = env_.clock->steady_now();
  auto entry = global_cache().listing_or_replace(
      sessions_dir_.string(),
      [&](const ListingCacheEntry& e) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - e.created) <= kListingMaxAge;
      },
      [&] {
        auto fresh = std::make_shared<ListingCacheEntry>();
        fresh->created = now;
        return fresh;
      });
  std::lock_guard fill(entry->fill_mutex);
  if (entry->value) return entry->value;
  auto scanned = scan_session_metas_from_fs();
  if (!scanned) return std::unexpected(scanned.error());
  entry->value = std::make_shared<const std::vector<SessionMeta>>(std::move(*scanned));
  return entry->value;
}

SessionResult<SessionListPage> list_sessions_page(const SessionStore& store, std::optional<std::uint64_t> page,
                                                  std::optional<std::uint64_t> per_page) {
  SessionListPage out;
  out.page = std::max<std::uint64_t>(page.value_or(1), 1);
  out.per_page = per_page.value_or(20);
  auto hidden = store.hidden_session_ids();
  if (!hidden) return std::unexpected(hidden.error());
  auto listing = store.list();
  if (!listing) return std::unexpected(listing.error());
  // Only the page is copied; the cached list is never changed.
  const std::uint64_t start =
      out.page - 1 > std::numeric_limits<std::uint64_t>::max() / std::max<std::uint64_t>(out.per_page, 1)
          ? std::numeric_limits<std::uint64_t>::max()
          : (out.page - 1) * out.per_page;
  std::uint64_t index = 0;
  for (const auto& meta : **listing) {
    if (hidden->contains(meta.session_id)) continue;
    if (index >= start && index - start < out.per_page) out.items.push_back(meta);
    ++index;
  }
  out.total = index;
  return out;
}

}  // namespace vantorel::session
