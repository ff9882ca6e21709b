#include "core/handler/hooks/methods.h"

#include <functional>

#include "base/json_member.h"
#include "config/store.h"
#include "core/handler/hooks/discovery.h"

namespace vantorel::core::handler::hooks {

namespace {

// One load-change-save pass over the hook state, under the process-wide lock
// that every change of the configuration file holds, so concurrent changes
// never lose each other's update.
Response change_state(const Request& request, const std::optional<std::string>& config_path, const std::string& key,
                      const std::function<void(config::types::HookStateConfig&)>& change, Json result) {
  config::store::ConfigStore store =
      config_path ? config::store::ConfigStore(std::filesystem::path(*config_path)) : config::store::ConfigStore();
  std::lock_guard<std::mutex> guard(config::store::modify_lock());
  auto config = store.load();
  if (!config) return Response::err(request.id, kFailed, "failed to load config: " + config.error().to_string());
  change(config->hooks.state[key]);
  cleanup_empty_hook_states(*config);
  if (auto saved = store.save(*config); !saved) {
    return Response::err(request.id, kFailed, "failed to save config: " + saved.error().to_string());
  }
  return Response::ok(request.id, std::move(result));
}

}  // namespace

Response cmd_list(const Request& request) {
  Json params = request.params.value_or(Json());
  auto result = discover_hooks(base::string_member(params, "config_path"), base::string_member(params, "cwd"));
  return Response::ok(request.id, to_json(result));
}

Response cmd_trust(const Request& request) {
  if (!request.params || request.params->is_null()) return Response::err(request.id, kInvalidRequest, "missing params");
  const Json& params = *request.params;
  auto key = base::string_member(params, "key");
  if (!key) return Response::err(request.id, kInvalidRequest, "missing params.key");
  auto hash = base::string_member(params, "current_hash");
  if (!hash) return Response::err(request.id, kInvalidRequest, "missing params.current_hash");
  Json result{{"key", *key}, {"ok", true}, {"trusted_hash", *hash}};
  return change_state(
      request, base::string_member(params, "config_path"), *key,
      [&](config::types::HookStateConfig& state) { state.trusted_hash = *hash; }, std::move(result));
}

Response cmd_set_enabled(const Request& request) {
  if (!request.params || request.params->is_null()) return Response::err(request.id, kInvalidRequest, "missing params");
  const Json& params = *request.params;
  auto key = base::string_member(params, "key");
  if (!key) return Response::err(request.id, kInvalidRequest, "missing params.key");
  std::optional<bool> enabled;
  if (params.is_object()) {
    if (auto it = params.find("enabled"); it != params.end() && it->is_boolean()) enabled = it->get<bool>();
  }
  if (!enabled) return Response::err(request.id, kInvalidRequest, "missing params.enabled");
  Json result{{"enabled", *enabled}, {"key", *key}, {"ok", true}};
  return change_state(
      request, base::string_member(params, "config_path"), *key,
      [&](config::types::HookStateConfig& state) { state.enabled = *enabled; }, std::move(result));
}

Response handle(const Request& request) {
  if (request.method == "hooks.list") return cmd_list(request);
  if (request.method == "hooks.trust") return cmd_trust(request);
  if (request.method == "hooks.set-enabled") return cmd_set_enabled(request);
  return Response::err(request.id, kUnknownMethod, "unknown hooks method: " + request.method);
}

}  // namespace vantorel::core::handler::hooks
