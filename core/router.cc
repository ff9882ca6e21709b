#include "core/router.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/handler/backup.h"
#include "core/handler/config.h"
#include "core/handler/hooks.h"
#include "core/handler/images.h"
#include "core/handler/ocr.h"
#include "core/handler/params.h"
#include "core/handler/permission/methods.h"
#include "core/handler/python_runtime.h"
#include "core/handler/session/methods.h"
#include "core/handler/skills.h"
#include "core/handler/temporal.h"
#include "core/handler/tool.h"
#include "core/handler/weixin/methods.h"
#include "core/version.h"

namespace vantorel::core::handler {

namespace {

// --- Answered here ---------------------------------------------------------

Response answer_ping(Request request, const RouterContext&) { return Response::ok(std::move(request.id), "pong"); }

Response answer_version(Request request, const RouterContext&) {
  return Response::ok(std::move(request.id), std::string(kVersion));
}

Response unknown_method(Request request, const RouterContext& = {}) {
  return Response::err(std::move(request.id), kUnknownMethod, "unknown method: " + request.method);
}

// --- The table -------------------------------------------------------------

struct Route {
  std::string_view name;
  bool prefix;  // false: the whole name must match
  Handler handle;
};

// Checked in order; the first match decides. No prefix is a prefix of
// another, and exact names come first, so "permission.other" falls through
// to the unknown-method answer. "tool.respond" and "tool.update" exist only
// in stdio mode, where the server answers them before routing.
constexpr std::array<Route, 18> kRoutes = {{
    {"ping", false, answer_ping},
    {"version", false, answer_version},
    {"permission.respond", false, handle_permission},
    {"permission.set_hold", false, handle_permission},
    {"permission.set_yolo_mode", false, handle_permission},
    {"permission.grant_session", false, handle_permission},
    {"permission.get_yolo_mode", false, handle_permission},
    {"backup.", true, handle_backup},
    {"config.", true, handle_config},
    {"hooks.", true, handle_hooks},
    {"images.", true, handle_images},
    {"ocr.", true, handle_ocr},
    {"python-runtime.", true, handle_python_runtime},
    {"session.", true, handle_session},
    {"skills.", true, handle_skills},
    {"temporal.", true, handle_temporal},
    {"tool.", true, handle_tool},
    {"weixin.", true, handle_weixin},
}};

// --- The lanes --------------------------------------------------------------

// The lock of another process a long request may wait for: the stdio
// server parks such a request without a thread while another holder has it.
enum class Waits {
  kNothing,
  kSessionLocks,  // a session file's, the tombstones' (session_locks_waited_for)
  kConfigLock,    // the one beside the configuration file
};

struct LaneRow {
  std::string_view name;
  bool prefix;  // false: the whole name must match
  Waits waits = Waits::kNothing;
};

// The methods that run in the long lane; every other method is quick. A row
// belongs here when its request can wait on something outside the process
// for longer than a person waits for a click: another process's lock
// included, which may be held for a whole rewrite (or by a stopped process)
// and would otherwise hold a quick thread all that time.
constexpr std::array<LaneRow, 30> kLongMethods = {{
    // Model calls, tools of every kind, the host's answers to them.
    {"agent.", true},
    // Any built-in tool: processes, Python, the web, permission prompts.
    {"tool.execute", false},
    // Preparing the engine (a package index) and recognising (a program).
    {"ocr.", true},
    // Preparing and probing interpreters runs programs and fetches packages.
    {"python-runtime.", true},
    // Copies a turn's files back, as long as the files are large.
    {"backup.rollback", false},
    // The gateway's long poll and uploads go over the network.
    {"weixin.poll-live-once", false},
    {"weixin.send-text-live", false},
    {"weixin.send-media-live", false},
    {"weixin.get-upload-url-live", false},
    // Every write of a session file waits for the file's lock, which another
    // process may hold; a deletion's intent waits for the tombstones' lock;
    // a migration copies a whole store.
    {"session.append", false, Waits::kSessionLocks},
    {"session.append-all", false, Waits::kSessionLocks},
    {"session.edit-message", false, Waits::kSessionLocks},
    {"session.delete-message", false, Waits::kSessionLocks},
    {"session.fork", false},
    {"session.delete", false, Waits::kSessionLocks},
    {"session.delete-intent", false, Waits::kSessionLocks},
    {"session.save-compaction", false, Waits::kSessionLocks},
    {"session.backfill-record-ids", false, Waits::kSessionLocks},
    {"session.migrate-legacy-store", false},
    // A change of the configuration file waits for the lock beside it,
    // which another process may hold; the hooks' trust and switches are
    // kept in that file.
    {"config.save", false, Waits::kConfigLock},
    {"config.set-default", false, Waits::kConfigLock},
    {"config.add-provider", false, Waits::kConfigLock},
    {"config.edit-provider", false, Waits::kConfigLock},
    {"config.remove-provider", false, Waits::kConfigLock},
    {"config.set-language", false, Waits::kConfigLock},
    {"config.set-skills-root", false, Waits::kConfigLock},
    {"config.set-system-prompt", false, Waits::kConfigLock},
    {"config.set-channel", false, Waits::kConfigLock},
    {"hooks.trust", false, Waits::kConfigLock},
    {"hooks.set-enabled", false, Waits::kConfigLock},
}};

}  // namespace

Lane lane_of(std::string_view method) {
  for (const LaneRow& row : kLongMethods) {
    if (row.prefix ? method.starts_with(row.name) : method == row.name) return Lane::kLong;
  }
  return Lane::kQuick;
}

std::vector<std::filesystem::path> locks_waited_for(const Request& request, const RouterContext& context) {
  if (!context.services) return {};
  for (const LaneRow& row : kLongMethods) {
    if (row.prefix || request.method != row.name) continue;
    switch (row.waits) {
      case Waits::kNothing: return {};
      case Waits::kSessionLocks: return session_locks_waited_for(request, context);
      case Waits::kConfigLock: return {config::store::modify_lock_path(config_store_for(request, context))};
    }
  }
  return {};
}

bool answers_from_request_alone(std::string_view method) { return is_pure_weixin_method(method); }

Response route(Request request, const RouterContext& context) {
  if (!protocol::allows_method(context.profile, request.method)) {
    std::string message = "method is not allowed in cloud profile: " + request.method;
    return Response::err(std::move(request.id), kUnknownMethod, message);
  }
  if (!context.services) {
    RouterContext with_services = context;
    with_services.services = Services::minimal();
    return route(std::move(request), with_services);
  }
  for (const Route& entry : kRoutes) {
    bool match = entry.prefix ? std::string_view(request.method).starts_with(entry.name) : request.method == entry.name;
    if (match) return entry.handle(std::move(request), context);
  }
  return unknown_method(std::move(request));
}

std::optional<Response> route_without_io(const Request& request, const RouterContext& context) {
  if (!context.services || !std::string_view(request.method).starts_with("config.")) return std::nullopt;
  if (!protocol::allows_method(context.profile, request.method)) return std::nullopt;
  return answer_config_without_io(request, context);
}

}  // namespace vantorel::core::handler
