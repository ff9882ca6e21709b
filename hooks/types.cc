#include "hooks/types.h"

namespace vantorel::hooks {

std::string_view wire_name(HookEventName event) {
  switch (event) {
    case HookEventName::PreToolUse: return "PreToolUse";
    case HookEventName::PermissionRequest: return "PermissionRequest";
    case HookEventName::PostToolUse: return "PostToolUse";
    case HookEventName::SessionStart: return "SessionStart";
    case HookEventName::UserPromptSubmit: return "UserPromptSubmit";
  }
  return "";
}

std::string_view kebab_name(HookEventName event) {
  switch (event) {
    case HookEventName::PreToolUse: return "pre-tool-use";
    case HookEventName::PermissionRequest: return "permission-request";
    case HookEventName::PostToolUse: return "post-tool-use";
    case HookEventName::SessionStart: return "session-start";
    case HookEventName::UserPromptSubmit: return "user-prompt-submit";
  }
  return "";
}

std::string_view handler_type_name(HookHandlerType type) {
  switch (type) {
    case HookHandlerType::Command: return "command";
    case HookHandlerType::Prompt: return "prompt";
    case HookHandlerType::Agent: return "agent";
  }
  return "";
}

std::string_view source_name(HookSource source) {
  return source == HookSource::User ? "user" : "project";
}

std::string_view trust_status_name(HookTrustStatus status) {
  switch (status) {
    case HookTrustStatus::Untrusted: return "untrusted";
    case HookTrustStatus::Trusted: return "trusted";
    case HookTrustStatus::Modified: return "modified";
  }
  return "";
}

HookHandlerType HookHandlerConfig::type() const {
  switch (value.index()) {
    case 0: return HookHandlerType::Command;
    case 1: return HookHandlerType::Prompt;
    default: return HookHandlerType::Agent;
  }
}

std::array<std::pair<HookEventName, std::vector<MatcherGroup>>, 5> HookEventsToml::into_groups() && {
  return {{
      {HookEventName::PreToolUse, std::move(pre_tool_use)},
      {HookEventName::PermissionRequest, std::move(permission_request)},
      {HookEventName::PostToolUse, std::move(post_tool_use)},
      {HookEventName::SessionStart, std::move(session_start)},
      {HookEventName::UserPromptSubmit, std::move(user_prompt_submit)},
  }};
}

bool HookDiscoveryEntry::matches(std::optional<std::string_view> tool_name) const {
  if (!matcher) return true;
  return tool_name && *tool_name == *matcher;
}

Json to_json(const HookMetadata& row) {
  Json j = Json::object();
  j["key"] = row.key;
  j["event_name"] = wire_name(row.event_name);
  j["handler_type"] = handler_type_name(row.handler_type);
  if (row.matcher) j["matcher"] = *row.matcher;
  if (row.command) j["command"] = *row.command;
  if (row.command_windows) j["command_windows"] = *row.command_windows;
  if (row.timeout_sec) j["timeout_sec"] = *row.timeout_sec;
  j["async"] = row.async;
  if (row.status_message) j["status_message"] = *row.status_message;
  j["source_path"] = row.source_path;
  j["source"] = source_name(row.source);
  j["display_order"] = row.display_order;
  j["enabled"] = row.enabled;
  j["current_hash"] = row.current_hash;
  j["trust_status"] = trust_status_name(row.trust_status);
  j["requires_trust"] = row.requires_trust;
  return j;
}

Json to_json(const HooksListResult& result) {
  Json hooks = Json::array();
  for (const auto& row : result.hooks) hooks.push_back(to_json(row));
  Json j = Json::object();
  j["hooks"] = std::move(hooks);
  j["warnings"] = result.warnings;
  j["errors"] = result.errors;
  j["user_hooks_path"] = result.user_hooks_path;
  if (result.project_hooks_path) j["project_hooks_path"] = *result.project_hooks_path;
  return j;
}

}  // namespace vantorel::hooks
