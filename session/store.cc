#include "session/store.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/input_limits.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "session/cache.h"
#include "session/layout.h"
#include "session/listing.h"
#include "session/records.h"

namespace vantorel::session {

namespace fs = std::filesystem;
using ai::types::Message;

namespace {

constexpr unsigned kFileMode = 0644;
constexpr std::size_t kTailChunk = 64 * 1024;
// The pieces a session file is read in, line by line.
constexpr std::size_t kReadPiece = 1024 * 1024;

bool is_cancelled(const base::CancellationToken* cancel) { return cancel != nullptr && cancel->is_cancelled(); }

// Makes a session file end at a line boundary before an append. A last line
// without "\n" that is a JSON text cut short is what a write cut short
// left, and is cut off; any other (a record, a line that is no record,
// which readers skip and every writer keeps) only lacks its "\n", which the
// returned prefix gives it. The rule is the readers' (parse_session_text).
// `size` receives the file's length the append starts from.
base::FsResult<std::string> repair_tail(base::FileSystem& fs, const fs::path& path, std::uint64_t& size) {
  size = 0;
  auto file = fs.open_read(path);
  if (!file) {
    if (file.error().not_found()) return std::string();
    return std::unexpected(file.error());
  }
  size = (*file)->size();
  if (size == 0) return std::string();
  // A file no load would read takes no more records (its last line is held
  // whole below).
  if (size > base::kMaxStoredFileBytes) {
    return std::unexpected(base::FsError::too_large(base::kMaxStoredFileBytes));
  }
  std::string chunk;
  if (auto r = (*file)->read_at(size - 1, 1, chunk); !r) return std::unexpected(r.error());
  if (chunk == "\n") return std::string();

  std::string tail;
  std::optional<std::uint64_t> last_newline;
  std::uint64_t pos = size;
  while (pos > 0) {
    std::uint64_t start = pos > kTailChunk ? pos - kTailChunk : 0;
    if (auto r = (*file)->read_at(start, static_cast<std::size_t>(pos - start), chunk); !r) {
      return std::unexpected(r.error());
    }
    std::size_t nl = chunk.rfind('\n');
    if (nl != std::string::npos) {
      tail.insert(0, chunk, nl + 1);
      last_newline = start + nl;
      break;
    }
    tail.insert(0, chunk);
    pos = start;
  }
  if (!base::is_cut_short_json(tail)) return std::string("\n");
  std::uint64_t keep = last_newline ? *last_newline + 1 : 0;
  base::log::warn("session", "cutting off an incomplete last line of a session file",
                  {{"path", path.string()}, {"bytes", tail.size()}});
  if (auto r = fs.truncate(path, keep); !r) return std::unexpected(r.error());
  size = keep;
  return std::string();
}

// The session file at `path`, its first `end` bytes (to its end when
// absent), read a piece at a time and handed to `line` a line at a time
// (SessionTextReader::line's terms), after `begin` is told how many lines
// to expect: only a piece and the line being read are held, never the
// whole text (a run's history is held once, as its messages, while it is
// read). A line that runs over pieces is read again whole, in room of its
// own size. A file past `bound` bytes fails as read_file fails. The file is
// read twice, the first time to count its lines for the room of the
// records.
base::FsResult<void> read_lines(base::FileSystem& fs, const fs::path& path, std::uint64_t bound,
                                std::optional<std::uint64_t> end, const std::function<void(std::size_t lines)>& begin,
                                const std::function<void(std::string_view, std::size_t, bool)>& line) {
  auto file = fs.open_read(path);
  if (!file) return std::unexpected(file.error());
  base::RandomAccessFile& in = **file;
  if (in.size() > bound) return std::unexpected(base::FsError::too_large(bound));
  const std::uint64_t stop = end.value_or(std::numeric_limits<std::uint64_t>::max());
  std::string piece;
  // Reads the piece at `pos` (none past `stop`); false at the end, or past
  // the bound (`past` set).
  bool past = false;
  auto read_piece = [&](std::uint64_t pos) -> base::FsResult<bool> {
    piece.clear();
    if (pos >= stop) return false;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, stop - pos));
    if (auto r = in.read_at(pos, n, piece); !r) return std::unexpected(r.error());
    if (piece.empty()) return false;
    if (pos + piece.size() > bound) {
      past = true;
      return false;
    }
    return true;
  };

