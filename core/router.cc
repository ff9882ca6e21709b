#include "core/router.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/handler/agent/methods.h"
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

using enum Lane;
using enum Locks;
using enum Cancel;

// One row per method, in no particular order (names are unique). A row's
// lane is long when its request can wait on something outside the process
// for longer than a person waits for a click: a model, a program, the
// network, the host, and another process's lock, which may be held for a
// whole rewrite (or by a stopped process). "tool.respond" and "tool.update"
// exist only in stdio mode, where the server answers them (with
// "request.cancel" and "agent.cancel") before it looks a row up.
constexpr auto kRows = std::to_array<MethodRow>({
    // The server's own, and the permission answers the host gives while a
    // prompt waits: on the reader, so they never queue behind a task.
    {"ping", answer_ping, kReader, kNone, kUnreached},
    {"version", answer_version, kReader, kNone, kUnreached},
    {"permission.respond", handle_permission, kReader, kNone, kUnreached},
    {"permission.set_hold", handle_permission, kReader, kNone, kUnreached},
    {"permission.get_yolo_mode", handle_permission, kReader, kNone, kUnreached},
    {"permission.set_yolo_mode", handle_permission, kQuick, kNone, kUnreached},
    {"permission.grant_session", handle_permission, kQuick, kNone, kUnreached},

    // Runs: a model, tools, the host's answers; the session stored.
    {"agent.chat", nullptr, kLong, kRunSession, kReached},
    {"agent.start", nullptr, kLong, kRunSession, kReached},
    {"agent.compact", nullptr, kLong, kSessionFile, kReached},

    // Copies a turn's files back, as long as the files are large.
    {"backup.begin-turn", handle_backup, kQuick, kNone, kUnreached},
    {"backup.list-turns", handle_backup, kQuick, kNone, kUnreached},
    {"backup.rollback", handle_backup, kLong, kNone, kUnreached},

    // The configuration: getters answered from the cache where they can be;
    // every change waits for the lock beside the file.
    {"config.load", handle_config, kQuick, kNone, kUnreached, true},
    {"config.path", handle_config, kQuick, kNone, kUnreached, true},
    {"config.get-default", handle_config, kQuick, kNone, kUnreached, true},
    {"config.get-provider", handle_config, kQuick, kNone, kUnreached, true},
    {"config.get-language", handle_config, kQuick, kNone, kUnreached, true},
    {"config.get-skills-root", handle_config, kQuick, kNone, kUnreached, true},
    {"config.get-system-prompt", handle_config, kQuick, kNone, kUnreached, true},
    {"config.get-default-system-prompt", handle_config, kQuick, kNone, kUnreached, true},
    {"config.get-channel", handle_config, kQuick, kNone, kUnreached, true},
    {"config.save", handle_config, kLong, kConfigFile, kReached},
    {"config.set-default", handle_config, kLong, kConfigFile, kReached},
    {"config.add-provider", handle_config, kLong, kConfigFile, kReached},
    {"config.edit-provider", handle_config, kLong, kConfigFile, kReached},
    {"config.remove-provider", handle_config, kLong, kConfigFile, kReached},
    {"config.set-language", handle_config, kLong, kConfigFile, kReached},
    {"config.set-skills-root", handle_config, kLong, kConfigFile, kReached},
    {"config.set-system-prompt", handle_config, kLong, kConfigFile, kReached},
    {"config.set-channel", handle_config, kLong, kConfigFile, kReached},

    // The hooks' trust and switches are kept in the configuration file.
    {"hooks.list", handle_hooks, kQuick, kNone, kUnreached},
    {"hooks.trust", handle_hooks, kLong, kConfigFile, kReached},
    {"hooks.set-enabled", handle_hooks, kLong, kConfigFile, kReached},

    {"images.save", handle_images, kQuick, kNone, kReached},
    {"images.resolve-ref", handle_images, kQuick, kNone, kUnreached},
    {"images.delete-conversation", handle_images, kQuick, kNone, kReached},

    // Preparing the engine (a package index) and recognising (a program).
    {"ocr.check", handle_ocr, kLong, kNone, kReached},
    {"ocr.status", handle_ocr, kLong, kNone, kUnreached},
    {"ocr.install", handle_ocr, kLong, kNone, kReached},
    {"ocr.recognize", handle_ocr, kLong, kNone, kReached},

    // Preparing and probing interpreters runs programs and fetches packages.
    {"python-runtime.status", handle_python_runtime, kLong, kNone, kUnreached},
    {"python-runtime.prepare", handle_python_runtime, kLong, kNone, kReached},
    {"python-runtime.abandon", handle_python_runtime, kLong, kNone, kUnreached},

    // Reads see the tombstones as they are, without their lock. Every write
    // of a session file waits for the file's lock; a deletion's intent for
    // the tombstones' lock (its clean-up, which waits for the sessions'
    // locks, is the background's). A fork locks only the new session it
    // makes, which no one else knows yet; a migration copies a whole store
    // without a lock.
    {"session.list", handle_session, kQuick, kNone, kUnreached},
    {"session.load", handle_session, kQuick, kNone, kUnreached},
    {"session.load-records", handle_session, kQuick, kNone, kUnreached},
    {"session.exists", handle_session, kQuick, kNone, kUnreached},
    {"session.list-delete-states", handle_session, kQuick, kNone, kUnreached},
    {"session.load-compaction", handle_session, kQuick, kNone, kUnreached},
    {"session.prompt-history-step", handle_session, kQuick, kNone, kUnreached},
    {"session.append", handle_session, kLong, kSessionFile, kReached},
    {"session.append-all", handle_session, kLong, kSessionFile, kReached},
    {"session.edit-message", handle_session, kLong, kSessionFile, kReached},
    {"session.delete-message", handle_session, kLong, kSessionFile, kReached},
    {"session.save-compaction", handle_session, kLong, kSessionFile, kReached},
    {"session.backfill-record-ids", handle_session, kLong, kSessionFiles, kReached},
    {"session.delete", handle_session, kLong, kTombstones, kReached},
    {"session.delete-intent", handle_session, kLong, kTombstonesOfSessions, kReached},
    {"session.fork", handle_session, kLong, kNone, kUnreached},
    {"session.migrate-legacy-store", handle_session, kLong, kNone, kUnreached},

    {"skills.discover", handle_skills, kQuick, kNone, kUnreached},
    {"skills.get", handle_skills, kQuick, kNone, kUnreached},

    // Its text is at most 4 KiB.
    {"temporal.resolve", handle_temporal, kQuick, kNone, kUnreached},

    // Any built-in tool: processes, Python, the web, permission prompts.
    {"tool.list", handle_tool, kQuick, kNone, kUnreached},
    {"tool.execute", handle_tool, kLong, kNone, kReached},

    // The pure steps are answered from the request alone, reading no file
    // and reaching no network; the live ones go over the network, and a
    // long poll may be held by the gateway for as long as its time-out.
    {"weixin.normalize-config", handle_weixin, kReader, kNone, kUnreached},
    {"weixin.build-updates-request", handle_weixin, kReader, kNone, kUnreached},
    {"weixin.parse-updates-response", handle_weixin, kReader, kNone, kUnreached},
    {"weixin.parse-poll-result", handle_weixin, kReader, kNone, kUnreached},
    {"weixin.poll-once", handle_weixin, kReader, kNone, kUnreached},
    {"weixin.normalize-inbound", handle_weixin, kReader, kNone, kUnreached},
    {"weixin.plan-batch", handle_weixin, kReader, kNone, kUnreached},
    {"weixin.simulate-runtime", handle_weixin, kReader, kNone, kUnreached},
    {"weixin.run-transport-sequence", handle_weixin, kReader, kNone, kUnreached},
    {"weixin.poll-live-once", handle_weixin, kLong, kNone, kReached},
    {"weixin.send-text-live", handle_weixin, kLong, kNone, kUnreached},
    {"weixin.send-media-live", handle_weixin, kLong, kNone, kUnreached},
    {"weixin.get-upload-url-live", handle_weixin, kLong, kNone, kUnreached},
});

