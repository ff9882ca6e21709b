#pragma once
// Session files as text: the file stem of a session id, the record line and
// its reading rules, the storage form of a message, the compaction side file.
// Pure functions; no file access.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "base/clock.h"
#include "base/json.h"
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
// The JSON pointers of the image blocks a message can carry as content:
// elements of its "content" array, and elements of the "content" array of a
// "tool_result" block there. Blocks anywhere else (inside a tool call's
// input, which the model wrote) are data, never images to restore.
void collect_content_image_pointers(const Json& message, std::vector<std::string>& out);

// Records are read with a deeper nesting limit than other input: a message
// held to base::kMaxJsonDepth (a tool input from a model reply) sits a few
// levels down inside its record, and what the store writes it must read.
inline constexpr std::size_t kMaxStoredRecordDepth = base::kMaxJsonDepth + 16;

// The frame of a record written as part of a batch of several (append_all):
// every line of the batch carries "batch" (the batch's id) after "message",
// and the last one also "commit":true. A batch without its commit line was
// cut by a crash and is read as if it had never been written. Readers that
// know nothing of frames ignore the two keys.
struct RecordFrame {
  std::string batch;
  bool commit = false;
};

// One compact record line, without the final "\n".
std::string record_line(const StoredSessionRecord& record, const RecordFrame* frame = nullptr);
// The same line appended to `out`, the message written into it directly.
void append_record_line(std::string& out, const StoredSessionRecord& record, const RecordFrame* frame = nullptr);
// The length of that line in bytes, counted without writing it.
std::uint64_t record_line_size(const StoredSessionRecord& record, const RecordFrame* frame = nullptr);

// One line read by the shared rules: trimmed; blank gives nullopt; otherwise
// an object with "ts" (string) and "message" (any value), "record_id"
// optional. The error is the reader's text with its location.
std::expected<std::optional<StoredSessionRecord>, std::string> parse_record_line(std::string_view line);
// The same, with the line's frame when it has one ("batch" a non-empty
// string; "commit" counts only when it is true).
struct FramedRecord {
  StoredSessionRecord record;
  std::optional<RecordFrame> frame;
};
std::expected<std::optional<FramedRecord>, std::string> parse_framed_record_line(std::string_view line);

// An image block whose data lies in the image store: "type" "image" and a
// "source" object with "type" "file_ref" and a string "ref".
bool is_stored_image_block(const Json& block);

// Whether readers show a stored message: its decoded form, or the reader's
// text when it cannot be read as a Message (a role or block type of a newer
// version, a hand edit). An image whose data lies in the image store counts
// as restored, with empty data: restoring it (or the placeholder that
// stands in for a lost one) never changes whether the message reads, so the
// answer does not depend on what the image store holds.
std::expected<ai::types::Message, std::string> read_stored_message(const Json& message);
// The same, telling whether the message holds an image of the image store.
std::expected<ai::types::Message, std::string> read_stored_message(const Json& message, bool& stored_images);

// A whole session file. Lines end at "\n" (a "\r" before it is dropped).
// Reading never fails as a whole:
//   - a line that is not valid UTF-8 or not a record is skipped, its
//     1-based line number and the reader's text kept in `skipped`;
//   - with ReadOptions::messages, a record whose message
//     read_stored_message refuses is skipped the same way (`record` set):
//     the records are then exactly the messages a load shows, the ones
//     every index counts;
//   - the last line, when it has no final "\n" and is a JSON text cut
//     short (base::is_cut_short_json), is the rest of a write cut short:
//     skipped, its length in `torn_tail_bytes`. Every line the store
//     writes is one JSON value, so a last line that reads whole, record or
//     not, or that is no JSON at all, is a line of the file that only lacks
//     its "\n": a record, or a line skipped and kept like any other;
//   - the records of a batch whose commit line never came are left out,
//     counted in `uncommitted_records`; when such batches are the last
//     records of the file, `uncommitted_tail_offset` is where the first of
//     them begins (what a repair cuts off). A record of such a batch whose
//     message cannot be read is kept as a skipped line instead: it may be
//     the lone line of a committed batch that a rewrite carried over.
// Lines without a frame (every file written before frames existed) read as
// they always did.
//
// A skipped line is kept whole (`text`, its bytes without the "\n") with its
// place: `after_records` counts the records read before it, so a rewrite can
// put it back between the same records (session_file_text). What cannot be
// read today may be read by a later version or repaired by hand; it is
// never the reader's to drop.
struct SkippedLine {
  std::size_t line = 0;
  std::string message;
  std::string text;
  std::size_t after_records = 0;
  // Where the line begins in the file.
  std::size_t offset = 0;
  // A record whose message cannot be read (not a line that is no record).
  bool record = false;
  // Such a record's frame, and whether its batch had its commit line in the
  // text read.
  std::optional<RecordFrame> frame;
  bool batch_committed = false;
};
struct ParsedSession {
  // The records kept (ReadOptions), in file order.
  std::vector<StoredSessionRecord> records;
  // With `decoded`: the decoded message of each record kept.
  std::vector<ai::types::Message> messages;
  // Every record read, kept or not.
  std::size_t total = 0;
  std::optional<std::size_t> torn_tail_bytes;
  std::vector<SkippedLine> skipped;
  std::size_t uncommitted_records = 0;
  std::optional<std::size_t> uncommitted_tail_offset;
};
// What a reading keeps.
struct ReadOptions {
  // Records whose message read_stored_message refuses are skipped lines:
  // what every reader of messages, and every writer that rewrites from
  // them, asks for.
  bool messages = false;
  // With `messages`: the decoded message of each record kept is kept too,
  // and its stored message only where it holds an image of the image store
  // (to be restored); elsewhere it is left null.
  bool decoded = false;
  // Only the records at these positions (counted among all records read)
  // are kept; the others are counted in `total` alone, and a long session
  // is never held whole.
  std::size_t keep_from = 0;
  std::size_t keep_count = static_cast<std::size_t>(-1);
};
ParsedSession parse_session_text(std::string_view text, const ReadOptions& options = {});

