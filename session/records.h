#pragma once
// Session files as text: the file stem of a session id, the record line and
// its reading rules, the storage form of a message, the compaction side file.
// Pure functions; no file access.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "base/clock.h"
#include "session/types.h"

namespace vantorel::session {

// The file stem of a session id (and the directory name of its images):
// every Unicode character other than an ASCII letter, digit or "-" becomes
// one "_". Applying it twice changes nothing. Invalid UTF-8 bytes count as
// one character each.
std::string sanitize_session_id(std::string_view id);

// A fresh record id: a random version-4 UUID, lower-case and hyphenated.
std::string new_record_id();
// The clock's wall time as UTC "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string now_iso(const base::Clock& clock);

// The message as a JSON value (keys sorted at every depth), with the inline
// data of every image block that carries a non-blank "ref" removed.
Json message_to_storage_value(const ai::types::Message& message);
// In place: every image block whose source has a non-blank string "ref" gets
// the source "type" "file_ref" and loses its "data"; everything else stays.
void dehydrate_image_refs(Json& value);
// The JSON pointers of every image block in `value`, depth first, an object
// before its members; keys escaped as "~0" / "~1".
void collect_image_block_pointers(const Json& value, const std::string& prefix, std::vector<std::string>& out);

// One compact record line, without the final "\n".
std::string record_line(const StoredSessionRecord& record);

// One line read by the shared rules: trimmed; blank gives nullopt; otherwise
// an object with "ts" (string) and "message" (any value), "record_id"
// optional. The error is the reader's text with its location.
std::expected<std::optional<StoredSessionRecord>, std::string> parse_record_line(std::string_view line);

// A whole session file. Lines end at "\n" (a "\r" before it is dropped).
// Any invalid line fails the whole read with its text, except the last line
// when it has no final "\n" and does not read as a record: that is the rest
// of a write cut short, and is skipped, its length in `torn_tail_bytes`.
struct ParsedSession {
  std::vector<StoredSessionRecord> records;
  std::optional<std::size_t> torn_tail_bytes;
};
enum class ParseFailure { kNotUtf8, kBadLine };
struct SessionParseError {
  ParseFailure kind;
  std::string message;
};
std::expected<ParsedSession, SessionParseError> parse_session_text(std::string_view text);

// Gives every record whose id is absent or blank a fresh id; returns how many.
std::size_t fill_missing_record_ids(std::vector<StoredSessionRecord>& records);

// The compaction side file: pretty JSON, keys in declared order, no final "\n".
std::string compaction_file_text(const CompactionData& data);
std::expected<CompactionData, std::string> parse_compaction(std::string_view text);

// A reader's message with the position of the end of `text` appended
// (" at line L column C"), the form JSON reader errors take.
std::string at_end_of(std::string_view message, std::string_view text);

}  // namespace vantorel::session
