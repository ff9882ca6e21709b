#pragma once
// Lines a runtime writes on its own: event lines while a request runs, and
// the error line that ends a streaming request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "protocol/line_sender.h"

namespace vantorel::protocol {

// An event line {"data":…,"event":…,"id":…} (keys in byte order), compact.
std::string event_line(const std::optional<std::string>& id, std::string_view event, base::Json data);

// Writes one error line {"error":{"code":…,"message":…},"id":…} (keys in
// byte order, id null when absent) through the sender: how a streaming
// request that cannot go on is ended. A failed send is ignored: the host has
// gone.
void send_error_response(const LineSender& sender, const std::optional<std::string>& id, std::int32_t code,
                         std::string_view message);

}  // namespace vantorel::protocol
