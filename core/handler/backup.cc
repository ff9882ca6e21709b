/*
 * Serves the backup methods: opening a checkpoint turn, listing the turns of a workspace and
 * rolling back to one. handle_backup first makes sure there is a set of backup managers, then
 * dispatches by method name. Each command finds the manager of the request's workspace through the
 * shared services, calls it and turns its outcome into a response. Opening and rolling back may
 * create that manager, while listing only looks for an existing one.
 */
#include "core/handler/backup.h"

#include <string>

#include "base/log.h"
#include "core/handler/method_table.h"
#include "core/handler/params.h"
#include "tools/backup/backup_manager.h"

namespace vantorel::core::handler {

namespace {

constexpr std::string_view kTarget = "core::handler::rollback";

// Filled only by read_turn_params, so a command holding one has a turn id that passed the validity
// check.
struct TurnParams {
  std::string turn_id;
  std::string workspace;
};

// "turn_id" then "workspace", both strings. A turn id becomes a path
// component of the checkpoint tree ("turn-" + id), so one that could step out
// of it ('/' or NUL) is refused before any manager or directory is made.
Read<TurnParams> read_turn_params(const Request& request) {
  // The first failure decides the answer, and each error is already a complete Response that the
  // commands return unchanged.
  auto params = require_params(request);
  if (!params) return std::unexpected(std::move(params.error()));
  auto turn_id = required_string(request, "turn_id");
  if (!turn_id) return std::unexpected(std::move(turn_id.error()));
  auto workspace = required_string(request, "workspace");
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  // Checked last: a request with a bad turn_id and no workspace is told about the workspace. An id
  // such as "a/b" would otherwise name a nested path instead of a single component.
  if (!tools::backup::is_valid_turn_id(*turn_id)) {
    return std::unexpected(invalid_params(request, "invalid params.turn_id: must not contain '/' or NUL"));
  }
  return TurnParams{std::move(*turn_id), std::move(*workspace)};
}

Json string_array(const std::vector<std::string>& items) {
  // Starting from an explicit array keeps an empty list as [] in the answer rather than null.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// {"turn_id", "workspace"} -> {"ok": true}; makes the workspace's manager on
// first use.
Response cmd_begin_turn(Request request, const RouterContext& context) {
  auto params = read_turn_params(request);
  if (!params) return std::move(params.error());
  auto manager = context.services->ensure_backup(params->workspace);
  // A null manager is answered here, before begin_turn, so no turn is logged as started without
  // one.
  if (!manager) return Response::err(std::move(request.id), kFailed, "failed to initialize backup manager");
  manager->begin_turn(params->turn_id);
  base::log::info(kTarget, "backup: turn started", {{"turn_id", params->turn_id}});
  return Response::ok(std::move(request.id), Json{{"ok", true}});
}

// {"workspace"} -> {"turns": [ids]}; never makes a manager or a directory.
Response cmd_list_turns(Request request, const RouterContext& context) {
  // Moves the id out of the request, so it may run only once; each use returns its result at once.
  auto empty = [&] { return Response::ok(std::move(request.id), Json{{"turns", Json::array()}}); };
  auto workspace = request.param_string("workspace");
  // A missing workspace is answered with an empty list, not with a params error as in the other
  // two commands.
  if (!workspace) return empty();
  // A workspace no manager has been made for gives the same empty list, so the host cannot tell it
  // from one without turns.
  auto manager = context.services->backups->find(*workspace);
  if (!manager) return empty();
  // Unlike the empty cases above, a manager that fails to list is reported as an error, so a
  // failure is not mistaken for having no turns.
  auto turns = manager->list_turns();
  if (!turns) {
    base::log::warn(kTarget, "backup: list-turns failed", {{"error", turns.error().message}});
    return Response::err(std::move(request.id), kFailed, "list-turns failed: " + turns.error().message);
  }
  return Response::ok(std::move(request.id), Json{{"turns", string_array(*turns)}});
}

// {"turn_id", "workspace"} -> {"removed", "restored", "rolled_back_turns"}.
Response cmd_rollback(Request request, const RouterContext& context) {
  auto params = read_turn_params(request);
  if (!params) return std::move(params.error());
  // May create the manager, so a rollback does not depend on an earlier begin-turn having made
  // one. The error below is for when none can be had.
  auto manager = context.services->ensure_backup(params->workspace);
  if (!manager) return Response::err(std::move(request.id), kFailed, "no backup session active");
  // The turn id is passed on as given; whether such a turn exists is left to the manager, whose
  // error text goes into both the log and the answer.
  auto restored = manager->restore_to_turn(params->turn_id);
  if (!restored) {
    base::log::warn(kTarget, "backup: rollback failed",
                    {{"turn_id", params->turn_id}, {"error", restored.error().message}});
    return Response::err(std::move(request.id), kFailed, "rollback failed: " + restored.error().message);
  }
  // The log gets only the sizes of the three lists, as text; the answer below carries their
  // entries.
  base::log::info(kTarget, "backup: rollback complete",
                  {{"turn_id", params->turn_id},
                   {"restored", std::to_string(restored->restored.size())},
                   {"removed", std::to_string(restored->removed.size())},
                   {"rolled_back", std::to_string(restored->rolled_back_turns.size())}});
  Json out = Json::object();
  out["removed"] = string_array(restored->removed);
  out["restored"] = string_array(restored->restored);
  out["rolled_back_turns"] = string_array(restored->rolled_back_turns);
  return Response::ok(std::move(request.id), std::move(out));
}

}  // namespace

// The family's methods, each of which must have a row in the router's
// table (core/router.cc).
const MethodTable& backup_methods() {
  // Built on the first call and shared afterwards; initialisation of a local static is
  // thread-safe. The text is the start of the message for a name not in the table.
  static const MethodTable kMethods("unknown backup method: ", {
                                                                   {"backup.begin-turn", cmd_begin_turn},
                                                                   {"backup.list-turns", cmd_list_turns},
                                                                   {"backup.rollback", cmd_rollback},
                                                               });
  return kMethods;
}

Response handle_backup(Request request, const RouterContext& context) {
  // Must come before dispatch, since cmd_list_turns uses backups without testing it.
  // context.services itself has to be set by the caller.
  if (!context.services->backups) {
    return Response::err(std::move(request.id), kFailed, "security context not available");
  }
  return backup_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
