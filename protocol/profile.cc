/*
 * Answers whether a profile may use a method or tool: Local passes at once, and otherwise the name
 * must match fixed lists, so an unknown name is refused. Methods may also match by prefix; tools
 * need an exact name.
 */
#include "protocol/profile.h"

#include <array>

namespace vantorel::protocol {

namespace {

constexpr std::array<std::string_view, 9> kCloudMethods = {
    "ping",        "version",      "tool.list",      "tool.execute",       "tool.update",
    "tool.respond", "agent.cancel", "request.cancel", "permission.respond",
};

// The dot is part of the match: "session.x" passes, "sessions" does not. "tool." is absent, so
// tool methods need their own entry above.
constexpr std::array<std::string_view, 3> kCloudMethodPrefixes = {"agent.", "session.", "temporal."};

constexpr std::array<std::string_view, 9> kCloudTools = {
    "ls", "read", "edit", "glob", "grep", "write", "web_fetch", "web_search", "run_process",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

bool allows_method(RuntimeProfile profile, std::string_view method) {
  if (profile == RuntimeProfile::Local) return true;
  if (contains(kCloudMethods, method)) return true;
  for (std::string_view prefix : kCloudMethodPrefixes) {
    if (method.starts_with(prefix)) return true;
  }
  return false;
}

bool allows_tool(RuntimeProfile profile, std::string_view tool_name) {
  if (profile == RuntimeProfile::Local) return true;
  return contains(kCloudTools, tool_name);
}

}  // namespace vantorel::protocol