  std::size_t lines = 1;
  for (std::uint64_t pos = 0;; pos += piece.size()) {
    auto more = read_piece(pos);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    lines += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
  }
  if (past) return std::unexpected(base::FsError::too_large(bound));
  begin(lines);

  std::string long_line;
  // A line that began in an earlier piece, read whole.
  auto read_whole = [&](std::uint64_t from, std::uint64_t to, bool complete) -> base::FsResult<void> {
    if (auto r = in.read_at(from, static_cast<std::size_t>(to - from), long_line); !r) {
      return std::unexpected(r.error());
    }
    line(long_line, static_cast<std::size_t>(from), complete);
    std::string().swap(long_line);
    return {};
  };
  std::uint64_t line_start = 0;
  std::uint64_t pos = 0;
  for (;; pos += piece.size()) {
    auto more = read_piece(pos);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    std::size_t at = line_start > pos ? static_cast<std::size_t>(line_start - pos) : 0;
    for (std::size_t nl = piece.find('\n', at); nl != std::string::npos; nl = piece.find('\n', nl + 1)) {
      const std::uint64_t line_end = pos + nl;
      if (line_start >= pos) {
        line(std::string_view(piece).substr(static_cast<std::size_t>(line_start - pos), nl - (line_start - pos)),
             static_cast<std::size_t>(line_start), true);
      } else if (auto r = read_whole(line_start, line_end, true); !r) {
        return r;
      }
      line_start = line_end + 1;
    }
  }
  if (past) return std::unexpected(base::FsError::too_large(bound));
  // The last line, without its line feed.
  if (line_start < pos) {
    if (auto r = read_whole(line_start, pos, false); !r) return r;
  }
  return {};
}

// The session file at `path` read by the readers' rules (see read_lines).
base::FsResult<ParsedSession> read_session_text(base::FileSystem& fs, const fs::path& path, const ReadOptions& options,
                                                std::optional<std::uint64_t> end = std::nullopt) {
  std::optional<SessionTextReader> reader;
  auto read = read_lines(
      fs, path, base::kMaxStoredFileBytes, end, [&](std::size_t lines) { reader.emplace(options, lines); },
      [&](std::string_view text, std::size_t offset, bool complete) { reader->line(text, offset, complete); });
  if (!read) return std::unexpected(read.error());
  return std::move(*reader).finish();
}

// True when the file's last line may be part of a batch whose commit line
// never came: it ends with the "batch" key that only framed lines carry, and
// without "commit". Looks at the last bytes only; the caller confirms by
// reading the file.
base::FsResult<bool> may_end_in_open_batch(base::RandomAccessFile& file, std::uint64_t size) {
  constexpr std::uint64_t kLook = 128;
  std::uint64_t start = size > kLook ? size - kLook : 0;
  std::string tail;
  if (auto r = file.read_at(start, static_cast<std::size_t>(size - start), tail); !r) return std::unexpected(r.error());
  std::string_view t = tail;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  if (t.empty() || t.back() != '}') return false;
  std::size_t nl = t.rfind('\n');
  std::string_view last = nl == std::string_view::npos ? t : t.substr(nl + 1);
  return last.find(",\"batch\":\"") != std::string_view::npos && !last.ends_with(",\"commit\":true}");
}

