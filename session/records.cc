#include "session/records.h"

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

namespace {
std::string escape_pointer_token(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

void collect_image_block_pointers(const Json& value, const std::string& prefix, std::vector<std::string>& out) {
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      collect_image_block_pointers(value[i], prefix + "/" + std::to_string(i), out);
    }
    return;
  }
  if (!value.is_object()) return;
  auto type = value.find("type");
  if (type != value.end() && *type == "image") out.push_back(prefix);
  for (const auto& [key, member] : value.items()) {
    collect_image_block_pointers(member, prefix + "/" + escape_pointer_token(key), out);
  }
}

std::string record_line(const StoredSessionRecord& rec) {
  // Written by hand: the three keys keep their declared order while the
  // message inside keeps its sorted keys.
  std::string line = "{";
  if (rec.record_id) line += "\"record_id\":" + base::dump(Json(*rec.record_id)) + ",";
  line += "\"ts\":" + base::dump(Json(rec.ts));
  line += ",\"message\":" + base::dump(rec.message);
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

std::expected<std::optional<StoredSessionRecord>, std::string> parse_record_line(std::string_view line) {
  std::string_view trimmed = base::trim(line);
  if (trimmed.empty()) return std::optional<StoredSessionRecord>();
  auto json = base::parse_strict(trimmed);
  if (!json) return std::unexpected(json.error().message);
  auto rec = read_stored(*json);
  if (!rec) return std::unexpected(at_end_of(rec.error().message, trimmed));
  return std::optional<StoredSessionRecord>(std::move(*rec));
}

std::expected<ParsedSession, SessionParseError> parse_session_text(std::string_view text) {
  std::size_t last_newline = text.rfind('\n');
  std::string_view body = last_newline == std::string_view::npos ? std::string_view() : text.substr(0, last_newline + 1);
  std::string_view tail = last_newline == std::string_view::npos ? text : text.substr(last_newline + 1);
  if (!base::is_valid_utf8(body)) {
    return std::unexpected(SessionParseError{ParseFailure::kNotUtf8, "stream did not contain valid UTF-8"});
  }
  ParsedSession out;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    std::string_view line = body.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto rec = parse_record_line(line);
    if (!rec) return std::unexpected(SessionParseError{ParseFailure::kBadLine, std::move(rec.error())});
    if (*rec) out.records.push_back(std::move(**rec));
  }
  if (!tail.empty()) {
    std::string_view line = tail;
    if (line.back() == '\r') line.remove_suffix(1);
    std::expected<std::optional<StoredSessionRecord>, std::string> rec = std::unexpected(std::string());
    if (base::is_valid_utf8(line)) rec = parse_record_line(line);
    if (rec) {
      if (*rec) out.records.push_back(std::move(**rec));
    } else {
      out.torn_tail_bytes = tail.size();
    }
  }
  return out;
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
