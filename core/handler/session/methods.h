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
#include <vector>

#include "core/handler/context.h"
#include "session/store.h"

namespace vantorel::core::handler {

// The request's store, on the services' file system and clock. Starts one
// background reconciliation pass of the deletion tombstones.
session::SessionStore open_session_store(const Request& request, const RouterContext& context);

// Serves every "session." method; -1 "unknown session method: {}" for any
// other name.
Response handle_session(Request request, const RouterContext& context);

// The files of the sessions `request` names ("session_id",
// "linked_session_id", every string of "session_ids"), in the store it
// names; none without services. Reads no file.
std::vector<std::filesystem::path> named_session_files(const Request& request, const RouterContext& context);

// The deletion tombstones' lock of the store `request` names. Reads no file.
std::filesystem::path tombstones_lock_path(const Request& request, const RouterContext& context);

}  // namespace vantorel::core::handler