// Cuts off a batch that a crash left without its commit line, so that later
// appends never follow it (readers leave it out either way).
base::FsResult<void> cut_open_batch(base::FileSystem& fs, const fs::path& path, std::uint64_t& size) {
  if (size == 0) return {};
  {
    auto file = fs.open_read(path);
    if (!file) return std::unexpected(file.error());
    auto maybe = may_end_in_open_batch(**file, size);
    if (!maybe) return std::unexpected(maybe.error());
    if (!*maybe) return {};
  }
  // Only what is needed is kept: where the open batch begins, and the lines
  // that cannot be read.
  auto read = read_session_text(fs, path, ReadOptions{.messages = true, .keep_count = 0}, size);
  if (!read) return std::unexpected(read.error());
  const ParsedSession& parsed = *read;
  if (!parsed.uncommitted_tail_offset) return {};
  std::uint64_t keep = *parsed.uncommitted_tail_offset;
  // A line that cannot be read among the open batch's lines is never cut
  // off with it; the batch stays (readers leave it out either way).
  if (std::any_of(parsed.skipped.begin(), parsed.skipped.end(),
                  [&](const SkippedLine& line) { return line.offset >= keep; })) {
    return {};
  }
  base::log::warn("session", "cutting off a batch of records that was never completed",
                  {{"path", path.string()}, {"records", parsed.uncommitted_records}, {"bytes", size - keep}});
  if (auto r = fs.truncate(path, keep); !r) return std::unexpected(r.error());
  size = keep;
  return {};
}

// repair_tail, then cut_open_batch: the file ends where the last complete
// record or committed batch ends.
base::FsResult<std::string> repair_end(base::FileSystem& fs, const fs::path& path, std::uint64_t& size) {
  auto prefix = repair_tail(fs, path, size);
  if (!prefix) return prefix;
  std::uint64_t before = size;
  if (auto r = cut_open_batch(fs, path, size); !r) return std::unexpected(r.error());
  if (size != before) return std::string();
  return prefix;
}

// The refusal of a write whose file would pass the bound its readers read
// up to: what the store writes it must be able to read again, so the write
// is refused and the file left as it was.
SessionError past_bound(std::string_view action, const fs::path& path, std::uint64_t size, std::uint64_t bound) {
  return SessionError::io(
      base::FsError{EFBIG, fmt::format("the file would be {} bytes, past its bound of {} bytes", size, bound)}, action,
      path);
}

// The first whole lines of `path` within kMaxStoredFileBytes: the readable
// part of a session file that grew past the bound (written by another
// program, or by an older build that checked the bound before an append).
base::FsResult<std::string> read_readable_part(base::FileSystem& fs, const fs::path& path) {
  auto file = fs.open_read(path);
  if (!file) return std::unexpected(file.error());
  std::string text;
  const std::uint64_t whole = (*file)->size();
  const std::uint64_t size = std::min<std::uint64_t>(whole, base::kMaxStoredFileBytes);
  if (auto r = (*file)->read_at(0, static_cast<std::size_t>(size), text); !r) return std::unexpected(r.error());
  // A line the bound cuts is not part of it; a file within the bound is
  // read whole, its last line without its line feed included.
  if (whole > size) {
    const std::size_t end = text.rfind('\n');
    text.resize(end == std::string::npos ? 0 : end + 1);
  }
  return text;
}

// Logs what a reading of the session's file skipped.
ParsedSession logged(std::string_view session_id, const fs::path& path, ParsedSession parsed) {
  if (parsed.torn_tail_bytes) {
    base::log::warn("session", "skipping an incomplete last line of a session file",
                    {{"path", path.string()}, {"bytes", *parsed.torn_tail_bytes}});
  }
  for (const auto& skipped : parsed.skipped) {
    base::log::warn("session",
                    skipped.record ? "skipping a record whose message cannot be read; it is kept in the file"
                                   : "skipping a line of a session file that is not a record; it is kept in the file",
                    {{"session", std::string(session_id)},
                     {"path", path.string()},
                     {"line", skipped.line},
                     {"error", skipped.message}});
  }
  if (parsed.uncommitted_records > 0) {
    base::log::warn("session", "leaving out the records of a batch that was never completed",
                    {{"path", path.string()}, {"records", parsed.uncommitted_records}});
  }
  return parsed;
}

