#pragma once
// The user's decisions about hooks (trusted definition, enabled flag), kept
// in the configuration file under the hook's key.

#include <expected>
#include <functional>
#include <string>

#include "config/store.h"
#include "config/types.h"

namespace vantorel::hooks {

// One load-change-save pass over the state entry of `key`: entries left with
// neither flag are dropped before the save. Runs under the configuration's
// modify lock, so concurrent changes never lose each other's update. Errors:
// "failed to load config: {}", "failed to save config: {}". Blocks on file
// I/O.
std::expected<void, std::string> update_hook_state(const config::store::ConfigStore& store, const std::string& key,
                                                   const std::function<void(config::types::HookStateConfig&)>& change);

}  // namespace vantorel::hooks
