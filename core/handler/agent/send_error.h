#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/stdio/output.h"

namespace vantorel::core::handler::agent {

// Writes one error line {"error":{"code":…,"message":…},"id":…} (keys in
// byte order, id null when absent) through the sender. A failed send is
// ignored: the host has gone.
void send_error_response(const stdio::OutputSender& sender, const std::optional<std::string>& id,
                         std::int32_t code, std::string_view message);

}  // namespace vantorel::core::handler::agent
