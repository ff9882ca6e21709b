/*
 * Answers three hook requests: one discovers hooks through the services' file system and
 * environment, the other two change the stored state of one hook. Both changes check their
 * parameters first, build the answer from those same values, and hand a small setter to one shared
 * function, which passes it on with the request's cancellation token. The prepared answer is sent
 * only when the update reports success; otherwise it is dropped and an error goes out.
 */
#include "core/handler/hooks.h"

#include "base/json_member.h"
#include "core/handler/cancelable.h"
#include "core/handler/method_table.h"
#include "core/handler/params.h"
#include "hooks/discovery.h"
#include "hooks/state.h"

namespace vantorel::core::handler {

namespace {

// Records one decision and answers `result`, or -3 with the engine's text
// (-3 "request cancelled" when a cancel ended its wait for the lock).
Response change_state(const Request& request, const RouterContext& context, const std::string& key,
                      const std::function<void(config::types::HookStateConfig&)>& change, Json result) {
  auto updated = hooks::update_hook_state(config_store_for(request, context), key, change, context.cancel_token());
  if (!updated) {
    return Response::err(request.id, kFailed, updated.error().cancelled ? kRequestCancelled : updated.error().message);
  }
  return Response::ok(request.id, std::move(result));
}

Response cmd_list(Request request, const RouterContext& context) {
  // Parameters are optional for this method: a request without them goes on with a default Json,
  // in which both members are looked up the same way.
  Json params = request.params.value_or(Json());
  auto result = hooks::discover_hooks(*context.services->fs, *context.services->env,
                                      base::string_member(params, "config_path"), base::string_member(params, "cwd"));
  return Response::ok(request.id, hooks::to_json(result));
}

Response cmd_trust(Request request, const RouterContext& context) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto key = required_string(request, "key");
  if (!key) return std::move(key.error());
  auto hash = required_string(request, "current_hash");
  if (!hash) return std::move(hash.error());
  // The answer repeats the request's values instead of reading the file back: key "a" with
  // current_hash "h1" gives key "a", ok true and trusted_hash "h1".
  Json result{{"key", *key}, {"ok", true}, {"trusted_hash", *hash}};
  // The setter holds hash by reference, so it has to run before this handler returns.
  return change_state(
      request, context, *key, [&](config::types::HookStateConfig& state) { state.trusted_hash = *hash; },
      std::move(result));
}

Response cmd_set_enabled(Request request, const RouterContext& context) {
  if (auto params = require_params(request); !params) return std::move(params.error());
  auto key = required_string(request, "key");
  if (!key) return std::move(key.error());
  auto enabled = required_bool(request, "enabled");
  if (!enabled) return std::move(enabled.error());
  Json result{{"enabled", *enabled}, {"key", *key}, {"ok", true}};
  // Only enabled is assigned here, so this setter leaves a trusted_hash already in the state as it
  // was.
  return change_state(
      request, context, *key, [&](config::types::HookStateConfig& state) { state.enabled = *enabled; },
      std::move(result));
}

}  // namespace

// The family's methods, each of which must have a row in the router's
// table (core/router.cc).
const MethodTable& hooks_methods() {
  static const MethodTable kMethods("unknown hooks method: ", {
                                                                  {"hooks.list", cmd_list},
                                                                  {"hooks.trust", cmd_trust},
                                                                  {"hooks.set-enabled", cmd_set_enabled},
                                                              });
  return kMethods;
}

Response handle_hooks(Request request, const RouterContext& context) {
  return hooks_methods().dispatch(std::move(request), context);
}

}  // namespace vantorel::core::handler
