#include "session/listing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <date/date.h>
#include <fmt/format.h>

#include "base/input_limits.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "session/layout.h"
#include "session/store.h"

namespace vantorel::session {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kScanBuffer = 64 * 1024;
constexpr std::chrono::seconds kListingMaxAge{29};

std::atomic<std::uint64_t> g_scans{0};

// Files a listing scans on one thread; more are spread over up to
// kScanThreads threads (the caller's included), which keeps a cold listing
// of thousands of sessions near the disk's pace.
constexpr std::size_t kFilesPerThread = 64;
constexpr std::size_t kScanThreads = 4;

// Reads the "ts" string of a record line without building its tree: what
// parsing it strictly (no repeated key in any object, no NUL byte, at most
// kMaxJsonDepth levels) and reading its required string "ts" would give, or
// nullopt where either would fail.
class RecordTsReader : public nlohmann::json_sax<Json> {
 public:
  static std::optional<std::string> read(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    RecordTsReader reader;
    if (!Json::sax_parse(line, &reader, nlohmann::detail::input_format_t::json, true)) return std::nullopt;
    if (!reader.top_is_object_ || !reader.ts_) return std::nullopt;
    return std::move(reader.ts_);
  }

  bool null() override { return value(false); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t& v) override {
    if (ts_pending_) ts_ = std::move(v);
    return value(true);
  }
  bool binary(binary_t&) override { return value(false); }
  bool start_object(std::size_t) override {
    if (levels_.empty()) top_is_object_ = true;
    if (!open()) return false;
    levels_.back().is_object = true;
    return true;
  }
  bool key(string_t& k) override {
    auto& keys = levels_.back().keys;
    if (!keys.insert(k).second) return false;
    ts_pending_ = levels_.size() == 1 && k == "ts";
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Level {
    bool is_object = false;
    std::unordered_set<std::string> keys;
  };

  // A value in place: the top-level "ts" must be a string.
  bool value(bool is_string) {
    if (ts_pending_ && !is_string) ts_.reset();
    ts_pending_ = false;
    return true;
  }
  bool open() {
    if (levels_.size() >= base::kMaxJsonDepth) return false;
    if (ts_pending_) ts_.reset();
    ts_pending_ = false;
    levels_.emplace_back();
    return true;
  }
  bool close() {
    levels_.pop_back();
    return true;
  }

  std::vector<Level> levels_;
  bool top_is_object_ = false;
  bool ts_pending_ = false;
  std::optional<std::string> ts_;
};

// Counts the non-blank lines of one file and reads the first one's "ts";
// "updated_at" is the file's modification time. The file is read up to the
// size it had when opened: one open, one status and one read for a small
// session, which is what a listing of thousands of them costs.
SessionResult<SessionMeta> scan_file(base::FileSystem& fs, const fs::path& path, std::string session_id) {
  auto file = fs.open_read(path);
  if (!file) return std::unexpected(SessionError::io(file.error(), "open", path));
  const base::FileStat st = (*file)->stat();
  std::string updated_at = format_modification_time(st.mtime_sec, st.mtime_nsec);
  // A file past the bound a load reads (another program's, an older
  // build's) is still listed, to be deleted or forked from: its whole lines
  // are counted in the part that can be read, which is what a fork copies,
  // and no listing reads further into a file of any size.
  const std::uint64_t scanned = std::min<std::uint64_t>(st.size, base::kMaxStoredFileBytes);
  SessionMeta meta{std::move(session_id), updated_at, std::move(updated_at), 0};
  std::string chunk;
  // Only the first line is kept whole, for its "ts", and only as long as a
  // record may be; of the others the listing needs to know only whether
  // they hold more than white space.
  std::string first;
  bool in_first = true;
  bool first_too_long = false;
  bool blank = true;
  auto finish_line = [&] {
    if (in_first) {
      std::string_view text = first;
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      std::string_view trimmed = base::trim(text);
      if (!trimmed.empty() || first_too_long) {
        if (!first_too_long) {
          if (auto ts = RecordTsReader::read(trimmed)) meta.created_at = std::move(*ts);
        }
        ++meta.message_count;
        in_first = false;
        std::string().swap(first);
      } else {
        first.clear();
      }
    } else if (!blank) {
      ++meta.message_count;
    }
    blank = true;
  };
  auto take = [&](std::string_view piece) {
    if (in_first) {
      if (first_too_long || first.size() + piece.size() > base::kMaxInputBytes) {
        first_too_long = true;
      } else {
        first.append(piece);
      }
    } else if (blank && !base::trim(piece).empty()) {
      blank = false;
    }
  };
  std::uint64_t offset = 0;
  bool open_line = false;
  while (offset < scanned) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(scanned - offset, kScanBuffer));
    if (auto r = (*file)->read_at(offset, want, chunk); !r)
      return std::unexpected(SessionError::io(r.error(), "read", path));
    if (chunk.empty()) break;
    offset += chunk.size();
    std::size_t start = 0;
    while (start < chunk.size()) {
      std::size_t nl = chunk.find('\n', start);
      take(std::string_view(chunk).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) {
        open_line = true;
        break;
      }
      finish_line();
      open_line = false;
      start = nl + 1;
    }
  }
  // A line the bound cuts is not part of what can be read.
  if (open_line && scanned == st.size) finish_line();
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
  const auto day = date::floor<date::days>(at);
  const date::year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  std::string out;
  if (year >= 0 && year <= 9999) {
    // What "%FT%T" gives, without a stream per call.
    const date::hh_mm_ss<std::chrono::seconds> time{at - day};
    out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()), time.hours().count(), time.minutes().count(),
                      time.seconds().count());
  } else {
    out = date::format("%FT%T", at);
  }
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

