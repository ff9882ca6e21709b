#pragma once
// The records of the permission exchange: the data of a "permission_request"
// event and the host's answer.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/record.h"
#include "tools/policy/rule.h"

namespace vantorel::tools::policy {

// The "data" of a "permission_request" event. Every key is always written
// (absent optionals as null), keys in byte order.
struct PermissionRequestData {
  std::string request_id;  // "perm-" + UUID v4
  std::string tool;
  base::Json params;
  std::string reason;
  bool dangerous = false;
  std::optional<std::uint64_t> countdown_seconds;
  bool allow_session_scope = false;
  std::optional<std::string> session_id;
  std::uint32_t request_count_for_session = 0;
  std::optional<std::string> grant_subject;
  std::optional<std::string> grant_pattern;  // never set by this system
};

base::Json to_json(const PermissionRequestData& data);

// The parameters of "permission.respond", and what a waiting caller receives.
struct PermissionResponseData {
  std::string request_id;
  std::string decision;  // "allow" | "deny"
  std::optional<std::string> scope;  // "once" | "session"
};

base::record::Result<PermissionResponseData> read_value(const base::record::Input& in,
                                                        base::record::As<PermissionResponseData>);

// "allow" is Allow; everything else is Deny, with a warning unless it is
// "deny".
PolicyDecision parse_permission_decision(std::string_view decision);

}  // namespace vantorel::tools::policy
