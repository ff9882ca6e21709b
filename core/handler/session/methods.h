#pragma once
// The "session." methods: each request builds its own session store from
// "sessions_dir" and "images_dir" (string members only, else the defaults),
// reads its parameters, runs one store operation and answers once. Store
// errors are answered -3 with their display text; the writes run through
// the cancellable wait (core/handler/cancelable.h). "session.delete" and
// "session.delete-intent" clear the policy engine's state of the sessions
// they deleted, when the services carry an engine.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/handler/context.h"
#include "core/handler/method_table.h"
#include "session/store.h"

namespace vantorel::core::handler {

// The request's store, on the services' file system and clock. Starts one
// background reconciliation pass of the deletion tombstones.
session::SessionStore open_session_store(const Request& request, const RouterContext& context);

// Serves every "session." method; -1 "unknown session method: {}" for any
// other name.
Response handle_session(Request request, const RouterContext& context);
// The methods `handle_session` serves.
const MethodTable& session_methods();

// The files of the sessions `request` names in `keys` (a key's string, or
// every string of its list), in the store it names; none without services.
// Reads no file.
std::vector<std::filesystem::path> named_session_files(const Request& request, const RouterContext& context,
                                                       std::span<const std::string_view> keys);

// The deletion tombstones' lock of the store `request` names. Reads no file.
std::filesystem::path tombstones_lock_path(const Request& request, const RouterContext& context);

}  // namespace vantorel::core::handler
