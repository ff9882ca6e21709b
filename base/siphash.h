#pragma once
// SipHash-1-3: a keyed 64-bit hash of a byte string (one compression round
// per 8-byte block, three finalisation rounds). Not a cryptographic digest:
// it is for fingerprints that must stay the same across runs and builds,
// where std::hash promises nothing.

#include <cstdint>
#include <string_view>

namespace vantorel::base {

// The SipHash-1-3 value of `data` under the 128-bit key (k0, k1).
std::uint64_t siphash13(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace vantorel::base
