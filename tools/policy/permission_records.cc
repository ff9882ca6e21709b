#include "tools/policy/permission_records.h"

#include "base/log.h"

namespace vantorel::tools::policy {

base::Json to_json(const PermissionRequestData& data) {
  using Data = PermissionRequestData;
  static const auto kFields = base::record::WritableFields<Data>("PermissionRequestData")
                                  .required("request_id", &Data::request_id)
                                  .required("tool", &Data::tool)
                                  .required("params", &Data::params)
                                  .required("reason", &Data::reason)
                                  .required("dangerous", &Data::dangerous)
                                  .optional("countdown_seconds", &Data::countdown_seconds)
                                  .required("allow_session_scope", &Data::allow_session_scope)
                                  .optional("session_id", &Data::session_id)
                                  .required("request_count_for_session", &Data::request_count_for_session)
                                  .optional("grant_subject", &Data::grant_subject)
                                  .optional("grant_pattern", &Data::grant_pattern);
  return kFields.write(data);
}

base::record::Result<PermissionResponseData> read_value(const base::record::Input& in,
                                                        base::record::As<PermissionResponseData>) {
  static const auto kFields = base::record::Fields<PermissionResponseData>("PermissionResponseData")
                                  .required("request_id", &PermissionResponseData::request_id)
                                  .required("decision", &PermissionResponseData::decision)
                                  .optional("scope", &PermissionResponseData::scope);
  return kFields.read(in);
}

PolicyDecision parse_permission_decision(std::string_view decision) {
  if (decision == "allow") return PolicyDecision::Allow;
  if (decision != "deny") {
    base::log::warn("tools::policy::permission", "unknown permission decision, defaulting to deny",
                    {{"decision", decision}});
  }
  return PolicyDecision::Deny;
}

}  // namespace vantorel::tools::policy
