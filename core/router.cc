#include "core/router.h"

#include <array>
#include <string>
#include <string_view>

#include "core/handler/config.h"
#include "core/handler/hooks/methods.h"
#include "core/handler/ocr.h"
#include "core/handler/permission/methods.h"
#include "core/handler/python_runtime.h"
#include "core/handler/security_context.h"
#include "core/handler/skills.h"
#include "core/handler/temporal.h"
#include "core/handler/tool.h"
#include "core/version.h"

namespace vantorel::core::handler {

namespace {

// --- Answered here ---------------------------------------------------------

Response answer_ping(Request request, const RouterContext&) { return Response::ok(std::move(request.id), "pong"); }

Response answer_version(Request request, const RouterContext&) {
  return Response::ok(std::move(request.id), std::string(kVersion));
}

Response unknown_method(Request request) {
  return Response::err(std::move(request.id), kUnknownMethod, "unknown method: " + request.method);
}

// --- One entry per method family -------------------------------------------
// Each family's owner plugs in by replacing the body of its function with a
// call into its handler; the table below stays as it is.

// "permission.respond", "permission.set_hold", "permission.set_yolo_mode",
// "permission.grant_session", "permission.get_yolo_mode".
Response dispatch_permission(Request request, const RouterContext& context) {
  if (!context.security) {
    bool broker_method = request.method == "permission.respond" || request.method == "permission.set_hold";
    return Response::err(std::move(request.id), kFailed,
                         broker_method ? "permission broker not available" : "security context not available");
  }
  const SecurityContext& security = *context.security;
  if (request.method == "permission.respond") return permission::handle_respond(request, *security.permissions);
  if (request.method == "permission.set_hold") return permission::handle_set_hold(request, *security.permissions);
  if (request.method == "permission.set_yolo_mode") return permission::handle_set_yolo_mode(request, *security.policy);
  if (request.method == "permission.grant_session") return permission::handle_grant_session(request, *security.policy);
  return permission::handle_get_yolo_mode(request, *security.policy);
}

Response dispatch_backup(Request request, const RouterContext& context) {
  if (!context.security) return Response::err(std::move(request.id), kFailed, "security context not available");
  return unknown_method(std::move(request));
}

Response dispatch_config(Request request, const RouterContext&) { return config::handle(request); }

Response dispatch_hooks(Request request, const RouterContext&) { return hooks::handle(request); }

Response dispatch_images(Request request, const RouterContext&) { return unknown_method(std::move(request)); }

Response dispatch_ocr(Request request, const RouterContext& context) {
  return ocr::handle(std::move(request), context.cancel);
}

Response dispatch_python_runtime(Request request, const RouterContext&) {
  return python_runtime::handle(std::move(request));
}

Response dispatch_session(Request request, const RouterContext&) { return unknown_method(std::move(request)); }

Response dispatch_skills(Request request, const RouterContext&) { return skills::handle(std::move(request)); }

Response dispatch_temporal(Request request, const RouterContext&) { return temporal::handle(std::move(request)); }

// "tool.list" and "tool.execute"; every other "tool." name is unknown to the
// family ("tool.respond" and "tool.update" only exist in stdio mode).
Response dispatch_tool(Request request, const RouterContext& context) {
  return tool::handle_with_profile(std::move(request), context.profile, context.cancel, context.security);
}

Response dispatch_weixin(Request request, const RouterContext&) { return unknown_method(std::move(request)); }

// --- The table -------------------------------------------------------------

using Entry = Response (*)(Request, const RouterContext&);

struct Route {
  std::string_view name;
  bool prefix;  // false: the whole name must match
  Entry entry;
};

// Checked in order; the first match decides. No prefix is a prefix of
// another, and exact names come first, so "permission.other" falls through
// to the unknown-method answer.
constexpr std::array<Route, 18> kRoutes = {{
    {"ping", false, answer_ping},
    {"version", false, answer_version},
    {"permission.respond", false, dispatch_permission},
    {"permission.set_hold", false, dispatch_permission},
    {"permission.set_yolo_mode", false, dispatch_permission},
    {"permission.grant_session", false, dispatch_permission},
    {"permission.get_yolo_mode", false, dispatch_permission},
    {"backup.", true, dispatch_backup},
    {"config.", true, dispatch_config},
    {"hooks.", true, dispatch_hooks},
    {"images.", true, dispatch_images},
    {"ocr.", true, dispatch_ocr},
    {"python-runtime.", true, dispatch_python_runtime},
    {"session.", true, dispatch_session},
    {"skills.", true, dispatch_skills},
    {"temporal.", true, dispatch_temporal},
    {"tool.", true, dispatch_tool},
    {"weixin.", true, dispatch_weixin},
}};

}  // namespace

Response handle_with_profile(Request request, const RouterContext& context) {
  if (!profile::allows_method(context.profile, request.method)) {
    std::string message = "method is not allowed in cloud profile: " + request.method;
    return Response::err(std::move(request.id), kUnknownMethod, message);
  }
  for (const Route& route : kRoutes) {
    bool match = route.prefix ? std::string_view(request.method).starts_with(route.name) : request.method == route.name;
    if (match) return route.entry(std::move(request), context);
  }
  return unknown_method(std::move(request));
}

Response handle(Request request) { return handle_with_profile(std::move(request), RouterContext{}); }

}  // namespace vantorel::core::handler
