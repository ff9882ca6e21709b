#include "session/records.h"

#include <algorithm>
#include <chrono>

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

std::string record_line(const StoredSessionRecord& rec, const RecordFrame* frame) {
  // Written by hand: the three keys keep their declared order while the
  // message inside keeps its sorted keys.
  std::string line = "{";
  if (rec.record_id) line += "\"record_id\":" + base::dump(Json(*rec.record_id)) + ",";
  line += "\"ts\":" + base::dump(Json(rec.ts));
  line += ",\"message\":" + base::dump(rec.message);
  if (frame != nullptr) {
    line += ",\"batch\":" + base::dump(Json(frame->batch));
    if (frame->commit) line += ",\"commit\":true";
  }
  line += "}";
  return line;
}

namespace {

record::Result<StoredSessionRecord> read_stored(const Json& json) {
  static const auto kFields = record::Fields<StoredSessionRecord>("StoredSessionRecord")
                                  .optional("record_id", &StoredSessionRecord::record_id)
                                  .required("ts", &StoredSessionRecord::ts)
                                  .required("message", &StoredSessionRecord::message);
  return kFields.read(json);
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
  auto rec = read_stored(*json);
  if (!rec) return std::unexpected(at_end_of(rec.error().message, trimmed));
  FramedRecord out{std::move(*rec), std::nullopt};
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

ParsedSession parse_session_text(std::string_view text) {
  ParsedSession out;
  // The batch being read (`batch` non-empty): its records wait for the
  // commit line.
  std::string batch;
  std::vector<StoredSessionRecord> waiting;
  // Where the run of uncommitted batches that may end the file begins: set
  // by the first framed line after a record that counts, cleared by the
  // next one that counts.
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t open_run = kNone;
  // The first skipped line read since the open batch began: lines inside a
  // batch that is left out are placed as if its records were not there.
  std::size_t batch_first_skipped = 0;
  auto abandon_pending = [&] {
    for (std::size_t i = batch_first_skipped; i < out.skipped.size(); ++i) {
      out.skipped[i].after_records = std::min(out.skipped[i].after_records, out.records.size());
    }
    out.uncommitted_records += waiting.size();
    waiting.clear();
    batch.clear();
  };

  std::size_t start = 0;
  std::size_t line_number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    bool complete = end != std::string_view::npos;
    std::size_t line_start = start;
    std::string_view line = text.substr(start, complete ? end - start : std::string_view::npos);
    std::string_view raw = line;
    start = complete ? end + 1 : text.size();
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::expected<std::optional<FramedRecord>, std::string> rec = std::unexpected(std::string());
    if (base::is_valid_utf8(line)) {
      rec = parse_framed_record_line(line);
    } else {
      rec = std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    if (!rec) {
      if (complete) {
        out.skipped.push_back(SkippedLine{line_number, std::move(rec.error()), std::string(raw),
                                          out.records.size() + waiting.size(), line_start});
      } else {
        out.torn_tail_bytes = text.size() - line_start;
      }
      continue;
    }
    if (!*rec) continue;
    FramedRecord& framed = **rec;
    if (!framed.frame) {
      abandon_pending();
      open_run = kNone;
      out.records.push_back(std::move(framed.record));
      continue;
    }
    if (!batch.empty() && batch != framed.frame->batch) abandon_pending();
    if (batch.empty()) {
      batch = framed.frame->batch;
      batch_first_skipped = out.skipped.size();
      if (open_run == kNone) open_run = line_start;
    }
    waiting.push_back(std::move(framed.record));
    if (framed.frame->commit) {
      for (auto& r : waiting) out.records.push_back(std::move(r));
      waiting.clear();
      batch.clear();
      open_run = kNone;
    }
  }
  if (!batch.empty()) {
    out.uncommitted_tail_offset = open_run;
    abandon_pending();
  }
  return out;
}

std::string session_file_text(const std::vector<StoredSessionRecord>& records, const std::vector<SkippedLine>& kept) {
  std::string text;
  std::size_t next = 0;
  auto put_kept_up_to = [&](std::size_t count) {
    for (; next < kept.size() && std::min(kept[next].after_records, records.size()) <= count; ++next) {
      text += kept[next].text;
      text += '\n';
    }
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    put_kept_up_to(i);
    text += record_line(records[i]);
    text += '\n';
  }
  put_kept_up_to(records.size());
  return text;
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
  base::OrderedJson json = base::OrderedJson::object();
  json["summary"] = data.summary;
  json["covered_message_count"] = data.covered_message_count;
  if (data.updated_at) json["updated_at"] = *data.updated_at;
  return base::dump_pretty(json);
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
