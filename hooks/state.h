#pragma once
// The user's decisions about hooks (trusted definition, enabled flag), kept
// in the configuration file under the hook's key.

#include <expected>
#include <functional>
#include <string>

#include "base/cancellation.h"
#include "config/store.h"
#include "config/types.h"

namespace vantorel::hooks {

// Why a pass changed nothing: "failed to load config: {}", "failed to save
// config: {}", or its wait for the modify lock was cancelled (`cancelled`,
// nothing read or written).
struct HookStateError {
  std::string message;
  bool cancelled = false;
};

// One load-change-save pass over the state entry of `key`: entries left with
// neither flag are dropped before the save. Runs under the configuration's
// modify lock, so concurrent changes never lose each other's update; with
// `cancel`, the wait for that lock (another process holds it) ends as soon as
// the token is cancelled. Blocks on file I/O.
std::expected<void, HookStateError> update_hook_state(
    const config::store::ConfigStore& store, const std::string& key,
    const std::function<void(config::types::HookStateConfig&)>& change,
    const base::CancellationToken* cancel = nullptr);

}  // namespace vantorel::hooks
