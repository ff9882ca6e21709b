#include "session/store.h"

#include <algorithm>

#include "base/base64.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "session/cache.h"
#include "session/records.h"

namespace vantorel::session {

namespace fs = std::filesystem;
using ai::types::Message;

namespace {

constexpr unsigned kFileMode = 0644;
constexpr std::size_t kTailChunk = 64 * 1024;

bool is_cancelled(const base::CancellationToken* cancel) { return cancel != nullptr && cancel->is_cancelled(); }

// Makes a session file end at a line boundary before an append. A last line
// without "\n" that reads as a record only lacks its "\n" (the returned
// prefix); anything else there is what a write cut short left, and is cut
// off. `size` receives the file's length the append starts from.
base::FsResult<std::string> repair_tail(base::FileSystem& fs, const fs::path& path, std::uint64_t& size) {
  size = 0;
  auto file = fs.open_read(path);
  if (!file) {
    if (file.error().not_found()) return std::string();
    return std::unexpected(file.error());
  }
  size = (*file)->size();
  if (size == 0) return std::string();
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
  std::string_view line = tail;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (base::is_valid_utf8(line)) {
    auto rec = parse_record_line(line);
    if (rec && *rec) return std::string("\n");
  }
  std::uint64_t keep = last_newline ? *last_newline + 1 : 0;
  base::log::warn("session", "cutting off an incomplete last line of a session file",
                  {{"path", path.string()}, {"bytes", tail.size()}});
  if (auto r = fs.truncate(path, keep); !r) return std::unexpected(r.error());
  size = keep;
  return std::string();
}

SessionResult<std::vector<StoredSessionRecord>> parse_file_text(const fs::path& path, std::string_view text) {
  auto parsed = parse_session_text(text);
  if (!parsed) {
    if (parsed.error().kind == ParseFailure::kNotUtf8) return std::unexpected(SessionError::io_text(parsed.error().message));
    return std::unexpected(SessionError::deserialize(parsed.error().message));
  }
  if (parsed->torn_tail_bytes) {
    base::log::warn("session", "skipping an incomplete last line of a session file",
                    {{"path", path.string()}, {"bytes", *parsed->torn_tail_bytes}});
  }
  return std::move(parsed->records);
}

}  // namespace

SessionStore::SessionStore(std::optional<fs::path> sessions_dir, std::optional<fs::path> images_dir, Env env)
    : sessions_dir_(sessions_dir ? std::move(*sessions_dir) : base::user_dir_path() / "sessions"),
      images_(std::move(images_dir), env),
      env_(env) {}

SessionStore SessionStore::open(std::optional<fs::path> sessions_dir, std::optional<fs::path> images_dir, Env env) {
  SessionStore store(std::move(sessions_dir), std::move(images_dir), env);
  store.delete_controller().request_reconciliation();
  return store;
}

fs::path SessionStore::file_path(std::string_view id) const { return sessions_dir_ / (sanitize_session_id(id) + ".jsonl"); }
fs::path SessionStore::meta_path(std::string_view id) const {
  return sessions_dir_ / (sanitize_session_id(id) + ".meta.json");
}
fs::path SessionStore::compaction_path(std::string_view id) const {
  return sessions_dir_ / (sanitize_session_id(id) + ".compaction.json");
}

SessionResult<void> SessionStore::ensure_dir() const {
  if (auto r = env_.fs->create_dirs(sessions_dir_); !r) return std::unexpected(SessionError::io(r.error()));
  return {};
}

void SessionStore::invalidate_cache() const { global_cache().invalidate(sessions_dir_.string()); }

SessionDeleteController SessionStore::delete_controller() const {
  return SessionDeleteController(sessions_dir_, images_.root(), env_);
}

// ---- Appending ----

SessionResult<void> SessionStore::append_bytes(std::string_view session_id, const std::string& bytes,
                                               const base::CancellationToken* cancel) const {
  fs::path path = file_path(session_id);
  if (is_cancelled(cancel)) return std::unexpected(SessionError::cancelled());
  auto held = SessionWriteLock::acquire(*env_.fs, path, /*create=*/true);
  if (!held) return std::unexpected(SessionError::io(held.error()));
  std::uint64_t size = 0;
  auto prefix = repair_tail(*env_.fs, path, size);
  if (!prefix) return std::unexpected(SessionError::io(prefix.error()));
  auto appended = env_.fs->append(path, *prefix + bytes, /*sync=*/true, kFileMode);
  if (!appended) {
    // Leave no partial line behind: the file goes back to where it was.
    if (auto cut = env_.fs->truncate(path, size); !cut) {
      base::log::warn("session", "could not cut a failed append back", {{"path", path.string()}, {"error", cut.error().message}});
    }
    return std::unexpected(SessionError::io(appended.error()));
  }
  invalidate_cache();
  return {};
}

SessionResult<std::string> SessionStore::append(std::string_view session_id, const Message& message,
                                                const base::CancellationToken* cancel) const {
  auto ids = append_all(session_id, std::vector<Message>{message}, cancel);
  if (!ids) return std::unexpected(ids.error());
  return std::move(ids->front());
}

SessionResult<std::vector<std::string>> SessionStore::append_all(std::string_view session_id,
                                                                 const std::vector<Message>& messages,
                                                                 const base::CancellationToken* cancel) const {
  if (auto gate = ensure_session_not_deleted(session_id); !gate) return std::unexpected(gate.error());
  if (auto dir = ensure_dir(); !dir) return std::unexpected(dir.error());
  std::string buffer;
  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (const auto& message : messages) {
    StoredSessionRecord rec{new_record_id(), now_iso(*env_.clock), message_to_storage_value(message)};
    buffer += record_line(rec);
    buffer += '\n';
    ids.push_back(std::move(*rec.record_id));
  }
  if (auto r = append_bytes(session_id, buffer, cancel); !r) return std::unexpected(r.error());
  return ids;
}

// ---- Reading ----

SessionResult<std::vector<StoredSessionRecord>> SessionStore::read_records(std::string_view session_id) const {
  fs::path path = file_path(session_id);
  auto text = env_.fs->read_file(path);
  if (!text) {
    if (text.error().not_found()) return std::vector<StoredSessionRecord>();
    return std::unexpected(SessionError::io(text.error()));
  }
  return parse_file_text(path, *text);
}

SessionResult<std::vector<StoredSessionRecord>> SessionStore::load_stored_records(std::string_view session_id) const {
  if (auto gate = ensure_session_not_deleted(session_id); !gate) return std::unexpected(gate.error());
  return read_records(session_id);
}

SessionResult<void> SessionStore::hydrate_image_block(Json& block) const {
  if (!block.is_object()) return {};
  auto type = block.find("type");
  auto source = block.find("source");
  if (type == block.end() || *type != "image" || source == block.end() || !source->is_object()) return {};
  auto source_type = source->find("type");
  auto ref = source->find("ref");
  if (source_type == source->end() || *source_type != "file_ref" || ref == source->end() || !ref->is_string()) {
    return {};
  }
  auto path = images_.resolve_ref(ref->get_ref<const std::string&>());
  if (!path) return std::unexpected(SessionError::image_store(path.error()));
  auto bytes = env_.fs->read_file(*path);
  if (!bytes) return std::unexpected(SessionError::io(bytes.error()));
  (*source)["type"] = "base64";
  (*source)["data"] = base::base64_encode(*bytes);
  return {};
}

SessionResult<std::vector<SessionRecord>> SessionStore::load_ui_records(std::string_view session_id,
                                                                        std::size_t skip) const {
  auto records = load_stored_records(session_id);
  if (!records) return std::unexpected(records.error());
  std::vector<SessionRecord> out;
  if (skip >= records->size()) return out;
  out.reserve(records->size() - skip);
  for (std::size_t i = skip; i < records->size(); ++i) {
    auto& rec = (*records)[i];
    std::vector<std::string> pointers;
    collect_image_block_pointers(rec.message, "", pointers);
    for (const auto& pointer : pointers) {
      Json::json_pointer ptr(pointer);
      if (!rec.message.contains(ptr)) continue;
      if (auto r = hydrate_image_block(rec.message[ptr]); !r) return std::unexpected(r.error());
    }
    auto message = ai::types::message_from_json(rec.message);
    if (!message) return std::unexpected(SessionError::deserialize(message.error()));
    out.push_back(SessionRecord{std::move(rec.record_id), std::move(rec.ts), std::move(*message)});
  }
  return out;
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
  return env_.fs->stat(file_path(session_id)).has_value();
}

// ---- Rewriting ----

SessionResult<SessionWriteLock> SessionStore::lock_session(std::string_view session_id, bool create) const {
  auto held = SessionWriteLock::acquire(*env_.fs, file_path(session_id), create);
  if (!held) return std::unexpected(SessionError::io(held.error()));
  return std::move(*held);
}

SessionResult<void> SessionStore::rewrite_locked(std::string_view session_id,
                                                 const std::vector<StoredSessionRecord>& records,
                                                 const SessionWriteLock&) const {
  if (auto dir = ensure_dir(); !dir) return std::unexpected(dir.error());
  std::string text;
  for (const auto& rec : records) {
    text += record_line(rec);
    text += '\n';
  }
  if (auto r = env_.fs->atomic_write(file_path(session_id), text, {.mode = kFileMode}); !r) {
    return std::unexpected(SessionError::io(r.error()));
  }
  invalidate_cache();
  return {};
}

SessionResult<void> SessionStore::rewrite(std::string_view session_id,
                                          const std::vector<StoredSessionRecord>& records) const {
  if (auto dir = ensure_dir(); !dir) return std::unexpected(dir.error());
  auto held = lock_session(session_id, /*create=*/false);
  if (!held) return std::unexpected(held.error());
  return rewrite_locked(session_id, records, *held);
}

SessionResult<void> SessionStore::cut_back_records(std::string_view session_id, std::uint64_t index,
                                                   const std::optional<Message>& replacement,
                                                   const base::CancellationToken* cancel) const {
  invalidate_cache();
  if (auto gate = ensure_session_not_deleted(session_id); !gate) return std::unexpected(gate.error());
  if (is_cancelled(cancel)) return std::unexpected(SessionError::cancelled());
  auto held = lock_session(session_id, /*create=*/false);
  if (!held) return std::unexpected(held.error());
  auto records = read_records(session_id);
  if (!records) return std::unexpected(records.error());
  if (index >= records->size()) return std::unexpected(SessionError::index_out_of_bounds(index, records->size()));
  std::optional<std::string> kept_id = (*records)[index].record_id;
  records->resize(static_cast<std::size_t>(index));
  if (replacement) {
    records->push_back(StoredSessionRecord{kept_id ? kept_id : std::optional<std::string>(new_record_id()),
                                           now_iso(*env_.clock), message_to_storage_value(*replacement)});
  }
  fill_missing_record_ids(*records);
  if (is_cancelled(cancel)) return std::unexpected(SessionError::cancelled());
  return rewrite_locked(session_id, *records, *held);
}

SessionResult<void> SessionStore::edit_message(std::string_view session_id, std::uint64_t index,
                                               const Message& message, const base::CancellationToken* cancel) const {
  return cut_back_records(session_id, index, message, cancel);
}

SessionResult<void> SessionStore::delete_message(std::string_view session_id, std::uint64_t index,
                                                 const base::CancellationToken* cancel) const {
  return cut_back_records(session_id, index, std::nullopt, cancel);
}

// ---- Compaction side file ----

SessionResult<std::optional<CompactionData>> SessionStore::load_compaction(std::string_view session_id) const {
  if (auto gate = ensure_session_not_deleted(session_id); !gate) return std::unexpected(gate.error());
  auto text = env_.fs->read_file(compaction_path(session_id));
  if (!text) {
    if (text.error().not_found()) return std::optional<CompactionData>();
    return std::unexpected(SessionError::io(text.error()));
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
  CompactionData saved{data.summary, data.covered_message_count, now_iso(*env_.clock)};
  std::string text = compaction_file_text(saved);
  if (is_cancelled(cancel)) return std::unexpected(SessionError::cancelled());
  if (auto r = env_.fs->atomic_write(compaction_path(session_id), text, {.mode = kFileMode}); !r) {
    return std::unexpected(SessionError::io(r.error()));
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
  auto controller = delete_controller();
  if (auto r = controller.reconcile_all(); !r) return std::unexpected(SessionError::deleting(r.error()));
  auto states = controller.list_states(session_ids);
  if (!states) return std::unexpected(SessionError::deleting(states.error()));
  return std::move(*states);
}

SessionResult<std::set<std::string>> SessionStore::hidden_session_ids() const {
  auto states = list_delete_states(std::nullopt);
  if (!states) return std::unexpected(states.error());
  std::set<std::string> out;
  for (const auto& s : *states) out.insert(s.session_ids.begin(), s.session_ids.end());
  return out;
}

SessionResult<void> SessionStore::ensure_session_not_deleted(std::string_view session_id) const {
  auto states = list_delete_states(std::vector<std::string>{std::string(session_id)});
  if (!states) return std::unexpected(states.error());
  for (const auto& s : *states) {
    if (std::find(s.session_ids.begin(), s.session_ids.end(), session_id) != s.session_ids.end()) {
      return std::unexpected(SessionError::pending_deletion(session_id));
    }
  }
  return {};
}

}  // namespace vantorel::session
