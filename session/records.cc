#include "session/records.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include <date/date.h>
#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"

namespace vantorel::session {

namespace record = base::record;

std::string sanitize_session_id(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  std::size_t i = 0;
  while (i < id.size()) {
    char c = id[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out += c;
      ++i;
      continue;
    }
    out += '_';
    char32_t cp = 0;
    std::size_t n = base::decode_utf8_at(id, i, cp);
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string new_record_id() { return base::uuid_v4(); }

std::string now_iso(const base::Clock& clock) {
  auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(clock.system_now());
  return date::format("%FT%TZ", now);
}

Json message_to_storage_value(const ai::types::Message& message) {
  Json value = message;
  dehydrate_image_refs(value);
  return value;
}

void dehydrate_image_refs(Json& value) {
  if (value.is_array()) {
    for (auto& element : value) dehydrate_image_refs(element);
    return;
  }
  if (!value.is_object()) return;
  auto type = value.find("type");
  auto source = value.find("source");
  if (type != value.end() && *type == "image" && source != value.end() && source->is_object()) {
    auto ref = source->find("ref");
    if (ref != source->end() && ref->is_string() && !base::trim(ref->get_ref<const std::string&>()).empty()) {
      (*source)["type"] = "file_ref";
      source->erase("data");
    }
  }
  for (auto& [key, member] : value.items()) dehydrate_image_refs(member);
}

void collect_content_image_pointers(const Json& message, std::vector<std::string>& out) {
  auto is_type = [](const Json& block, std::string_view type) {
    if (!block.is_object()) return false;
    auto it = block.find("type");
    return it != block.end() && it->is_string() && it->get_ref<const std::string&>() == type;
  };
  if (!message.is_object()) return;
  auto content = message.find("content");
  if (content == message.end() || !content->is_array()) return;
  for (std::size_t i = 0; i < content->size(); ++i) {
    const Json& block = (*content)[i];
    std::string pointer = "/content/" + std::to_string(i);
    if (is_type(block, "image")) {
      out.push_back(pointer);
    } else if (is_type(block, "tool_result")) {
      auto inner = block.find("content");
      if (inner == block.end() || !inner->is_array()) continue;
      for (std::size_t j = 0; j < inner->size(); ++j) {
        if (is_type((*inner)[j], "image")) out.push_back(pointer + "/content/" + std::to_string(j));
      }
    }
  }
}

namespace {

// The members of a record line before its message, and after it.
void append_line_head(std::string& out, const StoredSessionRecord& rec) {
  // Written by hand: the three keys keep their declared order while the
  // message inside keeps its sorted keys.
  out += '{';
  if (rec.record_id) {
    out += "\"record_id\":";
    base::append_dump(out, Json(*rec.record_id));
    out += ',';
  }
  out += "\"ts\":";
  base::append_dump(out, Json(rec.ts));
  out += ",\"message\":";
}

void append_line_tail(std::string& out, const RecordFrame* frame) {
  if (frame != nullptr) {
    out += ",\"batch\":";
    base::append_dump(out, Json(frame->batch));
    if (frame->commit) out += ",\"commit\":true";
  }
  out += '}';
}

}  // namespace

std::string record_line(const StoredSessionRecord& rec, const RecordFrame* frame) {
  std::string line;
  append_record_line(line, rec, frame);
  return line;
}

void append_record_line(std::string& out, const StoredSessionRecord& rec, const RecordFrame* frame) {
  append_line_head(out, rec);
  base::append_dump(out, rec.message);
  append_line_tail(out, frame);
}

std::uint64_t record_line_size(const StoredSessionRecord& rec, const RecordFrame* frame) {
  std::string ends;
  append_line_head(ends, rec);
  append_line_tail(ends, frame);
  return ends.size() + base::dumped_size(rec.message);
}

namespace {

record::Result<StoredSessionRecord> read_stored(const Json& json) {
  static const auto kFields = record::Fields<StoredSessionRecord>("StoredSessionRecord")
                                  .optional("record_id", &StoredSessionRecord::record_id)
                                  .required("ts", &StoredSessionRecord::ts)
                                  .required("message", &StoredSessionRecord::message);
  return kFields.read(json);
}

// What read_stored gives for the usual line, an object whose "ts" is a
// string and whose "record_id" is absent, null or a string, with the
// message moved out instead of copied; nullopt for any other line, which
// read_stored then reads (or refuses with its own text).
std::optional<StoredSessionRecord> take_stored(Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto ts = json.find("ts");
  auto message = json.find("message");
  if (ts == json.end() || !ts->is_string() || message == json.end()) return std::nullopt;
  StoredSessionRecord out;
  if (auto id = json.find("record_id"); id != json.end()) {
    if (id->is_string()) {
      out.record_id = std::move(id->get_ref<std::string&>());
    } else if (!id->is_null()) {
      return std::nullopt;
    }
  }
  out.ts = std::move(ts->get_ref<std::string&>());
  out.message = std::move(*message);
  return out;
}

}  // namespace

std::string at_end_of(std::string_view message, std::string_view text) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::expected<std::optional<FramedRecord>, std::string> parse_framed_record_line(std::string_view line) {
  std::string_view trimmed = base::trim(line);
  if (trimmed.empty()) return std::optional<FramedRecord>();
  auto json = base::parse_strict(trimmed, kMaxStoredRecordDepth);
  if (!json) return std::unexpected(json.error().message);
  FramedRecord out;
  if (auto fast = take_stored(*json)) {
    out.record = std::move(*fast);
  } else {
    auto rec = read_stored(*json);
    if (!rec) return std::unexpected(at_end_of(rec.error().message, trimmed));
    out.record = std::move(*rec);
  }
  auto batch = json->find("batch");
  if (batch != json->end() && batch->is_string() && !batch->get_ref<const std::string&>().empty()) {
    auto commit = json->find("commit");
    out.frame = RecordFrame{batch->get<std::string>(), commit != json->end() && *commit == true};
  }
  return std::optional<FramedRecord>(std::move(out));
}

std::expected<std::optional<StoredSessionRecord>, std::string> parse_record_line(std::string_view line) {
  auto framed = parse_framed_record_line(line);
  if (!framed) return std::unexpected(std::move(framed.error()));
  if (!*framed) return std::optional<StoredSessionRecord>();
  return std::optional<StoredSessionRecord>(std::move((*framed)->record));
}

bool is_stored_image_block(const Json& block) {
  if (!block.is_object()) return false;
  auto type = block.find("type");
  auto source = block.find("source");
  if (type == block.end() || *type != "image" || source == block.end() || !source->is_object()) return false;
  auto source_type = source->find("type");
  auto ref = source->find("ref");
  return source_type != source->end() && *source_type == "file_ref" && ref != source->end() && ref->is_string();
}

std::expected<ai::types::Message, std::string> read_stored_message(const Json& message, bool& stored_images) {
  std::vector<std::string> pointers;
  collect_content_image_pointers(message, pointers);
  std::erase_if(pointers, [&](const std::string& p) { return !is_stored_image_block(message[Json::json_pointer(p)]); });
  stored_images = !pointers.empty();
  if (pointers.empty()) return ai::types::message_from_json(message);
  Json restored = message;
  for (const auto& p : pointers) {
    Json& source = restored[Json::json_pointer(p)]["source"];
    source["type"] = "base64";
    source["data"] = "";
  }
  return ai::types::message_from_json(restored);
}

std::expected<ai::types::Message, std::string> read_stored_message(const Json& message) {
  bool stored_images = false;
  return read_stored_message(message, stored_images);
}

SessionTextReader::SessionTextReader(const ReadOptions& options, std::size_t expected_lines)
    : options_(options),
      keep_end_(options.keep_count > static_cast<std::size_t>(-1) - options.keep_from
                    ? static_cast<std::size_t>(-1)
                    : options.keep_from + options.keep_count) {
  if (options_.keep_from == 0 && keep_end_ == static_cast<std::size_t>(-1) && expected_lines > 0) {
    // As many records as lines, near enough: room made once.
    out_.records.reserve(expected_lines);
    if (options_.decoded) out_.messages.reserve(expected_lines);
  }
}

void SessionTextReader::count_record(Item& item) {
  const std::size_t index = out_.total++;
  if (index < options_.keep_from || index >= keep_end_) return;
  out_.records.push_back(std::move(*item.record));
  if (options_.decoded) out_.messages.push_back(std::move(*item.message));
}

void SessionTextReader::keep_line(Item& item) {
  item.kept.after_records = out_.total;
  out_.skipped.push_back(std::move(item.kept));
}

void SessionTextReader::flush_pending(bool committed) {
  for (auto& item : pending_) {
    if (!item.record) {
      item.kept.batch_committed = committed;
      keep_line(item);
    } else if (committed) {
      count_record(item);
    } else {
      ++out_.uncommitted_records;
    }
  }
  pending_.clear();
  batch_.clear();
}

void SessionTextReader::line(std::string_view raw, std::size_t offset, bool complete) {
  std::string_view line = raw;
  const std::size_t line_number = ++lines_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::expected<std::optional<FramedRecord>, std::string> rec = std::unexpected(std::string());
  if (base::is_valid_utf8(line)) {
    rec = parse_framed_record_line(line);
  } else {
    rec = std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  Item item;
  if (!rec) {
    if (!complete && base::is_cut_short_json(raw)) {
      out_.torn_tail_bytes = raw.size();
      return;
    }
    item.kept = SkippedLine{line_number, std::move(rec.error()), std::string(raw), 0, offset, false, {}};
    if (batch_.empty()) {
      keep_line(item);
    } else {
      pending_.push_back(std::move(item));
    }
    return;
  }
  if (!*rec) return;
  FramedRecord& framed = **rec;
  if (options_.messages) {
    bool stored_images = false;
    auto message = read_stored_message(framed.record.message, stored_images);
    if (!message) {
      item.kept = SkippedLine{line_number, std::move(message.error()), std::string(raw), 0, offset, true, framed.frame};
    } else {
      if (options_.decoded) {
        item.message = std::move(*message);
        if (!stored_images) framed.record.message = nullptr;
      }
      item.record = std::move(framed.record);
    }
  } else {
    item.record = std::move(framed.record);
  }
  if (!framed.frame) {
    flush_pending(false);
    open_run_ = kNone;
    if (item.record) {
      count_record(item);
    } else {
      keep_line(item);
    }
    return;
  }
  if (!batch_.empty() && batch_ != framed.frame->batch) flush_pending(false);
  if (batch_.empty()) {
    batch_ = framed.frame->batch;
    if (open_run_ == kNone) open_run_ = offset;
  }
  pending_.push_back(std::move(item));
  if (framed.frame->commit) {
    flush_pending(true);
    open_run_ = kNone;
  }
}

ParsedSession SessionTextReader::finish() && {
  if (!batch_.empty()) {
    out_.uncommitted_tail_offset = open_run_;
    flush_pending(false);
  }
  return std::move(out_);
}

ParsedSession parse_session_text(std::string_view text, const ReadOptions& options) {
  std::size_t lines = 1;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++lines;
  SessionTextReader reader(options, lines);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const bool complete = end != std::string_view::npos;
    reader.line(text.substr(start, complete ? end - start : std::string_view::npos), start, complete);
    start = complete ? end + 1 : text.size();
  }
  return std::move(reader).finish();
}

namespace {

// The line, a JSON object that reads strictly, without its top-level
// "batch" and "commit" members and the comma that joined each to the
// others; every other byte stays as it was.
std::string without_frame_members(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = text.find('{');
  if (i == std::string_view::npos) return std::string(text);
  ++i;
  auto skip_space = [&] {
    while (i < text.size() && is_space(text[i])) ++i;
  };
  auto skip_string = [&] {
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') ++i;
    }
    ++i;
  };
  auto skip_value = [&] {
    if (i >= text.size()) return;
    if (text[i] == '"') return skip_string();
    if (text[i] != '{' && text[i] != '[') {
      while (i < text.size() && text[i] != ',' && text[i] != '}' && !is_space(text[i])) ++i;
      return;
    }
    std::size_t depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        skip_string();
        continue;
      }
      ++i;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return;
      }
    }
  };
  struct Member {
    std::size_t begin = 0;  // the key's opening quote
    std::size_t end = 0;    // just after the value
    bool frame = false;
  };
  std::vector<Member> members;
  for (;;) {
    skip_space();
    if (i < text.size() && text[i] == ',') {
      ++i;
      skip_space();
    }
    if (i >= text.size() || text[i] != '"') break;
    Member member;
    member.begin = i;
    skip_string();
    std::string_view key = text.substr(member.begin, std::min(i, text.size()) - member.begin);
    std::string name;
    if (key.find('\\') == std::string_view::npos) {
      name = std::string(key.substr(1, key.size() - 2));
    } else if (auto decoded = base::parse(key); decoded && decoded->is_string()) {
      name = decoded->get<std::string>();
    }
    skip_space();
    ++i;  // the ':'
    skip_space();
    skip_value();
    member.end = std::min(i, text.size());
    member.frame = name == "batch" || name == "commit";
    members.push_back(member);
  }
  if (std::none_of(members.begin(), members.end(), [](const Member& m) { return m.frame; })) return std::string(text);
  std::string out(text.substr(0, members.front().begin));
  bool first = true;
  std::size_t previous_end = members.front().begin;
  for (const Member& m : members) {
    if (!m.frame) {
      // A member keeps the separator before it, unless it is now the first.
      if (!first) out += text.substr(previous_end, m.begin - previous_end);
      out += text.substr(m.begin, m.end - m.begin);
      first = false;
    }
    previous_end = m.end;
  }
  out += text.substr(members.back().end);
  return out;
}

}  // namespace

