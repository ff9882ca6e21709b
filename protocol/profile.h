#pragma once
// Runtime profiles: how much the host may do through this runtime. `Local`
// allows everything; `Cloud` is a restricted profile for a runtime working on
// someone else's machine, with short allow-lists of methods and tools. The
// program's own entry always runs `Local`.

#include <cstdint>
#include <string_view>

namespace vantorel::protocol {

enum class RuntimeProfile : std::uint8_t {
  Local = 0,
  Cloud = 1,
};

// Whether a protocol method may run under the profile. Names are compared
// byte for byte.
bool allows_method(RuntimeProfile profile, std::string_view method);

// Whether a tool (built-in or host-declared) may run under the profile.
bool allows_tool(RuntimeProfile profile, std::string_view tool_name);

}  // namespace vantorel::protocol
