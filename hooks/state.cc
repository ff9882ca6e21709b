#include "hooks/state.h"

#include <mutex>

#include "hooks/discovery.h"

namespace vantorel::hooks {

std::expected<void, HookStateError> update_hook_state(
    const config::store::ConfigStore& store, const std::string& key,
    const std::function<void(config::types::HookStateConfig&)>& change, const base::CancellationToken* cancel) {
  config::store::ModifyGuard guard(store, cancel);
  if (const auto& error = guard.error()) {
    const bool cancelled = error->kind == config::store::ConfigError::Kind::Cancelled;
    return std::unexpected(HookStateError{"failed to load config: " + error->to_string(), cancelled});
  }
  auto config = store.load(guard);
  if (!config) return std::unexpected(HookStateError{"failed to load config: " + config.error().to_string()});
  change(config->hooks.state[key]);
  cleanup_empty_hook_states(*config);
  if (auto saved = store.save(*config); !saved) {
    return std::unexpected(HookStateError{"failed to save config: " + saved.error().to_string()});
  }
  return {};
}

}  // namespace vantorel::hooks
