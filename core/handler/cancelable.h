#pragma once
// The cancellable operations of the "session." and "images." methods: a
// store operation that sees the request's cancellation token between its
// steps and in its waits (a session file's lock, the tombstones' lock), on
// the request's own thread. The answer is what the operation did: its result
// once it has committed its change, -3 "request cancelled" only when it
// stopped at the token with nothing changed. A host that believes the answer
// never sends a stored change again, nor misses one that was dropped.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/cancellation.h"
#include "base/json.h"
#include "core/handler/context.h"
#include "core/handler/params.h"

namespace vantorel::core::handler {

inline constexpr const char* kRequestCancelled = "request cancelled";

// What an operation gives: its result, or how it failed.
struct OperationFailure {
  std::string message;     // the store's display text, answered -3
  bool cancelled = false;  // it stopped at the token: answered "request cancelled"
};
using OperationOutcome = std::expected<Json, OperationFailure>;

// The operation sees the token (null without one).
using CancelableOperation = std::function<OperationOutcome(const base::CancellationToken* cancel)>;

// The operation's result, or the finished error response. A token cancelled
// before the operation begins runs nothing.
Read<Json> cancelable_response(const Request& request, const RouterContext& context, CancelableOperation operation);

}  // namespace vantorel::core::handler
