/*
 * Appends each event line piece by piece to one string: the data key, the data's JSON text, then a
 * tail with the event and id that closes the object. An event without data opens the brace itself
 * and goes straight to the tail. The error line is built as a JSON tree and dumped instead.
 */
#include "protocol/event.h"

#include "base/quote.h"

namespace vantorel::protocol {

namespace {

constexpr std::string_view kDataKey = R"({"data":)";
// No leading comma, unlike kIdKey: without data this key comes right after the opening brace, so
// end() adds the comma only when data precedes it.
constexpr std::string_view kEventKey = R"("event":)";
constexpr std::string_view kIdKey = R"(,"id":)";
constexpr std::string_view kNullId = "null";

}  // namespace

void EventFrame::begin(std::string& line) const { line += kDataKey; }

void EventFrame::end(std::string& line) const {
  line += ',';
  append_tail(line);
}

void EventFrame::append_tail(std::string& line) const {
  line += kEventKey;
  base::append_dumped_string(line, event_);
  line += kIdKey;
  // Only an absent id becomes null; an empty one is written as "".
  if (id_) {
    base::append_dumped_string(line, *id_);
  } else {
    line += kNullId;
  }
  line += '}';
}

// The two ones count end()'s comma and the closing brace: event "x" without an id gives
// 8+1+8+3+6+4+1 = 31.
std::size_t EventFrame::size() const {
  // Exact for UTF-8 names and ids; dump's replacement of other bytes may
  // take a little more, which the line then grows by.
  return kDataKey.size() + 1 + kEventKey.size() + base::json_quoted_size(event_) + kIdKey.size() +
         (id_ ? base::json_quoted_size(*id_) : kNullId.size()) + 1;
}

std::string event_line(const std::optional<std::string>& id, std::string_view event, const base::Json& data) {
  const EventFrame frame(id, event);
  std::string line;
  frame.begin(line);
  base::append_dump(line, data);
  frame.end(line);
  return line;
}

std::string event_line_quoted(const std::optional<std::string>& id, std::string_view event, std::string_view text) {
  const EventFrame frame(id, event);
  std::string line;
  line.reserve(frame.size() + base::json_quoted_size(text));
  frame.begin(line);
  base::append_dumped_string(line, text);
  frame.end(line);
  return line;
}

std::string event_line_without_data(const std::optional<std::string>& id, std::string_view event) {
  const EventFrame frame(id, event);
  std::string line = "{";
  frame.append_tail(line);
  return line;
}

std::string error_response_line(const std::optional<std::string>& id, std::int32_t code, std::string_view message) {
  base::Json line = base::Json::object();
  line["error"] = {{"code", code}, {"message", std::string(message)}};
  line["id"] = base::or_null(id);
  return base::dump(line);
}

void send_error_response(const LineSender& sender, const std::optional<std::string>& id, std::int32_t code,
                         std::string_view message) {
  sender.send(error_response_line(id, code, message));
}

}  // namespace vantorel::protocol
