#include "session/prompt_history.h"

#include <algorithm>

#include "base/input_limits.h"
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

namespace {

// The prompt of a record whose message reads (step E): the supplement's
// display text, else the trimmed text content of a user message.
std::optional<std::string> prompt_of(const StoredSessionRecord& rec, const PromptHistorySupplements& supplements) {
  const Json& message = rec.message;
  if (!message.is_object()) return std::nullopt;
  auto role = message.find("role");
  if (role == message.end() || *role != "user") return std::nullopt;
  if (rec.record_id) {
    auto it = supplements.find(std::string(base::trim(*rec.record_id)));
    if (it != supplements.end()) {
      std::string_view text = base::trim(it->second);
      if (!text.empty()) return std::string(text);
    }
  }
  auto content = message.find("content");
  if (content == message.end()) return std::nullopt;
  if (content->is_string()) {
    std::string_view text = base::trim(content->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
  }
  if (!content->is_array()) return std::nullopt;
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
  if (!any) return std::nullopt;
  return joined;
}

}  // namespace

SessionResult<std::optional<std::string>> parse_prompt_history_value(std::string_view line,
                                                                     const PromptHistorySupplements& supplements) {
  auto parsed = parse_record_line(line);
  if (!parsed) return std::unexpected(SessionError::deserialize(parsed.error()));
  if (!*parsed) return std::optional<std::string>();
  if (!read_stored_message((*parsed)->message)) return std::optional<std::string>();
  return prompt_of(**parsed, supplements);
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
    line.valid_utf8 = base::is_valid_utf8(line.text);
    if (!line.valid_utf8) line.text = base::lossy_utf8(line.text);
    return std::optional<Line>(std::move(line));
  }
}

