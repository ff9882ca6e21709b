#pragma once
// Hook definitions as the hooks files hold them, and the rows discovery
// builds from them.
//
// A hook is one handler of one matcher group of one event in a `hooks.json`
// file. Its key (file path, event, group index, handler index) addresses the
// per-hook state kept in the configuration file; its hash pins the exact
// definition the user trusted.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"

namespace vantorel::hooks {

using base::Json;

// The points of an agent run hooks attach to, in their fixed order.
enum class HookEventName { PreToolUse, PermissionRequest, PostToolUse, SessionStart, UserPromptSubmit };

// The spelling in hooks files and JSON ("PreToolUse").
std::string_view wire_name(HookEventName event);
// The spelling inside hook keys and warnings ("pre-tool-use").
std::string_view kebab_name(HookEventName event);

enum class HookHandlerType { Command, Prompt, Agent };
std::string_view handler_type_name(HookHandlerType type);

enum class HookSource { User, Project };
std::string_view source_name(HookSource source);

enum class HookTrustStatus { Untrusted, Trusted, Modified };
std::string_view trust_status_name(HookTrustStatus status);

// A shell command run with the event payload on its standard input.
struct HookCommandHandler {
  std::string command;
  std::optional<std::string> command_windows;  // kept, listed and hashed; never used to run
  std::optional<std::uint64_t> timeout;        // seconds, as written
  bool async = false;                          // kept, listed and hashed; never changes a run
  std::optional<std::string> status_message;

  bool operator==(const HookCommandHandler&) const = default;
};

// Accepted and listed, never run.
struct HookPromptHandler {
  bool operator==(const HookPromptHandler&) const = default;
};
struct HookAgentHandler {
  bool operator==(const HookAgentHandler&) const = default;
};

// One handler of a matcher group, tagged by "type" in the file.
struct HookHandlerConfig {
  using Command = HookCommandHandler;
  using Prompt = HookPromptHandler;
  using Agent = HookAgentHandler;

  std::variant<Command, Prompt, Agent> value;

  HookHandlerType type() const;
  // The command handler's members, or null for prompt and agent handlers.
  const Command* command() const { return std::get_if<Command>(&value); }

  bool operator==(const HookHandlerConfig&) const = default;
};

struct MatcherGroup {
  std::optional<std::string> matcher;  // exact match target; none matches every run
  std::vector<HookHandlerConfig> hooks;

  bool operator==(const MatcherGroup&) const = default;
};

// The "hooks" object of a hooks file: one group list per event.
struct HookEventsToml {
  std::vector<MatcherGroup> pre_tool_use;
  std::vector<MatcherGroup> permission_request;
  std::vector<MatcherGroup> post_tool_use;
  std::vector<MatcherGroup> session_start;
  std::vector<MatcherGroup> user_prompt_submit;

  // Always five pairs, in event order.
  std::array<std::pair<HookEventName, std::vector<MatcherGroup>>, 5> into_groups() &&;

  bool operator==(const HookEventsToml&) const = default;
};

struct HooksFile {
  HookEventsToml hooks;
};

// One configured handler as "hooks.list" shows it.
struct HookMetadata {
  std::string key;
  HookEventName event_name = HookEventName::PreToolUse;
  HookHandlerType handler_type = HookHandlerType::Command;
  std::optional<std::string> matcher;
  std::optional<std::string> command;
  std::optional<std::string> command_windows;
  std::optional<std::uint64_t> timeout_sec;
  bool async = false;
  std::optional<std::string> status_message;
  std::string source_path;
  HookSource source = HookSource::User;
  std::uint64_t display_order = 0;
  bool enabled = true;
  std::string current_hash;
  HookTrustStatus trust_status = HookTrustStatus::Untrusted;
  bool requires_trust = true;
};

// One configured handler as the runner sees it: the row plus its definition.
struct HookDiscoveryEntry : HookMetadata {
  HookHandlerConfig handler;
  // The digest the user trusted, as stored in the configuration; the runner
  // checks the definition it is about to run against it.
  std::optional<std::string> trusted_hash;

  // True when the entry has no matcher, or a tool name is given and equals
  // the matcher byte for byte.
  bool matches(std::optional<std::string_view> tool_name) const;
};

struct HooksListResult {
  std::vector<HookMetadata> hooks;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::string user_hooks_path;
  std::optional<std::string> project_hooks_path;
};

// JSON forms, keys in byte order; absent optionals are left out.
Json to_json(const HookMetadata& row);
Json to_json(const HooksListResult& result);

}  // namespace vantorel::hooks