// The rest of an interrupted rewrite of `file` is a full copy of the
// conversation: collected while the session's lock is held.
void collect_temporaries(base::FileSystem& fs, const fs::path& file) {
  if (std::size_t n = base::remove_stale_temporaries(fs, file); n > 0) {
    base::log::info("session", "removed temporary files of interrupted rewrites",
                    {{"path", file.string()}, {"files", n}});
  }
}

}  // namespace

SessionStore::SessionStore(std::optional<fs::path> sessions_dir, std::optional<fs::path> images_dir,
                           StoreOptions options)
    : sessions_dir_(sessions_dir ? std::move(*sessions_dir) : base::user_dir_path(options.machine.env) / "sessions"),
      images_(std::move(images_dir), options),
      options_(options) {}

SessionStore SessionStore::open(std::optional<fs::path> sessions_dir, std::optional<fs::path> images_dir,
                                StoreOptions options) {
  SessionStore store(std::move(sessions_dir), std::move(images_dir), options);
  store.delete_controller().request_reconciliation();
  return store;
}

fs::path SessionStore::file_path(std::string_view id) const { return SessionPaths{sessions_dir_, {}}.of(id).messages; }
fs::path SessionStore::meta_path(std::string_view id) const { return SessionPaths{sessions_dir_, {}}.of(id).meta; }
fs::path SessionStore::compaction_path(std::string_view id) const {
  return SessionPaths{sessions_dir_, {}}.of(id).compaction;
}

SessionResult<void> SessionStore::ensure_dir() const {
  if (auto r = options_.machine.fs.create_dirs(sessions_dir_); !r)
    return std::unexpected(SessionError::io(r.error(), "create", sessions_dir_));
  return {};
}

void SessionStore::invalidate_cache() const { options_.registry->cache().invalidate(sessions_dir_.string()); }

SessionDeleteController SessionStore::delete_controller() const {
  return SessionDeleteController(sessions_dir_, images_.root(), options_);
}

// ---- Appending ----

SessionResult<void> SessionStore::recheck_gate_locked(std::string_view session_id) const {
  // Only reads the tombstones: a reconciliation pass here would take this
  // session's lock again to clean up.
  return ensure_session_not_deleted(session_id);
}

SessionResult<void> SessionStore::append_bytes(std::string_view session_id, const std::string& bytes, bool existed,
                                               const base::CancellationToken* cancel) const {
  fs::path path = file_path(session_id);
  // The token ends only the wait for a lock that is held: a free one is
  // taken whatever it says (see the header).
  // The file is not created by the lock: a deletion may have removed it
  // while this append waited, which the gate, asked again under the lock,
  // tells.
  auto held = lock_session(session_id, /*create=*/false, cancel);
  if (!held) return std::unexpected(held.error());
  if (auto gate = recheck_gate_locked(session_id); !gate) return std::unexpected(gate.error());
  if (existed) {
    // A session that had a file when this append began and has none now was
    // deleted (its tombstone may even be collected already): never make it
    // again.
    auto st = options_.machine.fs.stat(path);
    if (!st) {
      if (st.error().not_found()) return std::unexpected(SessionError::pending_deletion(session_id));
      return std::unexpected(SessionError::io(st.error(), "read the status of", path));
    }
  }
  std::uint64_t size = 0;
  auto prefix = repair_end(options_.machine.fs, path, size);
  if (!prefix) return std::unexpected(SessionError::io(prefix.error(), "read the end of", path));
  // Judged by the file the append leaves, not the one it finds: a session
  // just under the bound never takes the append that would make it
  // unreadable.
  if (const std::uint64_t after = size + prefix->size() + bytes.size(); after > base::kMaxStoredFileBytes) {
    return std::unexpected(past_bound("append to", path, after, base::kMaxStoredFileBytes));
  }
  // The rare line feed a last line lacked goes first; the records are
  // written as they are, never copied behind it otherwise.
  auto appended = prefix->empty() ? options_.machine.fs.append(path, bytes, /*sync=*/true, kFileMode)
                                  : options_.machine.fs.append(path, *prefix + bytes, /*sync=*/true, kFileMode);
  if (!appended) {
    // Leave no partial line behind: the file goes back to where it was.
    if (auto cut = options_.machine.fs.truncate(path, size); !cut) {
      base::log::warn("session", "could not cut a failed append back",
                      {{"path", path.string()}, {"error", cut.error().message}});
    }
    return std::unexpected(SessionError::io(appended.error(), "append to", path));
  }
  note_session_written(options_.registry->cache(), sessions_dir_, path);
  return {};
}