PromptHistorySupplements SessionStore::read_prompt_history_meta(std::string_view session_id) const {
  PromptHistorySupplements out;
  auto text = options_.machine.fs.read_file(meta_path(session_id));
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
  const auto now = options_.machine.clock.steady_now();
  if (auto cached = options_.registry->cache().prompt_order(key); cached && now - cached->created < kOrderMaxAge) {
    return drop_hidden(cached->sessions);
  }

  auto entries = options_.machine.fs.list(sessions_dir_);
  std::vector<PromptOrderEntry> scanned;
  if (!entries) {
    if (!entries.error().not_found()) return std::unexpected(SessionError::io(entries.error(), "list", sessions_dir_));
  } else {
    struct Timed {
      PromptOrderEntry entry;
      std::int64_t sec, nsec;
    };
    std::vector<Timed> timed;
    for (const auto& e : *entries) {
      auto id = SessionPaths::listed_id_of_file_name(e.name);
      if (!id) continue;
      fs::path path = sessions_dir_ / e.name;
      auto st = options_.machine.fs.stat(path);
      if (!st) return std::unexpected(SessionError::io(st.error(), "read the status of", path));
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
  options_.registry->cache().set_prompt_order(key, std::move(order));
  return scanned;
}

namespace {

using Found = std::optional<std::pair<std::string, std::uint64_t>>;

// One line as the walk reads it. The walk passes over every line a load
// passes over (parse_session_text): a line that is no record, a record
// whose message cannot be read, and the records of a batch whose commit
// line never came. A record whose message cannot be read still takes part
// in its batch.
struct HistoryLine {
  bool record = false;
  std::optional<RecordFrame> frame;
  std::optional<std::string> prompt;  // a shown user message's prompt
};

HistoryLine read_history_line(std::string_view line, bool valid_utf8, const PromptHistorySupplements* supplements) {
  HistoryLine out;
  if (!valid_utf8) return out;
  auto parsed = parse_framed_record_line(line);
  if (!parsed || !*parsed) return out;
  out.record = true;
  out.frame = std::move((*parsed)->frame);
  if (supplements != nullptr && read_stored_message((*parsed)->record.message)) {
    out.prompt = prompt_of((*parsed)->record, *supplements);
  }
  return out;
}

// Reads the lines of a file forwards from an offset, through a buffer of
// kForwardBuffer bytes.
class ForwardLineReader {
 public:
  ForwardLineReader(base::RandomAccessFile& file, std::uint64_t start) : file_(file), at_(start) {}

  struct Line {
    std::string text;  // without its "\n" and one "\r" before it
    std::uint64_t offset = 0;
    bool terminated = false;
  };
  // The next line; nullopt at the end of the file.
  base::FsResult<std::optional<Line>> next_line() {
    Line line;
    line.offset = at_;
    for (;;) {
      std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line.text.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        at_ += nl + 1;
        line.terminated = true;
        break;
      }
      if (eof_) {
        if (buffer_.empty()) return std::optional<Line>();
        line.text = std::move(buffer_);
        buffer_.clear();
        at_ += line.text.size();
        break;
      }
      std::string chunk;
      if (auto r = file_.read_at(at_ + buffer_.size(), kForwardBuffer, chunk); !r) return std::unexpected(r.error());
      if (chunk.empty()) eof_ = true;
      buffer_ += chunk;
    }
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    return std::optional<Line>(std::move(line));
  }

 private:
  base::RandomAccessFile& file_;
  std::uint64_t at_;  // the offset of buffer_'s first byte
  std::string buffer_;
  bool eof_ = false;
};

// Whether the record lines at and after a position are shown, as far as
// their batch decides it: the batch of the first record line there (empty
// when it has no frame, or there is none) and whether that line's batch
// commits. A framed line without "commit" is shown when the next record
// line belongs to its batch and is shown.
struct BatchState {
  std::string batch;
  bool committed = false;
};

// The state of the first record line at or after `offset`, read forwards
// until its batch is decided (its commit line, another record, the end).
base::FsResult<BatchState> batch_state_at(base::RandomAccessFile& file, std::uint64_t offset) {
  ForwardLineReader lines(file, offset);
  std::string pending;
  for (;;) {
    auto line = lines.next_line();
    if (!line) return std::unexpected(line.error());
    if (!*line) return BatchState{pending, false};
    HistoryLine h = read_history_line((*line)->text, base::is_valid_utf8((*line)->text), nullptr);
    if (!h.record) continue;
    if (pending.empty()) {
      if (!h.frame) return BatchState{};
      if (h.frame->commit) return BatchState{h.frame->batch, true};
      pending = h.frame->batch;
      continue;
    }
    if (!h.frame || h.frame->batch != pending) return BatchState{pending, false};
    if (h.frame->commit) return BatchState{pending, true};
  }
}

// The session file opened for reading line by line, or nothing when it is
// missing. A file no load would read (past the bound, another program's or
// an older build's: the listing still shows it) offers no prompts, as a
// missing one: its lines are held whole, and one of them may be of any
// size.
SessionResult<std::unique_ptr<base::RandomAccessFile>> open_session_lines(base::FileSystem& fs, const fs::path& path) {
  auto file = fs.open_read(path);
  if (!file) {
    if (file.error().not_found()) return nullptr;
    return std::unexpected(SessionError::io(file.error(), "open", path));
  }
  if (const std::uint64_t size = (*file)->size(); size > base::kMaxStoredFileBytes) return nullptr;
  return std::move(*file);
}

// The latest prompt before `end` (or the file's end).
SessionResult<Found> find_prompt_reverse(base::FileSystem& fs, const fs::path& path, std::optional<std::uint64_t> end,
                                         const PromptHistorySupplements& supplements) {
  auto file = open_session_lines(fs, path);
  if (!file) return std::unexpected(file.error());
  if (*file == nullptr) return Found();
  // What follows the first line read decides whether a batch line is shown.
  BatchState next;
  if (end && *end < (*file)->size()) {
    auto state = batch_state_at(**file, *end);
    if (!state) return std::unexpected(SessionError::io(state.error(), "read", path));
    next = std::move(*state);
  }
  ReverseLineReader reader(**file, end);
  bool first = true;
  for (;;) {
    auto line = reader.next_line();
    if (!line) return std::unexpected(SessionError::io(line.error(), "read", path));
    if (!*line) return Found();
    const auto& l = **line;
    if (first && end && !l.text.empty()) {
      // A cursor inside a line: the part before it is no line of the file.
      auto value = parse_prompt_history_value(l.text, supplements);
      if (!value) return std::unexpected(value.error());
    }
    first = false;
    HistoryLine h = read_history_line(l.text, l.valid_utf8, &supplements);
    if (!h.record) {
      if (l.unterminated && base::is_cut_short_json(l.text)) {
        base::log::warn("session", "skipping an incomplete last line of a session file",
                        {{"path", path.string()}, {"bytes", l.text.size()}});
      }
      continue;
    }
    bool shown = true;
    if (!h.frame) {
      next = BatchState{};
    } else if (h.frame->commit) {
      next = BatchState{h.frame->batch, true};
    } else {
      shown = next.batch == h.frame->batch && next.committed;
      next = BatchState{h.frame->batch, shown};
    }
    if (shown && h.prompt) return Found(std::pair(std::move(*h.prompt), l.offset));
  }
}

// The first prompt after the line at `start` (or from the file's start).
SessionResult<Found> find_prompt_forward(base::FileSystem& fs, const fs::path& path, std::optional<std::uint64_t> start,
                                         const PromptHistorySupplements& supplements) {
  auto file = open_session_lines(fs, path);
  if (!file) return std::unexpected(file.error());
  if (*file == nullptr) return Found();
  ForwardLineReader lines(**file, start.value_or(0));
  if (start) {
    if (auto r = lines.next_line(); !r) return std::unexpected(SessionError::io(r.error(), "read", path));
  }
  // The open batch, and its first prompt, which is the answer once the
  // batch's commit line comes.
  std::string batch;
  Found candidate;
  for (;;) {
    auto line = lines.next_line();
    if (!line) return std::unexpected(SessionError::io(line.error(), "read", path));
    if (!*line) return Found();
    const auto& l = **line;
    HistoryLine h = read_history_line(l.text, base::is_valid_utf8(l.text), &supplements);
    if (!h.record) continue;
    if (!h.frame) {
      batch.clear();
      candidate.reset();
      if (h.prompt) return Found(std::pair(std::move(*h.prompt), l.offset));
      continue;
    }
    if (batch != h.frame->batch) candidate.reset();
    batch = h.frame->batch;
    if (h.prompt && !candidate) candidate = std::pair(std::move(*h.prompt), l.offset);
    if (h.frame->commit) {
      if (candidate) return candidate;
      batch.clear();
    }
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
      auto found = older ? find_prompt_reverse(options_.machine.fs, l[idx].path, from, supplements)
                         : find_prompt_forward(options_.machine.fs, l[idx].path, from, supplements);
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
