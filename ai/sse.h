#pragma once
// Server-sent events: an incremental parser of the event-stream format and
// the payload reader that the provider clients sit on.
//
// Both are fed the response body piece by piece as it arrives, in pieces of
// any size (a line ending or a byte-order mark may be split between two
// pieces). Neither is thread-safe: one reader per body, used by one thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::ai::sse {

// One dispatched event.
struct SsePayload {
  std::string event;  // its "event" field, "message" when it had none
  std::string data;   // its "data" lines joined by "\n", untrimmed
  std::string id;     // the last event id of the stream so far
  std::optional<std::chrono::milliseconds> retry;  // its own "retry" field

  friend bool operator==(const SsePayload&, const SsePayload&) = default;
};

// The event-stream framing: an optional UTF-8 byte-order mark at the very
// start, lines ended by CR, LF or CRLF, comment lines starting with ":",
// "field: value" lines, and an event dispatched at each blank line. Data
// lines of one event are joined with "\n"; an event without data lines is
// not dispatched; the id persists from event to event. At the end of the
// body an event that no blank line closed is discarded.
//
// Text that is not valid UTF-8 is a read error: the parser stops and
// error() says why. So is a line, or the data of one event, longer than the
// parser's limit: a server that never ends a line or an event cannot make
// the reader hold more than that.
class SseParser {
 public:
  static constexpr std::size_t kDefaultMaxEventBytes = std::size_t{64} << 20;

  explicit SseParser(std::size_t max_event_bytes = kDefaultMaxEventBytes) : max_event_bytes_(max_event_bytes) {}

  // Parses `bytes`, appending every event completed by them to `out`.
  // Returns false once the stream is in error (nothing more is parsed).
  bool feed(std::string_view bytes, std::vector<SsePayload>& out);
  // The end of the body: drops a partial line and an unterminated event.
  void finish();

  const std::optional<std::string>& error() const { return error_; }

 private:
  void process(std::string_view bytes, std::vector<SsePayload>& out);
  void process_line(std::string_view line, std::vector<SsePayload>& out);
  void dispatch(std::vector<SsePayload>& out);
  void too_long();

  std::size_t max_event_bytes_;
  std::string head_;  // first bytes, until the byte-order mark is settled
  bool bom_settled_ = false;
  bool skip_lf_ = false;  // the previous piece ended in CR
  std::string line_;      // a line not yet ended
  std::string data_;
  bool has_data_ = false;
  std::string event_;
  std::string last_id_;
  std::optional<std::chrono::milliseconds> retry_;
  std::optional<std::string> error_;
};

// Turns a response body into payloads for a client: every event of the
// parser, except that an event whose data, trimmed of white space, is
// exactly "[DONE]" ends the payloads (it is not handed on, and nothing after
// it is read).
class PayloadReader {
 public:
  enum class Status {
    kMore,    // feed the next piece
    kDone,    // "[DONE]" was met: stop reading the body
    kFailed,  // read error: error() holds its text
  };

  explicit PayloadReader(std::size_t max_event_bytes = SseParser::kDefaultMaxEventBytes)
      : parser_(max_event_bytes) {}

  Status feed(std::string_view bytes, std::vector<SsePayload>& out);
  // The end of the body.
  void finish() { parser_.finish(); }
  std::string error() const { return parser_.error().value_or(std::string()); }
  Status status() const { return status_; }

 private:
  SseParser parser_;
  std::vector<SsePayload> scratch_;
  Status status_ = Status::kMore;
};

// True when `data` is the end marker "[DONE]" once white space is trimmed.
bool is_done_marker(std::string_view data);

}  // namespace vantorel::ai::sse
