/*
 * Builds an error answer as a JSON object and sends it as one line, writing a null id when the
 * request had none so that the key is present either way.
 */
#include "core/handler/agent/send_error.h"

#include "base/json.h"

namespace vantorel::core::handler::agent {

void send_error_response(const stdio::OutputSender& sender, const std::optional<std::string>& id,
                         std::int32_t code, std::string_view message) {
  base::Json line = base::Json::object();
  line["error"] = {{"code", code}, {"message", std::string(message)}};
  line["id"] = id ? base::Json(*id) : base::Json(nullptr);
  sender.send(base::dump(line));
}

}  // namespace vantorel::core::handler::agent