// Every name is one row's: a second row of a name would never be looked up.
static_assert([] {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    for (std::size_t j = i + 1; j < kRows.size(); ++j) {
      if (kRows[i].name == kRows[j].name) return false;
    }
  }
  return true;
}());

// A request that may wait for another process's lock waits without a thread
// only in the long lane's road, and is answered at once when cancelled there
// or at the end: every such row says both.
static_assert(std::ranges::all_of(kRows, [](const MethodRow& row) {
  return row.locks == kNone || (row.lane == kLong && row.cancel == kReached);
}));

// A name of a family that no row lists goes to the family's handler, which
// answers it with the family's own unknown-method error.
constexpr MethodRow unknown_row(Handler answer) { return MethodRow{"", answer, kQuick, kNone, kUnreached}; }

template <const MethodTable& (*table)()>
std::vector<std::string_view> names_of() {
  return table().names();
}

constexpr auto kFamilies = std::to_array<MethodFamily>({
    // The streaming road answers "unknown agent method: {}"; the command
    // line's has no runs and answers "unknown method: {}".
    {"agent.", MethodRow{"", nullptr, kLong, kNone, kUnreached}, agent_method_names},
    {"backup.", unknown_row(handle_backup), names_of<backup_methods>},
    {"config.", unknown_row(handle_config), names_of<config_methods>},
    {"hooks.", unknown_row(handle_hooks), names_of<hooks_methods>},
    {"images.", unknown_row(handle_images), names_of<images_methods>},
    {"ocr.", unknown_row(handle_ocr), names_of<ocr_methods>},
    {"permission.", unknown_row(handle_permission), names_of<permission_methods>},
    {"python-runtime.", unknown_row(handle_python_runtime), names_of<python_runtime_methods>},
    {"session.", unknown_row(handle_session), names_of<session_methods>},
    {"skills.", unknown_row(handle_skills), names_of<skills_methods>},
    {"temporal.", unknown_row(handle_temporal), names_of<temporal_methods>},
    {"tool.", unknown_row(handle_tool), names_of<tool_methods>},
    {"weixin.", unknown_row(handle_weixin), names_of<weixin_methods>},
});

