#include "weixin/config.h"

#include "base/json_member.h"
#include "base/text.h"

namespace vantorel::weixin {

namespace {

// An array's string elements, or a string's comma-separated pieces; each
// trimmed, the blank ones dropped, order and duplicates kept.
std::vector<std::string> list_field(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  const Json* value = base::any_member(object, key);
  if (value == nullptr) return out;
  auto add = [&out](std::string_view piece) {
    auto trimmed = base::trim(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  };
  if (value->is_array()) {
    for (const Json& element : *value) {
      if (element.is_string()) add(element.get_ref<const std::string&>());
    }
  } else if (value->is_string()) {
    std::string_view text = value->get_ref<const std::string&>();
    while (true) {
      auto comma = text.find(',');
      add(text.substr(0, comma));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
  }
  return out;
}

// Policy names are taken byte for byte, neither trimmed nor case-folded.
DmPolicy dm_policy_field(const Json& object) {
  auto name = base::string_member(object, "dmPolicy");
  if (name == "allowlist") return DmPolicy::Allowlist;
  if (name == "disabled") return DmPolicy::Disabled;
  if (name == "pairing") return DmPolicy::Pairing;
  return DmPolicy::Open;
}

GroupPolicy group_policy_field(const Json& object) {
  auto name = base::string_member(object, "groupPolicy");
  if (name == "open") return GroupPolicy::Open;
  if (name == "allowlist") return GroupPolicy::Allowlist;
  return GroupPolicy::Disabled;
}

}  // namespace

std::string string_field(const Json& object, std::string_view key) {
  auto value = base::string_member(object, key);
  if (!value) return "";
  return std::string(base::trim(*value));
}

std::optional<std::string> optional_string_field(const Json& object, std::string_view key) {
  auto value = string_field(object, key);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> clean_url(std::string_view text) {
  auto trimmed = base::trim(text);
  if (trimmed.empty()) return std::nullopt;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

std::string trimmed_url_field(const Json& object, std::string_view key, std::string_view fallback) {
  auto value = base::string_member(object, key);
  std::optional<std::string> cleaned = value ? clean_url(*value) : std::nullopt;
  return cleaned ? *cleaned : std::string(fallback);
}

WeixinConfig normalize_config_value(const Json& value) {
  WeixinConfig config;
  if (!value.is_object()) return config;
  config.account_id = string_field(value, "accountId");
  config.token = string_field(value, "token");
  config.base_url = trimmed_url_field(value, "baseUrl", kDefaultBaseUrl);
  config.cdn_base_url = trimmed_url_field(value, "cdnBaseUrl", kDefaultCdnBaseUrl);
  config.dm_policy = dm_policy_field(value);
  config.group_policy = group_policy_field(value);
  config.allow_from = list_field(value, "allowFrom");
  config.group_allow_from = list_field(value, "groupAllowFrom");
  config.split_multiline_messages = base::true_member(value, "splitMultilineMessages");
  config.enabled = base::true_member(value, "enabled");
  config.default_agent_id = string_field(value, "defaultAgentId");
  return config;
}

}  // namespace vantorel::weixin
