#pragma once
// A loopback port where nothing listens, for tests that need a connection
// to be refused.

#include <cstdint>

namespace vantorel::testing {

// A port on 127.0.0.1 that was free a moment ago: bound, read and released.
std::uint16_t closed_port();

}  // namespace vantorel::testing
