#pragma once
// The "hooks." method family: listing the configured hooks and recording the
// user's trust and enabled decisions in the configuration file.

#include "core/protocol.h"

namespace vantorel::core::handler::hooks {

// Serves "hooks.list", "hooks.trust" and "hooks.set-enabled"; any other name
// answers -1 "unknown hooks method: {}". Blocks on file reads and writes.
Response handle(const Request& request);

Response cmd_list(const Request& request);
Response cmd_trust(const Request& request);
Response cmd_set_enabled(const Request& request);

}  // namespace vantorel::core::handler::hooks