constexpr MethodRow kUnknownRow = unknown_row(unknown_method);

// A run asked not to store its session ("persist_session": false).
bool run_is_not_stored(const Request& request) {
  if (!request.params || !request.params->is_object()) return false;
  auto it = request.params->find("persist_session");
  return it != request.params->end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace

std::span<const MethodRow> method_rows() { return kRows; }

std::span<const MethodFamily> method_families() { return kFamilies; }

std::span<const std::string_view> session_keys(Locks locks) {
  static constexpr std::string_view kOne[] = {"session_id"};
  static constexpr std::string_view kList[] = {"session_ids"};
  static constexpr std::string_view kListAndLinked[] = {"session_ids", "linked_session_id"};
  switch (locks) {
    case kNone:
    case kConfigFile: return {};
    case kSessionFile:
    case kRunSession:
    case kTombstones: return kOne;
    case kSessionFiles: return kList;
    case kTombstonesOfSessions: return kListAndLinked;
  }
  return {};
}

const MethodRow& method_row(std::string_view method) {
  // Built once; the reader looks a row up for every line.
  static const std::unordered_map<std::string_view, const MethodRow*> kByName = [] {
    std::unordered_map<std::string_view, const MethodRow*> by_name;
    for (const MethodRow& row : kRows) by_name.emplace(row.name, &row);
    return by_name;
  }();
  if (auto it = kByName.find(method); it != kByName.end()) return *it->second;
  for (const MethodFamily& family : kFamilies) {
    if (method.starts_with(family.prefix)) return family.unknown;
  }
  return kUnknownRow;
}

LockWait locks_waited_for(const MethodRow& row, const Request& request, const RouterContext& context) {
  if (!context.services) return {};
  LockWait wait;
  switch (row.locks) {
    case kNone: return {};
    case kRunSession:
      if (run_is_not_stored(request)) return {};
      [[fallthrough]];
    case kSessionFile:
    case kSessionFiles: wait.locks = named_session_files(request, context, session_keys(row.locks)); break;
    case kTombstones:
    case kTombstonesOfSessions:
      wait.locks = {tombstones_lock_path(request, context)};
      wait.order = named_session_files(request, context, session_keys(row.locks));
      break;
    case kConfigFile: wait.locks = {config::store::modify_lock_path(config_store_for(request, context))}; break;
  }
  wait.order.insert(wait.order.end(), wait.locks.begin(), wait.locks.end());
  return wait;
}

Response route(Request request, const RouterContext& context) {
  const MethodRow& row = method_row(request.method);
  return route(row, std::move(request), context);
}

Response route(const MethodRow& row, Request request, const RouterContext& context) {
  if (!protocol::allows_method(context.profile, request.method)) {
    std::string message = "method is not allowed in cloud profile: " + request.method;
    return Response::err(std::move(request.id), kUnknownMethod, message);
  }
  if (!context.services) {
    RouterContext with_services = context;
    with_services.services = Services::minimal();
    return route(row, std::move(request), with_services);
  }
  // An "agent." request reaches here only on the command line's road,
  // which has no runs.
  if (row.handle == nullptr) return unknown_method(std::move(request));
  return row.handle(std::move(request), context);
}

std::optional<Response> route_without_io(const MethodRow& row, const Request& request, const RouterContext& context) {
  if (!row.cached || !context.services) return std::nullopt;
  if (!protocol::allows_method(context.profile, request.method)) return std::nullopt;
  return answer_config_without_io(request, context);
}

}  // namespace vantorel::core::handler
