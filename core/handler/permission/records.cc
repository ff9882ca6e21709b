#include "core/handler/permission/records.h"

#include "base/log.h"

namespace vantorel::core::handler::permission {

namespace {

template <class T>
base::Json or_null(const std::optional<T>& value) {
  return value ? base::Json(*value) : base::Json();
}

}  // namespace

base::Json to_json(const PermissionRequestData& data) {
  base::Json out = base::Json::object();
  out["allow_session_scope"] = data.allow_session_scope;
  out["countdown_seconds"] = or_null(data.countdown_seconds);
  out["dangerous"] = data.dangerous;
  out["grant_pattern"] = or_null(data.grant_pattern);
  out["grant_subject"] = or_null(data.grant_subject);
  out["params"] = data.params;
  out["reason"] = data.reason;
  out["request_count_for_session"] = data.request_count_for_session;
  out["request_id"] = data.request_id;
  out["session_id"] = or_null(data.session_id);
  out["tool"] = data.tool;
  return out;
}

base::record::Result<PermissionResponseData> read_value(const base::record::Input& in,
                                                        base::record::As<PermissionResponseData>) {
  static const auto kFields = base::record::Fields<PermissionResponseData>("PermissionResponseData")
                                  .required("request_id", &PermissionResponseData::request_id)
                                  .required("decision", &PermissionResponseData::decision)
                                  .optional("scope", &PermissionResponseData::scope);
  return kFields.read(in);
}

PolicyDecision parse_decision(std::string_view decision) {
  if (decision == "allow") return PolicyDecision::Allow;
  if (decision != "deny") {
    base::log::warn("core::handler::permission", "unknown permission decision, defaulting to deny",
                    {{"decision", decision}});
  }
  return PolicyDecision::Deny;
}

}  // namespace vantorel::core::handler::permission