std::uint64_t listing_scan_count() { return g_scans.load(); }

namespace {

// Greatest text first, compared byte by byte; empty ones last.
bool listed_before(const SessionMeta& a, const SessionMeta& b) {
  if (a.updated_at.empty() != b.updated_at.empty()) return b.updated_at.empty();
  return a.updated_at > b.updated_at;
}

struct Scan {
  std::vector<SessionMeta> metas;
  bool one_file_per_id = true;
};

// scan_file, or nothing for an entry that cannot be read as a session file
// (a dangling or looping link, a FIFO, a directory): one such entry never
// hides the other sessions. It is named in a
// warning, unless it is gone since the directory was read (a session
// deleted meanwhile).
std::optional<SessionMeta> scan_listed_file(base::FileSystem& files, const fs::path& path, std::string session_id) {
  auto meta = scan_file(files, path, std::move(session_id));
  if (meta) return std::move(*meta);
  if (auto entry = files.lstat(path); !entry && entry.error().not_found()) return std::nullopt;
  base::log::warn("session", "leaving out of the listing an entry that cannot be read as a session file",
                  {{"path", base::lossy_utf8(path.string())}, {"error", meta.error().message}});
  return std::nullopt;
}

// Every readable "*.jsonl" entry of `dir`, newest modification first. The
// files are read on up to kScanThreads threads.
SessionResult<Scan> scan_directory(base::FileSystem& files, const fs::path& dir) {
  ++g_scans;
  auto entries = files.list(dir);
  if (!entries) {
    if (entries.error().not_found()) return Scan{};
    return std::unexpected(SessionError::io(entries.error(), "list", dir));
  }
  struct Job {
    const base::DirEntry* entry;
    std::string id;
  };
  Scan out;
  std::vector<Job> jobs;
  for (const auto& entry : *entries) {
    const std::string& name = entry.name;
    auto id = SessionPaths::listed_id_of_file_name(name);
    if (!id) {
      if (name.ends_with(SessionPaths::kMessagesSuffix)) {
        base::log::warn("session", "leaving out of the listing an entry that cannot be read as a session file",
                        {{"path", base::lossy_utf8((dir / name).string())}, {"error", "its name is not UTF-8"}});
      }
      continue;
    }
    if (name.size() != id->size() + SessionPaths::kMessagesSuffix.size()) out.one_file_per_id = false;
    jobs.push_back(Job{&entry, std::move(*id)});
  }
  std::vector<std::optional<SessionMeta>> results(jobs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    while (true) {
      std::size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      results[i] = scan_listed_file(files, dir / jobs[i].entry->name, std::move(jobs[i].id));
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(kScanThreads, jobs.size() / kFilesPerThread + 1) - 1;
  for (std::size_t t = 0; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads read them all the same
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
  out.metas.reserve(jobs.size());
  for (auto& result : results) {
    if (result) out.metas.push_back(std::move(*result));
  }
  std::stable_sort(out.metas.begin(), out.metas.end(), listed_before);
  return out;
}

}  // namespace

SessionResult<std::vector<SessionMeta>> SessionStore::scan_session_metas_from_fs() const {
  auto scan = scan_directory(options_.machine.fs, sessions_dir_);
  if (!scan) return std::unexpected(scan.error());
  return std::move(scan->metas);
}

void SessionStore::refresh_written(ListingCacheEntry& entry) const {
  // A listing still being answered keeps the list it was handed: the list
  // is copied only then. Otherwise the written sessions' entries are updated
  // where they are, so a listing after an append costs those entries, not a
  // copy of every session's. Copies are handed out only under fill_mutex,
  // which is held here, so a count of one cannot grow meanwhile.
  if (entry.value.use_count() > 1) entry.value = std::make_shared<std::vector<SessionMeta>>(*entry.value);
  std::vector<SessionMeta>& updated = *entry.value;
  for (const std::string& id : entry.written) {
    const fs::path file = file_path(id);
    // Removed, or no longer readable: its entry goes.
    std::optional<SessionMeta> fresh = scan_listed_file(options_.machine.fs, file, id);
    std::erase_if(updated, [&](const SessionMeta& m) { return m.session_id == id; });
    if (fresh) {
      auto at = std::upper_bound(updated.begin(), updated.end(), *fresh, listed_before);
      updated.insert(at, std::move(*fresh));
    }
  }
  entry.written.clear();
}

SessionResult<SessionMetaList> SessionStore::list() const {
  const auto now = options_.machine.clock.steady_now();
  auto entry = options_.registry->cache().listing_or_replace(
      sessions_dir_.string(),
      [&](const ListingCacheEntry& e) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - e.created) <= kListingMaxAge;
      },
      [&] {
        auto fresh = std::make_shared<ListingCacheEntry>();
        fresh->created = now;
        return fresh;
      });
  base::MutexLock fill(entry->fill_mutex);
  if (entry->value && !entry->written.empty()) refresh_written(*entry);
  if (entry->value) return entry->value;
  entry->written.clear();
  auto scanned = scan_directory(options_.machine.fs, sessions_dir_);
  if (!scanned) return std::unexpected(scanned.error());
  entry->one_file_per_id = scanned->one_file_per_id;
  entry->value = std::make_shared<std::vector<SessionMeta>>(std::move(scanned->metas));
  return entry->value;
}

void note_session_written(StoreCache& cache, const fs::path& sessions_dir, const fs::path& file) {
  const std::string key = sessions_dir.string();
  cache.drop_prompt_order(key);
  auto entry = cache.listing(key);
  if (!entry) return;
  base::MutexLock fill(entry->fill_mutex);
  const std::string name = file.filename().string();
  auto id = SessionPaths::listed_id_of_file_name(name);
  if (!entry->value || !entry->one_file_per_id || !id ||
      name.size() != id->size() + SessionPaths::kMessagesSuffix.size() || file.parent_path() != sessions_dir) {
    cache.invalidate(key);
    return;
  }
  entry->written.insert(std::move(*id));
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
