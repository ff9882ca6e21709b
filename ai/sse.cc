/*
 * Cuts a response body into lines and lines into events. Bytes pass from PayloadReader::feed to
 * SseParser::feed, which settles the byte-order mark; process then finds line ends, process_line
 * fills the fields of the current event, and dispatch appends it to the caller's vector at a blank
 * line. Whatever a piece leaves unfinished waits in members, so pieces must be fed in body order.
 * An error is final: later calls parse nothing.
 */
#include "ai/sse.h"

#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace vantorel::ai::sse {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Digits only, at least one, fitting in 64 bits.
std::optional<std::chrono::milliseconds> parse_retry(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::int64_t ms = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying. For 9223372036854775808 the last digit finds ms at
    // 922337203685477580, above the allowed 922337203685477579, and the value is refused; ending
    // in 7 it would still fit.
    if (ms > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    ms = ms * 10 + (c - '0');
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace

bool SseParser::feed(std::string_view bytes, std::vector<SsePayload>& out) {
  if (error_) return false;
  if (!bom_settled_) {
    std::size_t i = 0;
    bool mismatch = false;
    while (head_.size() < kBom.size() && i < bytes.size()) {
      head_.push_back(bytes[i++]);
      if (head_.back() != kBom[head_.size() - 1]) {
        mismatch = true;
        break;
      }
    }
    if (!mismatch && head_.size() < kBom.size()) return true;  // still undecided
    bom_settled_ = true;
    std::string head = std::move(head_);
    head_.clear();
    // The bytes held back, the mismatching one included, are ordinary text and must be parsed
    // before the rest of the piece. A complete mark is simply not passed on.
    if (mismatch) process(head, out);
    bytes.remove_prefix(i);
  }
  process(bytes, out);
  return !error_;
}

void SseParser::process(std::string_view bytes, std::vector<SsePayload>& out) {
  std::size_t pos = 0;
  const std::size_t n = bytes.size();
  // An empty piece must leave the flag set, since the LF may still come.
  if (skip_lf_ && n > 0) {
    if (bytes[0] == '\n') pos = 1;
    skip_lf_ = false;
  }
  while (pos < n && !error_) {
    const char* start = bytes.data() + pos;
    const std::size_t rem = n - pos;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', rem));
    const std::size_t lf_off = lf ? static_cast<std::size_t>(lf - start) : rem;
    // Searching for CR only in front of the LF finds whichever ends the line first.
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', lf_off));
    std::size_t end = 0;
    std::size_t next = 0;
    if (cr) {
      end = static_cast<std::size_t>(cr - start);
      if (end + 1 < rem) {
        next = end + 1 + (start[end + 1] == '\n' ? 1 : 0);
      } else {
        next = end + 1;
        skip_lf_ = true;  // a CRLF may be split between two pieces
      }
    } else if (lf) {
      end = lf_off;
      next = end + 1;
    } else {
      if (line_.size() + rem > max_event_bytes_) {
        too_long();
        break;
      }
      line_.append(start, rem);
      break;
    }
    if (line_.empty()) {
      process_line(std::string_view(start, end), out);
    } else {
      line_.append(start, end);
      process_line(line_, out);
      line_.clear();
    }
    pos += next;
  }
}

void SseParser::process_line(std::string_view line, std::vector<SsePayload>& out) {
  // Checked on whole lines, so a character split between two pieces has been joined again by now.
  if (!is_ascii(line) && !base::is_valid_utf8(line)) {
    error_ = "invalid UTF-8 in event stream";
    return;
  }
  if (line.empty()) {
    dispatch(out);
    return;
  }
  if (line.front() == ':') return;  // comment
  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    if (data_.size() + value.size() + 1 > max_event_bytes_) {
      // The line may be a view of line_, which too_long empties, so nothing may read it after this
      // call.
      too_long();
      return;
    }
    // The flag and not data_.empty() decides: two empty data lines must give "\n".
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  } else if (field == "retry") {
    if (auto retry = parse_retry(value)) retry_ = retry;
  }
  // Any other field is ignored.
}

void SseParser::dispatch(std::vector<SsePayload>& out) {
  if (has_data_) {
    SsePayload payload;
    payload.event = event_.empty() ? std::string("message") : std::move(event_);
    payload.data = std::move(data_);
    payload.id = last_id_;
    payload.retry = retry_;
    out.push_back(std::move(payload));
  }
  // Runs for an event without data as well, so its name and retry time do not leak into the next
  // one. The last id is kept on purpose.
  data_.clear();
  has_data_ = false;
  event_.clear();
  retry_.reset();
}

void SseParser::too_long() {
  error_ = "event stream line or event longer than " + std::to_string(max_event_bytes_) + " bytes";
  line_.clear();
  line_.shrink_to_fit();
  data_.clear();
  data_.shrink_to_fit();
}

void SseParser::finish() {
  head_.clear();
  line_.clear();
  data_.clear();
  has_data_ = false;
  event_.clear();
  retry_.reset();
  skip_lf_ = false;
}

PayloadReader::Status PayloadReader::feed(std::string_view bytes, std::vector<SsePayload>& out) {
  if (status_ != Status::kMore) return status_;
  const std::size_t first = out.size();
  const bool ok = parser_.feed(bytes, out);
  // Looks at the new events alone, as the caller's vector may hold earlier ones. The marker is
  // checked before the parser's result, so a read error behind it in the same piece still ends as
  // kDone.
  for (std::size_t i = first; i < out.size(); ++i) {
    if (is_done_marker(out[i].data)) {
      out.resize(i);
      status_ = Status::kDone;
      return status_;
    }
  }
  if (!ok) status_ = Status::kFailed;
  return status_;
}

bool is_done_marker(std::string_view data) {
  return base::trim(data) == "[DONE]";
}

}  // namespace vantorel::ai::sse