std::string session_file_text(const std::vector<StoredSessionRecord>& records, const std::vector<SkippedLine>& kept) {
  std::string text;
  write_session_file_text(text, records, kept, std::numeric_limits<std::uint64_t>::max());
  return text;
}

std::uint64_t write_session_file_text(std::string& out, const std::vector<StoredSessionRecord>& records,
                                      const std::vector<SkippedLine>& kept, std::uint64_t bound) {
  // The lines in the order they are written: a record (its index in
  // `records`) or a kept line (its index in `kept`).
  struct Line {
    bool record;
    std::size_t index;
  };
  std::vector<Line> order;
  order.reserve(records.size() + kept.size());
  std::size_t next = 0;
  auto put_kept_up_to = [&](std::size_t count) {
    for (; next < kept.size() && std::min(kept[next].after_records, records.size()) <= count; ++next) {
      order.push_back(Line{false, next});
    }
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    put_kept_up_to(i);
    order.push_back(Line{true, i});
  }
  put_kept_up_to(records.size());

  // Reads the frames of the kept lines as a reader will read the new text:
  // a framed kept line whose batch committed in the text read but finds no
  // commit line here (an unframed record or another batch comes first, or
  // the text ends) would be taken for the rest of a batch cut by a crash.
  std::vector<bool> unframe(kept.size(), false);
  std::string open;
  std::vector<std::size_t> waiting;
  auto leave_open = [&] {
    for (std::size_t k : waiting) unframe[k] = kept[k].batch_committed;
    waiting.clear();
    open.clear();
  };
  for (const Line& line : order) {
    if (line.record) {
      leave_open();
      continue;
    }
    const SkippedLine& k = kept[line.index];
    if (!k.frame) {
      // A record ends an open batch; a line that is no record does not.
      if (k.record) leave_open();
      continue;
    }
    if (!open.empty() && open != k.frame->batch) leave_open();
    open = k.frame->batch;
    waiting.push_back(line.index);
    if (k.frame->commit) {
      waiting.clear();
      open.clear();
    }
  }
  leave_open();

  out.clear();
  std::uint64_t size = 0;
  bool within = true;
  for (const Line& line : order) {
    const std::size_t before = out.size();
    if (!within) {
      // Past the bound: counted, not written.
      if (line.record) {
        size += record_line_size(records[line.index]) + 1;
      } else if (unframe[line.index]) {
        size += without_frame_members(kept[line.index].text).size() + 1;
      } else {
        size += kept[line.index].text.size() + 1;
      }
      continue;
    }
    if (line.record) {
      append_record_line(out, records[line.index]);
    } else if (unframe[line.index]) {
      out += without_frame_members(kept[line.index].text);
    } else {
      out += kept[line.index].text;
    }
    out += '\n';
    size += out.size() - before;
    if (size > bound) {
      within = false;
      std::string().swap(out);
    }
  }
  return size;
}