SessionResult<std::string> SessionStore::append(std::string_view session_id, const Message& message,
                                                const base::CancellationToken* cancel) const {
  auto ids = append_all(session_id, std::span<const Message>(&message, 1), cancel);
  if (!ids) return std::unexpected(ids.error());
  return std::move(ids->front());
}

SessionResult<std::vector<std::string>> SessionStore::append_all(std::string_view session_id,
                                                                 std::span<const Message> messages,
                                                                 const base::CancellationToken* cancel,
                                                                 bool existing_only) const {
  // Whether this is a new session is decided before the gate: a file that
  // vanishes after this point was deleted.
  bool existed = existing_only || options_.machine.fs.stat(file_path(session_id)).has_value();
  if (auto gate = ensure_session_not_deleted(session_id); !gate) return std::unexpected(gate.error());
  if (auto dir = ensure_dir(); !dir) return std::unexpected(dir.error());
  // Several records are framed as one batch, so that a crash in the middle
  // of the write leaves none of them readable (a tool call without its
  // result would be refused by every provider on later turns).
  std::optional<RecordFrame> frame;
  if (messages.size() > 1) frame = RecordFrame{new_record_id(), false};
  std::vector<std::string> ids;
  std::vector<std::string> times;
  ids.reserve(messages.size());
  times.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    ids.push_back(new_record_id());
    times.push_back(now_iso(options_.machine.clock));
  }
  // The lines are written into room made once, each record's message made
  // a tree twice, to count its line and to write it: a turn's reply may be
  // tens of megabytes, and only one tree is held beside the text at a time
  // (a line that doubled, or lines joined after, would hold it three times).
  auto record_at = [&](std::size_t i) {
    if (frame) frame->commit = i + 1 == messages.size();
    return StoredSessionRecord{ids[i], times[i], message_to_storage_value(messages[i])};
  };
  std::size_t total = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    total += static_cast<std::size_t>(record_line_size(record_at(i), frame ? &*frame : nullptr)) + 1;
  }
  std::string buffer;
  buffer.reserve(total);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    append_record_line(buffer, record_at(i), frame ? &*frame : nullptr);
    buffer += '\n';
  }
  if (auto r = append_bytes(session_id, buffer, existed, cancel); !r) return std::unexpected(r.error());
  return ids;
}

// ---- Reading ----

SessionResult<ParsedSession> SessionStore::read_session_file(std::string_view session_id,
                                                             const ReadOptions& options) const {
  fs::path path = file_path(session_id);
  auto parsed = read_session_text(options_.machine.fs, path, options);
  if (!parsed) {
    if (parsed.error().not_found()) return ParsedSession{};
    return std::unexpected(SessionError::io(parsed.error(), "read", path));
  }
  return logged(session_id, path, std::move(*parsed));
}

SessionResult<ParsedSession> SessionStore::read_readable_records(std::string_view session_id) const {
  fs::path path = file_path(session_id);
  auto text = read_readable_part(options_.machine.fs, path);
  if (!text) {
    if (text.error().not_found()) return ParsedSession{};
    return std::unexpected(SessionError::io(text.error(), "read", path));
  }
  return logged(session_id, path, parse_session_text(*text, ReadOptions{.messages = true}));
}

