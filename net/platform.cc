#include "net/platform.h"

namespace vantorel::net::platform {

// Linux (and any system without settings of its own): libcurl's defaults
// already are the system's, so there is nothing to add.
NetworkSettings system_network_settings() { return {}; }

}  // namespace vantorel::net::platform