std::size_t fill_missing_record_ids(std::vector<StoredSessionRecord>& records) {
  std::size_t filled = 0;
  for (auto& rec : records) {
    if (!rec.record_id || base::trim(*rec.record_id).empty()) {
      rec.record_id = new_record_id();
      ++filled;
    }
  }
  return filled;
}

std::string compaction_file_text(const CompactionData& data) {
  // What dump_pretty writes for the three members in their declared order,
  // the strings escaped in runs (a summary may be as long as the file's
  // bound).
  std::string out = "{\n  \"summary\": ";
  base::append_dumped_string(out, data.summary);
  out += ",\n  \"covered_message_count\": ";
  out += std::to_string(data.covered_message_count);
  if (data.updated_at) {
    out += ",\n  \"updated_at\": ";
    base::append_dumped_string(out, *data.updated_at);
  }
  out += "\n}";
  return out;
}

std::expected<CompactionData, std::string> parse_compaction(std::string_view text) {
  auto json = base::parse_strict(text);
  if (!json) return std::unexpected(json.error().message);
  auto data = record::read<CompactionData>(*json);
  if (!data) return std::unexpected(at_end_of(data.error().message, text));
  return std::move(*data);
}

void to_json(Json& out, const SessionRecord& rec) {
  out = Json::object();
  out["message"] = rec.message;
  if (rec.record_id) out["record_id"] = *rec.record_id;
  out["ts"] = rec.ts;
}

void to_json(Json& out, const CompactionData& data) {
  out = Json::object();
  out["covered_message_count"] = data.covered_message_count;
  out["summary"] = data.summary;
  if (data.updated_at) out["updated_at"] = *data.updated_at;
}

record::Result<CompactionData> read_value(const record::Input& in, record::As<CompactionData>) {
  static const auto kFields = record::Fields<CompactionData>("CompactionData")
                                  .required("summary", &CompactionData::summary)
                                  .required("covered_message_count", &CompactionData::covered_message_count)
                                  .optional("updated_at", &CompactionData::updated_at);
  return kFields.read(in);
}

}  // namespace vantorel::session
