#include "session/prompt_history.h"

#include <algorithm>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "session/cache.h"
#include "session/layout.h"
#include "session/records.h"
#include "session/store.h"

namespace vantorel::session {

namespace fs = std::filesystem;
namespace record = base::record;

namespace {

constexpr std::size_t kForwardBuffer = 8192;
constexpr std::chrono::seconds kOrderMaxAge{5};

const record::Enum<PromptHistoryDirection>& direction_enum() {
  static const record::Enum<PromptHistoryDirection> kEnum(
      {{"older", PromptHistoryDirection::kOlder}, {"newer", PromptHistoryDirection::kNewer}});
  return kEnum;
}

}  // namespace

void to_json(nlohmann::json& out, const PromptHistoryCursor& cursor) {
  out = nlohmann::json{{"offset", cursor.offset}, {"session_id", cursor.session_id}};
}

void to_json(nlohmann::json& out, const PromptHistoryEntry& entry) {
  out = nlohmann::json{{"cursor", entry.cursor}, {"value", entry.value}};
}

record::Result<PromptHistoryDirection> read_value(const record::Input& in, record::As<PromptHistoryDirection>) {
  return direction_enum().read(in);
}

record::Result<PromptHistoryCursor> read_value(const record::Input& in, record::As<PromptHistoryCursor>) {
  static const auto kFields = record::Fields<PromptHistoryCursor>("PromptHistoryCursor")
                                  .required("session_id", &PromptHistoryCursor::session_id)
                                  .required("offset", &PromptHistoryCursor::offset);
  return kFields.read(in);
}

SessionResult<std::optional<std::string>> parse_prompt_history_value(std::string_view line,
                                                                     const PromptHistorySupplements& supplements) {
  auto parsed = parse_record_line(line);
  if (!parsed) return std::unexpected(SessionError::deserialize(parsed.error()));
  if (!*parsed) return std::optional<std::string>();
  const StoredSessionRecord& rec = **parsed;
  const Json& message = rec.message;
  if (!message.is_object()) return std::optional<std::string>();
  auto role = message.find("role");
  if (role == message.end() || *role != "user") return std::optional<std::string>();
  if (rec.record_id) {
    auto it = supplements.find(std::string(base::trim(*rec.record_id)));
    if (it != supplements.end()) {
      std::string_view text = base::trim(it->second);
      if (!text.empty()) return std::optional<std::string>(std::string(text));
    }
  }
  auto content = message.find("content");
  if (content == message.end()) return std::optional<std::string>();
  if (content->is_string()) {
    std::string_view text = base::trim(content->get_ref<const std::string&>());
    if (text.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(text));
  }
  if (!content->is_array()) return std::optional<std::string>();
  std::string joined;
  bool any = false;
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    auto text = block.find("text");
    if (type == block.end() || *type != "text" || text == block.end() || !text->is_string()) continue;
    std::string_view trimmed = base::trim(text->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    if (any) joined += '\n';
    joined += trimmed;
    any = true;
  }
  if (!any) return std::optional<std::string>();
  return std::optional<std::string>(std::move(joined));
}

ReverseLineReader::ReverseLineReader(base::RandomAccessFile& file, std::optional<std::uint64_t> end)
    : file_(file),
      position_(std::min(end.value_or(file.size()), file.size())),
      at_file_end_(position_ == file.size()) {}

base::FsResult<std::optional<ReverseLineReader::Line>> ReverseLineReader::next_line() {
  for (;;) {
    std::size_t nl = buffer_.rfind('\n');
    Line line;
    if (nl != std::string::npos) {
      line.text = buffer_.substr(nl + 1);
      line.offset = position_ + nl + 1;
      buffer_.resize(nl);
    } else if (position_ == 0) {
      if (buffer_.empty()) return std::optional<Line>();
      line.text = std::move(buffer_);
      line.offset = 0;
      buffer_.clear();
    } else {
      std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(position_, kChunk));
      std::string chunk;
      if (auto r = file_.read_at(position_ - size, size, chunk); !r) return std::unexpected(r.error());
      if (chunk.size() != size) return std::unexpected(base::FsError{0, "failed to fill whole buffer"});
      position_ -= size;
      buffer_.insert(0, chunk);
      continue;
    }
    line.unterminated = first_ && at_file_end_ && !line.text.empty();
    first_ = false;
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    line.text = base::lossy_utf8(line.text);
    return std::optional<Line>(std::move(line));
  }
}

