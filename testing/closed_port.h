#pragma once
// A loopback port where nothing listens, for tests that need a connection
// to be refused.

#include <cstdint>

namespace vantorel::testing {

// A port on 127.0.0.1 that refuses every connection for as long as this
// process lives: a socket stays bound to it without listening, so no other
// test process running at the same time can be given the port and answer
// on it. Every call gives the same port.
std::uint16_t closed_port();

}  // namespace vantorel::testing