SessionResult<std::vector<StoredSessionRecord>> SessionStore::read_records(std::string_view session_id) const {
  auto parsed = read_session_file(session_id);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(parsed->records);
}

SessionResult<std::vector<StoredSessionRecord>> SessionStore::load_stored_records(std::string_view session_id) const {
  if (auto gate = ensure_session_not_deleted(session_id); !gate) return std::unexpected(gate.error());
  return read_records(session_id);
}

void SessionStore::hydrate_image_block(Json& block) const {
  if (!is_stored_image_block(block)) return;
  Json& source = block["source"];
  auto bytes = images_.read_managed(source["ref"].get_ref<const std::string&>());
  if (!bytes) {
    // A lost image costs its picture, never the conversation.
    base::log::warn("session", "an image of a stored message cannot be read; a placeholder takes its place",
                    {{"error", bytes.error().message}});
    block = Json{{"text", std::string(kMissingImageText)}, {"type", "text"}};
    return;
  }
  source["type"] = "base64";
  source["data"] = base::base64_encode(*bytes);
}

SessionResult<SessionRecordPage> SessionStore::load_ui_page(std::string_view session_id, std::size_t offset,
                                                            std::optional<std::size_t> limit) const {
  if (auto gate = ensure_session_not_deleted(session_id); !gate) return std::unexpected(gate.error());
  // One pass over the file; only the page's records are kept, and only
  // they have their images restored.
  auto parsed = read_session_file(session_id, ReadOptions{.messages = true,
                                                          .decoded = true,
                                                          .keep_from = offset,
                                                          .keep_count = limit.value_or(static_cast<std::size_t>(-1))});
  if (!parsed) return std::unexpected(parsed.error());
  SessionRecordPage page;
  page.total = parsed->total;
  page.records.reserve(parsed->records.size());
  std::vector<std::string> pointers;
  for (std::size_t i = 0; i < parsed->records.size(); ++i) {
    auto& rec = parsed->records[i];
    ai::types::Message& message = parsed->messages[i];
    // The stored message is kept where it holds images to restore.
    if (!rec.message.is_null()) {
      pointers.clear();
      collect_content_image_pointers(rec.message, pointers);
      for (const auto& pointer : pointers) hydrate_image_block(rec.message[Json::json_pointer(pointer)]);
      // The file read with its images as it reads without them
      // (read_stored_message); a placeholder reads as well.
      if (auto read = ai::types::message_from_json(rec.message)) message = std::move(*read);
    }
    page.records.push_back(SessionRecord{std::move(rec.record_id), std::move(rec.ts), std::move(message)});
  }
  return page;
}

SessionResult<std::vector<SessionRecord>> SessionStore::load_ui_records(std::string_view session_id,
                                                                        std::size_t skip) const {
  auto page = load_ui_page(session_id, skip, std::nullopt);
  if (!page) return std::unexpected(page.error());
  return std::move(page->records);
}

SessionResult<std::vector<Message>> SessionStore::load(std::string_view session_id, std::size_t skip) const {
  auto records = load_ui_records(session_id, skip);
  if (!records) return std::unexpected(records.error());
  std::vector<Message> out;
  out.reserve(records->size());
  for (auto& rec : *records) out.push_back(std::move(rec.message));
  return out;
}

bool SessionStore::exists(std::string_view session_id) const {
  if (!ensure_session_not_deleted(session_id)) return false;
  return options_.machine.fs.stat(file_path(session_id)).has_value();
}

// ---- Rewriting ----

SessionResult<SessionWriteLock> SessionStore::lock_session(std::string_view session_id, bool create,
                                                           const base::CancellationToken* cancel) const {
  auto held = SessionWriteLock::acquire(options_, file_path(session_id), create, cancel);
  if (!held && base::is_cancelled_wait(held.error())) return std::unexpected(SessionError::cancelled());
  if (!held) return std::unexpected(SessionError::io(held.error(), "lock", file_path(session_id)));
  return std::move(*held);
}