PromptHistorySupplements SessionStore::read_prompt_history_meta(std::string_view session_id) const {
  PromptHistorySupplements out;
  auto text = env_.machine.fs.read_file(meta_path(session_id));
  if (!text || !base::is_valid_utf8(*text)) return out;
  auto json = base::parse_strict(*text);
  if (!json || !json->is_object()) return out;
  auto messages = json->find("messages");
  if (messages == json->end() || messages->is_null()) return out;
  if (!messages->is_object()) return {};
  for (const auto& [id, supplement] : messages->items()) {
    if (!supplement.is_object()) return {};  // not the expected shape: no supplements at all
    auto display = supplement.find("displayText");
    if (display == supplement.end() || display->is_null()) continue;
    if (!display->is_string()) return {};
    out.emplace(id, display->get<std::string>());
  }
  return out;
}

SessionResult<std::vector<PromptOrderEntry>> SessionStore::list_prompt_history_sessions() const {
  auto hidden = hidden_session_ids();
  if (!hidden) return std::unexpected(hidden.error());
  auto drop_hidden = [&](std::vector<PromptOrderEntry> list) {
    std::erase_if(list, [&](const PromptOrderEntry& e) { return hidden->contains(e.session_id); });
    return list;
  };
  const std::string key = sessions_dir_.string();
  const auto now = env_.machine.clock.steady_now();
  if (auto cached = env_.registry->cache().prompt_order(key); cached && now - cached->created < kOrderMaxAge) {
    return drop_hidden(cached->sessions);
  }

  auto entries = env_.machine.fs.list(sessions_dir_);
  std::vector<PromptOrderEntry> scanned;
  if (!entries) {
    if (!entries.error().not_found()) return std::unexpected(SessionError::io(entries.error()));
  } else {
    struct Timed {
      PromptOrderEntry entry;
      std::int64_t sec, nsec;
    };
    std::vector<Timed> timed;
    for (const auto& e : *entries) {
      std::string_view name = e.name;
      std::string text = base::lossy_utf8(name);
      auto id = SessionPaths::listed_id_of_file_name(text);
      if (!id) continue;
      fs::path path = sessions_dir_ / e.name;
      auto st = env_.machine.fs.stat(path);
      if (!st) return std::unexpected(SessionError::io(st.error()));
      timed.push_back({{std::move(*id), path}, st->mtime_sec, st->mtime_nsec});
    }
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
      return std::pair(a.sec, a.nsec) > std::pair(b.sec, b.nsec);
    });
    for (auto& t : timed) scanned.push_back(std::move(t.entry));
  }
  scanned = drop_hidden(std::move(scanned));
  auto order = std::make_shared<SessionListCache>();
  order->created = now;
  order->sessions = scanned;
  env_.registry->cache().set_prompt_order(key, std::move(order));
  return scanned;
}

