#pragma once
// The cancellable wait of the "session." and "images." methods: a store
// operation races the request's cancellation token. The operation always
// runs on the request's own thread. When the token fires first, the
// cancelling thread answers the request -3 "request cancelled" at once on
// the request's output, and the operation is left to end on its own (it sees
// the token between its steps and stops there; what it wrote before stays);
// its own outcome is then dropped. Without an output to answer on (the
// command line, in-process callers) the answer waits for the operation.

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

// The operation's result, or the finished error response. When the
// cancellation was answered already, the error response is marked
// `delivered` and the server sends nothing more for the request.
Read<Json> cancelable_response(const Request& request, const RouterContext& context, CancelableOperation operation);

}  // namespace vantorel::core::handler