SessionResult<void> SessionStore::rewrite_locked(std::string_view session_id,
                                                 const std::vector<StoredSessionRecord>& records,
                                                 const std::vector<SkippedLine>& kept, const SessionWriteLock&) const {
  if (auto dir = ensure_dir(); !dir) return std::unexpected(dir.error());
  collect_temporaries(options_.machine.fs, file_path(session_id));
  // Judged as it is written: a text past the bound is neither built whole
  // nor written.
  std::string text;
  if (const std::uint64_t size = write_session_file_text(text, records, kept, base::kMaxStoredFileBytes);
      size > base::kMaxStoredFileBytes) {
    return std::unexpected(past_bound("write", file_path(session_id), size, base::kMaxStoredFileBytes));
  }
  if (auto r = options_.machine.fs.atomic_write(file_path(session_id), text, {.mode = kFileMode}); !r) {
    return std::unexpected(SessionError::io(r.error(), "write", file_path(session_id)));
  }
  note_session_written(options_.registry->cache(), sessions_dir_, file_path(session_id));
  return {};
}

SessionResult<void> SessionStore::rewrite(std::string_view session_id,
                                          const std::vector<StoredSessionRecord>& records) const {
  if (auto dir = ensure_dir(); !dir) return std::unexpected(dir.error());
  auto held = lock_session(session_id, /*create=*/false);
  if (!held) return std::unexpected(held.error());
  // The lines of the file being replaced that could not be read stay.
  auto current = read_session_file(session_id);
  if (!current) return std::unexpected(current.error());
  return rewrite_locked(session_id, records, current->skipped, *held);
}

SessionResult<void> SessionStore::cut_back_records(std::string_view session_id, std::uint64_t index,
                                                   const std::optional<Message>& replacement,
                                                   const base::CancellationToken* cancel) const {
  if (auto gate = ensure_session_not_deleted(session_id); !gate) return std::unexpected(gate.error());
  if (is_cancelled(cancel)) return std::unexpected(SessionError::cancelled());
  auto held = lock_session(session_id, /*create=*/false, cancel);
  if (!held) return std::unexpected(held.error());
  if (auto gate = recheck_gate_locked(session_id); !gate) return std::unexpected(gate.error());
  auto parsed = read_session_file(session_id);
  if (!parsed) return std::unexpected(parsed.error());
  auto& records = parsed->records;
  if (index >= records.size()) return std::unexpected(SessionError::index_out_of_bounds(index, records.size()));
  std::optional<std::string> kept_id = records[index].record_id;
  records.resize(static_cast<std::size_t>(index));
  if (replacement) {
    records.push_back(StoredSessionRecord{kept_id ? kept_id : std::optional<std::string>(new_record_id()),
                                          now_iso(options_.machine.clock), message_to_storage_value(*replacement)});
  }
  fill_missing_record_ids(records);
  if (is_cancelled(cancel)) return std::unexpected(SessionError::cancelled());
  return rewrite_locked(session_id, records, parsed->skipped, *held);
}

SessionResult<void> SessionStore::edit_message(std::string_view session_id, std::uint64_t index, const Message& message,
                                               const base::CancellationToken* cancel) const {
  return cut_back_records(session_id, index, message, cancel);
}

SessionResult<void> SessionStore::delete_message(std::string_view session_id, std::uint64_t index,
                                                 const base::CancellationToken* cancel) const {
  return cut_back_records(session_id, index, std::nullopt, cancel);
}

// ---- Compaction side file ----

