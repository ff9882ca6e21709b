#pragma once
// The five permission methods. "permission.respond" and
// "permission.set_hold" act on the broker; "permission.set_yolo_mode",
// "permission.grant_session" and "permission.get_yolo_mode" on the policy
// engine's per-session auto-approval and grants. The router answers the
// absence of a security context before calling these.

#include "core/handler/permission/broker.h"
#include "core/protocol.h"
#include "tools/policy/engine.h"

namespace vantorel::core::handler::permission {

Response handle_respond(const Request& request, PermissionBroker& broker);
Response handle_set_hold(const Request& request, PermissionBroker& broker);
Response handle_set_yolo_mode(const Request& request, tools::policy::PolicyEngine& policy);
Response handle_grant_session(const Request& request, tools::policy::PolicyEngine& policy);
Response handle_get_yolo_mode(const Request& request, tools::policy::PolicyEngine& policy);

}  // namespace vantorel::core::handler::permission