// The same reading, a line at a time, for a text that is never held whole
// (a session file read in pieces): each line in file order, without its
// "\n", with where it begins; `complete` is false only for a last line
// that has no "\n". The lines given make the text parse_session_text reads,
// and finish() gives what it gives. `expected_lines`, when known, makes the
// room for the records at once.
class SessionTextReader {
 public:
  explicit SessionTextReader(const ReadOptions& options, std::size_t expected_lines = 0);
  void line(std::string_view text, std::size_t offset, bool complete);
  ParsedSession finish() &&;

 private:
  // One line read: a record, or a line kept as it stands.
  struct Item {
    std::optional<StoredSessionRecord> record;
    std::optional<ai::types::Message> message;
    SkippedLine kept;  // when there is no record
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // A record that counts; kept when its position is asked for.
  void count_record(Item& item);
  void keep_line(Item& item);
  void flush_pending(bool committed);

  ReadOptions options_;
  std::size_t keep_end_;
  ParsedSession out_;
  std::size_t lines_ = 0;
  // The lines from the first line of the open batch (`batch_` non-empty)
  // on, in file order: its records wait for the commit line; the lines
  // among them that are no record stay whatever becomes of the batch.
  std::string batch_;
  std::vector<Item> pending_;
  // Where the run of uncommitted batches that may end the file begins: set
  // by the first framed line after a record that counts, cleared by the
  // next one that counts.
  std::size_t open_run_ = kNone;
};

// The text of a session file holding `records` (unframed, one line each)
// and the skipped lines `kept` (in file order) each put back after the first
// min(after_records, records.size()) records: a line that stood between
// records that remain stands between them again; one that stood after
// records a rewrite dropped follows the last record written. A kept record
// of a committed batch whose commit line the new text no longer holds (the
// batch's other records are written unframed) loses its "batch" and
// "commit" members, every other byte kept: a version that can read it then
// reads a whole record, not the rest of a batch cut by a crash.
std::string session_file_text(const std::vector<StoredSessionRecord>& records, const std::vector<SkippedLine>& kept);
// The same text written into `out` (replacing what it held), its size in
// bytes counted line by line as it is written; the whole text's size is
// returned. A text that would pass `bound` bytes is built no further than
// the line that passes it: `out` is left empty and the rest of the size is
// counted without being written, so a rewrite is judged without a copy of
// the file it would leave.
std::uint64_t write_session_file_text(std::string& out, const std::vector<StoredSessionRecord>& records,
                                      const std::vector<SkippedLine>& kept, std::uint64_t bound);

// Gives every record whose id is absent or blank a fresh id; returns how many.
std::size_t fill_missing_record_ids(std::vector<StoredSessionRecord>& records);

// The compaction side file: pretty JSON, keys in declared order, no final "\n".
std::string compaction_file_text(const CompactionData& data);
std::expected<CompactionData, std::string> parse_compaction(std::string_view text);

// A reader's message with the position of the end of `text` appended
// (" at line L column C"), the form JSON reader errors take.
std::string at_end_of(std::string_view message, std::string_view text);

}  // namespace vantorel::session
