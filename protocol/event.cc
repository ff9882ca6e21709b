#include "protocol/event.h"

namespace vantorel::protocol {

std::string event_line(const std::optional<std::string>& id, std::string_view event, base::Json data) {
  base::Json line = base::Json::object();
  line["data"] = std::move(data);
  line["event"] = std::string(event);
  line["id"] = base::or_null(id);
  return base::dump(line);
}

void send_error_response(const LineSender& sender, const std::optional<std::string>& id, std::int32_t code,
                         std::string_view message) {
  base::Json line = base::Json::object();
  line["error"] = {{"code", code}, {"message", std::string(message)}};
  line["id"] = base::or_null(id);
  sender.send(base::dump(line));
}

}  // namespace vantorel::protocol
