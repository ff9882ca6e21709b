#pragma once
// The five permission methods. "permission.respond" and
// "permission.set_hold" act on the broker; "permission.set_yolo_mode",
// "permission.grant_session" and "permission.get_yolo_mode" on the policy
// engine's per-session auto-approval and grants.

#include "core/handler/context.h"
#include "core/handler/method_table.h"
#include "tools/policy/broker.h"
#include "tools/policy/engine.h"

namespace vantorel::core::handler {

// Serves the five methods (the router sends only these names). Without a
// broker "permission.respond" and "permission.set_hold" answer -3
// "permission broker not available"; without a policy engine the other three
// answer -3 "security context not available" (the one-shot command line).
Response handle_permission(Request request, const RouterContext& context);
// The methods `handle_permission` serves.
const MethodTable& permission_methods();

Response permission_respond(const Request& request, tools::policy::PermissionBroker& broker);
Response permission_set_hold(const Request& request, tools::policy::PermissionBroker& broker);
Response permission_set_yolo_mode(const Request& request, tools::policy::PolicyEngine& policy);
Response permission_grant_session(const Request& request, tools::policy::PolicyEngine& policy);
Response permission_get_yolo_mode(const Request& request, tools::policy::PolicyEngine& policy);

}  // namespace vantorel::core::handler
