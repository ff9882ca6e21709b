#pragma once
// Lines a runtime writes on its own: event lines while a request runs, and
// the error line that ends a streaming request.
//
// Every event line is framed here, and only here:
//   {"data":<data>,"event":<event>,"id":<request id, or null>}
// the keys in byte order as base::dump writes them, the event and the id as
// dump writes a string; an event without data leaves "data" out. The data
// comes as a JSON value, as a text (the line's data is that string), or
// streamed into the line by a writer of its own through EventFrame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "protocol/line_sender.h"

namespace vantorel::protocol {

// The frame around an event line's data, for a writer that appends the
// data's JSON text itself (a long reply, written without a tree):
//   EventFrame frame(id, event);
//   std::string line;
//   frame.begin(line);   // then the data's JSON text
//   frame.end(line);
// `size()` is what begin and end append together, so that a caller can
// make the line in one allocation. Refers to `id` and `event`: both must
// outlive the frame.
class EventFrame {
 public:
  EventFrame(const std::optional<std::string>& id, std::string_view event) : id_(id), event_(event) {}

  void begin(std::string& line) const;
  void end(std::string& line) const;
  std::size_t size() const;

 private:
  friend std::string event_line_without_data(const std::optional<std::string>& id, std::string_view event);
  // `"event":…,"id":…}`, what follows the data (and its comma).
  void append_tail(std::string& line) const;

  const std::optional<std::string>& id_;
  std::string_view event_;
};

// The event line of `data`.
std::string event_line(const std::optional<std::string>& id, std::string_view event, const base::Json& data);
// The event line whose data is the string `text`, written without a JSON
// value of its own.
std::string event_line_quoted(const std::optional<std::string>& id, std::string_view event, std::string_view text);
// The event line of an event that has no data: {"event":…,"id":…}.
std::string event_line_without_data(const std::optional<std::string>& id, std::string_view event);

// The error line {"error":{"code":…,"message":…},"id":…} (keys in byte
// order, id null when absent): how a streaming request that cannot go on is
// ended.
std::string error_response_line(const std::optional<std::string>& id, std::int32_t code, std::string_view message);
// Writes error_response_line through the sender. A failed send is ignored:
// the host has gone.
void send_error_response(const LineSender& sender, const std::optional<std::string>& id, std::int32_t code,
                         std::string_view message);

}  // namespace vantorel::protocol
