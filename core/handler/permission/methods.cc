#include "core/handler/permission/methods.h"

#include "base/record.h"

namespace vantorel::core::handler::permission {

namespace record = base::record;

namespace {

struct HoldParams {
  std::string request_id;
  bool held = false;
};
struct YoloParams {
  std::string session_id;
  bool enabled = false;
};
struct GrantParams {
  std::string session_id;
  std::string subject;
  std::string pattern;
};
struct SessionParams {
  std::string session_id;
};

// Each record is named "Params" in messages, as each is its method's own.
template <class T>
record::Result<T> read_params(const Json& json);

template <>
record::Result<HoldParams> read_params<HoldParams>(const Json& json) {
  static const auto kFields = record::Fields<HoldParams>("Params")
                                  .required("request_id", &HoldParams::request_id)
                                  .required("held", &HoldParams::held);
  return kFields.read(json);
}
template <>
record::Result<YoloParams> read_params<YoloParams>(const Json& json) {
  static const auto kFields = record::Fields<YoloParams>("Params")
                                  .required("session_id", &YoloParams::session_id)
                                  .required("enabled", &YoloParams::enabled);
  return kFields.read(json);
}
template <>
record::Result<GrantParams> read_params<GrantParams>(const Json& json) {
  static const auto kFields = record::Fields<GrantParams>("Params")
                                  .required("session_id", &GrantParams::session_id)
                                  .required("subject", &GrantParams::subject)
                                  .required("pattern", &GrantParams::pattern);
  return kFields.read(json);
}
template <>
record::Result<SessionParams> read_params<SessionParams>(const Json& json) {
  static const auto kFields =
      record::Fields<SessionParams>("Params").required("session_id", &SessionParams::session_id);
  return kFields.read(json);
}

Response missing_params(const Request& request) {
  return Response::err(request.id, kInvalidRequest, "missing params");
}

Response invalid(const Request& request, std::string_view prefix, const record::Error& error) {
  return Response::err(request.id, kInvalidRequest, std::string(prefix) + error.message);
}

Response answer(const Request& request, std::string_view key, bool value) {
  Json out = Json::object();
  out[std::string(key)] = value;
  return Response::ok(request.id, std::move(out));
}

}  // namespace

Response handle_respond(const Request& request, PermissionBroker& broker) {
  if (!request.params) return missing_params(request);
  auto data = record::read<PermissionResponseData>(*request.params);
  if (!data) return invalid(request, "invalid permission response: ", data.error());
  // The waiting caller sees only the two decision words and the two scopes.
  data->decision = parse_decision(data->decision) == PolicyDecision::Allow ? "allow" : "deny";
  if (data->scope && *data->scope != "once" && *data->scope != "session") data->scope.reset();
  std::string request_id = data->request_id;
  bool resolved = broker.resolve(request_id, std::move(*data));
  return answer(request, "resolved", resolved);
}

Response handle_set_hold(const Request& request, PermissionBroker& broker) {
  if (!request.params) return missing_params(request);
  auto params = read_params<HoldParams>(*request.params);
  if (!params) return invalid(request, "invalid permission hold params: ", params.error());
  return answer(request, "updated", broker.set_hold(params->request_id, params->held));
}

Response handle_set_yolo_mode(const Request& request, tools::policy::PolicyEngine& policy) {
  if (!request.params) return missing_params(request);
  auto params = read_params<YoloParams>(*request.params);
  if (!params) return invalid(request, "invalid params: ", params.error());
  policy.set_yolo_mode(params->session_id, params->enabled);
  return answer(request, "enabled", params->enabled);
}

Response handle_grant_session(const Request& request, tools::policy::PolicyEngine& policy) {
  if (!request.params) return missing_params(request);
  auto params = read_params<GrantParams>(*request.params);
  if (!params) return invalid(request, "invalid params: ", params.error());
  policy.grant_session(params->session_id, params->subject, params->pattern, PolicyDecision::Allow);
  return answer(request, "granted", true);
}

Response handle_get_yolo_mode(const Request& request, tools::policy::PolicyEngine& policy) {
  if (!request.params) return missing_params(request);
  auto params = read_params<SessionParams>(*request.params);
  if (!params) return invalid(request, "invalid params: ", params.error());
  return answer(request, "enabled", policy.is_yolo_mode(params->session_id));
}

}  // namespace vantorel::core::handler::permission
