#include "core/handler/permission/methods.h"

#include "base/record.h"
#include "core/handler/params.h"

namespace vantorel::core::handler {

namespace {

namespace record = base::record;
using tools::policy::PermissionBroker;
using tools::policy::PermissionResponseData;
using tools::policy::PolicyDecision;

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
record::Result<HoldParams> read_value(const record::Input& in, record::As<HoldParams>) {
  static const auto kFields = record::Fields<HoldParams>("Params")
                                  .required("request_id", &HoldParams::request_id)
                                  .required("held", &HoldParams::held);
  return kFields.read(in);
}
record::Result<YoloParams> read_value(const record::Input& in, record::As<YoloParams>) {
  static const auto kFields = record::Fields<YoloParams>("Params")
                                  .required("session_id", &YoloParams::session_id)
                                  .required("enabled", &YoloParams::enabled);
  return kFields.read(in);
}
record::Result<GrantParams> read_value(const record::Input& in, record::As<GrantParams>) {
  static const auto kFields = record::Fields<GrantParams>("Params")
                                  .required("session_id", &GrantParams::session_id)
                                  .required("subject", &GrantParams::subject)
                                  .required("pattern", &GrantParams::pattern);
  return kFields.read(in);
}
record::Result<SessionParams> read_value(const record::Input& in, record::As<SessionParams>) {
  static const auto kFields =
      record::Fields<SessionParams>("Params").required("session_id", &SessionParams::session_id);
  return kFields.read(in);
}

Response answer(const Request& request, std::string_view key, bool value) {
  Json out = Json::object();
  out[std::string(key)] = value;
  return Response::ok(request.id, std::move(out));
}

}  // namespace

Response permission_respond(const Request& request, PermissionBroker& broker) {
  auto data = read_params<PermissionResponseData>(request, "invalid permission response: ");
  if (!data) return std::move(data.error());
  // The waiting caller sees only the two decision words and the two scopes.
  data->decision = tools::policy::parse_permission_decision(data->decision) == PolicyDecision::Allow ? "allow" : "deny";
  if (data->scope && *data->scope != "once" && *data->scope != "session") data->scope.reset();
  std::string request_id = data->request_id;
  bool resolved = broker.resolve(request_id, std::move(*data));
  return answer(request, "resolved", resolved);
}

Response permission_set_hold(const Request& request, PermissionBroker& broker) {
  auto params = read_params<HoldParams>(request, "invalid permission hold params: ");
  if (!params) return std::move(params.error());
  return answer(request, "updated", broker.set_hold(params->request_id, params->held));
}

Response permission_set_yolo_mode(const Request& request, tools::policy::PolicyEngine& policy) {
  auto params = read_params<YoloParams>(request, "invalid params: ");
  if (!params) return std::move(params.error());
  policy.set_yolo_mode(params->session_id, params->enabled);
  return answer(request, "enabled", params->enabled);
}

Response permission_grant_session(const Request& request, tools::policy::PolicyEngine& policy) {
  auto params = read_params<GrantParams>(request, "invalid params: ");
  if (!params) return std::move(params.error());
  policy.grant_session(params->session_id, params->subject, params->pattern, PolicyDecision::Allow);
  return answer(request, "granted", true);
}

Response permission_get_yolo_mode(const Request& request, tools::policy::PolicyEngine& policy) {
  auto params = read_params<SessionParams>(request, "invalid params: ");
  if (!params) return std::move(params.error());
  return answer(request, "enabled", policy.is_yolo_mode(params->session_id));
}

namespace {

// The host's answers to a prompt go to the broker; the rest to the policy.
template <Response (*answer)(const Request&, PermissionBroker&)>
Response with_broker(Request request, const RouterContext& context) {
  const Services* services = context.services.get();
  if (services == nullptr || !services->permissions) {
    return Response::err(std::move(request.id), kFailed, "permission broker not available");
  }
  return answer(request, *services->permissions);
}

template <Response (*answer)(const Request&, tools::policy::PolicyEngine&)>
Response with_policy(Request request, const RouterContext& context) {
  const Services* services = context.services.get();
  if (services == nullptr || !services->policy) {
    return Response::err(std::move(request.id), kFailed, "security context not available");
  }
  return answer(request, *services->policy);
}

}  // namespace

// The family's methods, each of which must have a row in the router's
// table (core/router.cc). A name it does not know is answered as the
// router answers any unknown name.
const MethodTable& permission_methods() {
  static const MethodTable kMethods("unknown method: ",
                                    {
                                        {"permission.respond", with_broker<permission_respond>},
                                        {"permission.set_hold", with_broker<permission_set_hold>},
                                        {"permission.set_yolo_mode", with_policy<permission_set_yolo_mode>},
                                        {"permission.grant_session", with_policy<permission_grant_session>},
                                        {"permission.get_yolo_mode", with_policy<permission_get_yolo_mode>},
                                    });
  return kMethods;
}

Response handle_permission(Request request, const RouterContext& context) {
  return permission_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