namespace {

using Found = std::optional<std::pair<std::string, std::uint64_t>>;

// The latest prompt before `end` (or the file's end).
SessionResult<Found> find_prompt_reverse(base::FileSystem& fs, const fs::path& path, std::optional<std::uint64_t> end,
                                         const PromptHistorySupplements& supplements) {
  auto file = fs.open_read(path);
  if (!file) {
    if (file.error().not_found()) return Found();
    return std::unexpected(SessionError::io(file.error()));
  }
  ReverseLineReader reader(**file, end);
  for (;;) {
    auto line = reader.next_line();
    if (!line) return std::unexpected(SessionError::io(line.error()));
    if (!*line) return Found();
    auto value = parse_prompt_history_value((*line)->text, supplements);
    if (!value) {
      // The rest of a write cut short, as the session loader skips it.
      if ((*line)->unterminated) {
        base::log::warn("session", "skipping an incomplete last line of a session file",
                        {{"path", path.string()}, {"bytes", (*line)->text.size()}});
        continue;
      }
      return std::unexpected(value.error());
    }
    if (*value) return Found(std::pair(std::move(**value), (*line)->offset));
  }
}

// The first prompt after the line at `start` (or from the file's start).
SessionResult<Found> find_prompt_forward(base::FileSystem& fs, const fs::path& path,
                                         std::optional<std::uint64_t> start,
                                         const PromptHistorySupplements& supplements) {
  auto file = fs.open_read(path);
  if (!file) {
    if (file.error().not_found()) return Found();
    return std::unexpected(SessionError::io(file.error()));
  }
  std::uint64_t pos = start.value_or(0);
  std::string buffer;  // bytes read from `buffer_at` on, not yet returned
  std::uint64_t buffer_at = pos;
  bool eof = false;
  // The next line with its "\n" (none at the end of the file); `terminated`
  // tells whether it had one.
  auto read_line = [&](std::string& line, bool& terminated) -> base::FsResult<void> {
    line.clear();
    terminated = false;
    for (;;) {
      std::size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        line.append(buffer, 0, nl + 1);
        buffer.erase(0, nl + 1);
        buffer_at += nl + 1;
        terminated = true;
        return {};
      }
      if (eof) {
        line += buffer;
        buffer_at += buffer.size();
        buffer.clear();
        return {};
      }
      std::string chunk;
      if (auto r = (*file)->read_at(buffer_at + buffer.size(), kForwardBuffer, chunk); !r) return r;
      if (chunk.empty()) eof = true;
      buffer += chunk;
    }
  };
  std::string line;
  bool terminated = false;
  if (start) {
    if (auto r = read_line(line, terminated); !r) return std::unexpected(SessionError::io(r.error()));
  }
  for (;;) {
    std::uint64_t offset = buffer_at;
    if (auto r = read_line(line, terminated); !r) return std::unexpected(SessionError::io(r.error()));
    if (line.empty()) return Found();
    if (!base::is_valid_utf8(line)) {
      if (!terminated) return Found();
      return std::unexpected(SessionError::io_text("stream did not contain valid UTF-8"));
    }
    auto value = parse_prompt_history_value(line, supplements);
    if (!value) {
      if (!terminated) return Found();  // the rest of a write cut short
      return std::unexpected(value.error());
    }
    if (*value) return Found(std::pair(std::move(**value), offset));
  }
}

}  // namespace

SessionResult<std::optional<PromptHistoryEntry>> SessionStore::prompt_history_step(
    PromptHistoryDirection direction, const std::optional<PromptHistoryCursor>& cursor,
    const std::optional<std::string>& start_session_id, const std::optional<std::string>& stop_session_id,
    const std::optional<std::string>& skip_value) const {
  using Entry = std::optional<PromptHistoryEntry>;
  auto list = list_prompt_history_sessions();
  if (!list) return std::unexpected(list.error());
  const auto& l = *list;
  if (l.empty()) return Entry();
  const bool older = direction == PromptHistoryDirection::kOlder;
  if (!older && !cursor) return Entry();
  auto index_of = [&](const std::string& id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l[i].session_id == id) return i;
    }
    return std::nullopt;
  };
  std::size_t base_index = 0;
  if (cursor) {
    base_index = index_of(cursor->session_id).value_or(0);
  } else if (start_session_id) {
    base_index = index_of(*start_session_id).value_or(0);
  }
  std::optional<std::size_t> stop_index;
  if (!older && stop_session_id) stop_index = index_of(*stop_session_id);

  for (std::size_t i = 0; i < l.size(); ++i) {
    std::size_t idx;
    if (older) {
      idx = base_index + i;
      if (idx >= l.size()) break;
    } else {
      if (i > base_index) break;
      idx = base_index - i;
      if (stop_index && idx < *stop_index) break;
    }
    std::optional<std::uint64_t> from;
    if (i == 0 && cursor) from = cursor->offset;
    for (;;) {
      auto supplements = read_prompt_history_meta(l[idx].session_id);
      auto found = older ? find_prompt_reverse(env_.machine.fs, l[idx].path, from, supplements)
                         : find_prompt_forward(env_.machine.fs, l[idx].path, from, supplements);
      if (!found) return std::unexpected(found.error());
      if (!*found) break;
      if (skip_value && (*found)->first == *skip_value) {
        from = (*found)->second;
        continue;
      }
      return Entry(PromptHistoryEntry{std::move((*found)->first), {l[idx].session_id, (*found)->second}});
    }
  }
  return Entry();
}

}  // namespace vantorel::session
