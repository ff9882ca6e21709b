#pragma once
// The trust hash of a hook definition.

#include <optional>
#include <string>
#include <string_view>

#include "hooks/types.h"

namespace vantorel::hooks {

// The canonical compact JSON text the hash is taken over: members in a fixed
// order (not sorted), absent values as null, camelCase spellings whichever
// spelling the file used. Stored trust depends on this text byte for byte.
std::string hook_hash_input(HookEventName event, const std::optional<std::string>& matcher,
                            const HookHandlerConfig& handler);

// Lower-case hexadecimal SHA-256 of hook_hash_input.
std::string compute_hook_hash(HookEventName event, const std::optional<std::string>& matcher,
                              const HookHandlerConfig& handler);

}  // namespace vantorel::hooks