SessionResult<std::optional<CompactionData>> SessionStore::load_compaction(std::string_view session_id) const {
  if (auto gate = ensure_session_not_deleted(session_id); !gate) return std::unexpected(gate.error());
  auto text = options_.machine.fs.read_file(compaction_path(session_id), kMaxCompactionFileBytes);
  if (!text) {
    if (text.error().not_found()) return std::optional<CompactionData>();
    return std::unexpected(SessionError::io(text.error(), "read", compaction_path(session_id)));
  }
  if (!base::is_valid_utf8(*text)) return std::unexpected(SessionError::io_text("stream did not contain valid UTF-8"));
  auto data = parse_compaction(*text);
  if (!data) return std::unexpected(SessionError::deserialize(data.error()));
  if (base::trim(data->summary).empty()) return std::optional<CompactionData>();
  return std::optional<CompactionData>(std::move(*data));
}

SessionResult<void> SessionStore::save_compaction(std::string_view session_id, const CompactionData& data,
                                                  const base::CancellationToken* cancel) const {
  if (auto gate = ensure_session_not_deleted(session_id); !gate) return std::unexpected(gate.error());
  if (auto dir = ensure_dir(); !dir) return std::unexpected(dir.error());
  CompactionData saved{data.summary, data.covered_message_count, now_iso(options_.machine.clock)};
  std::string text = compaction_file_text(saved);
  if (text.size() > kMaxCompactionFileBytes) {
    return std::unexpected(past_bound("write", compaction_path(session_id), text.size(), kMaxCompactionFileBytes));
  }
  // Under the session's lock, which the deletion's clean-up takes too: a
  // summary never lands beside a session that was removed meanwhile.
  auto held = lock_session(session_id, /*create=*/false, cancel);
  if (!held) return std::unexpected(held.error());
  if (auto gate = recheck_gate_locked(session_id); !gate) return std::unexpected(gate.error());
  collect_temporaries(options_.machine.fs, compaction_path(session_id));
  if (auto r = options_.machine.fs.atomic_write(compaction_path(session_id), text, {.mode = kFileMode}); !r) {
    return std::unexpected(SessionError::io(r.error(), "write", compaction_path(session_id)));
  }
  return {};
}

// ---- Deletion ----

SessionResult<SessionDeleteStatus> SessionStore::delete_intent(const SessionDeleteIntentInput& input,
                                                               const base::CancellationToken* cancel) const {
  auto status = delete_controller().commit_intent(input, cancel);
  if (!status) return std::unexpected(SessionError::deleting(status.error()));
  return std::move(*status);
}

SessionResult<std::vector<SessionDeleteStatus>> SessionStore::list_delete_states(
    const std::optional<std::vector<std::string>>& session_ids) const {
  // Read from the tombstones as they are, without their lock: a read never
  // waits for a deletion's clean-up (which may wait for a session file
  // another process holds). Moving a tombstone on is the background's, whose
  // pass opening the store asked for.
  auto states = delete_controller().list_states(session_ids);
  if (!states) return std::unexpected(SessionError::deleting(states.error()));
  return std::move(*states);
}

SessionResult<std::vector<SessionDeleteStatus>> SessionStore::pending_deletions(
    const std::optional<std::vector<std::string>>& session_ids) const {
  // As list_delete_states reads them; what failed is told as the checking
  // operation's own (see SessionError::checking_deletions).
  auto states = delete_controller().list_states(session_ids);
  if (!states) return std::unexpected(SessionError::checking_deletions(states.error()));
  return std::move(*states);
}

SessionResult<std::set<std::string>> SessionStore::hidden_session_ids() const {
  auto states = pending_deletions(std::nullopt);
  if (!states) return std::unexpected(states.error());
  std::set<std::string> out;
  for (const auto& s : *states) out.insert(s.session_ids.begin(), s.session_ids.end());
  return out;
}

SessionResult<void> SessionStore::ensure_session_not_deleted(std::string_view session_id) const {
  auto states = pending_deletions(std::vector<std::string>{std::string(session_id)});
  if (!states) return std::unexpected(states.error());
  for (const auto& s : *states) {
    if (std::find(s.session_ids.begin(), s.session_ids.end(), session_id) != s.session_ids.end()) {
      return std::unexpected(SessionError::pending_deletion(session_id));
    }
  }
  return {};
}

}  // namespace vantorel::session
