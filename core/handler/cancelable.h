#pragma once
// The cancellable wait of the "session." and "images." methods: a store
// operation races the request's cancellation token. Without a token the
// operation runs on the caller's thread. With one it runs on a thread of its
// own and hands its outcome back through a one-shot channel; when the token
// fires first the request is answered -3 "request cancelled" at once and the
// operation is left to end on its own (it sees the token between its steps
// and stops there; what it wrote before stays).

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/cancellation.h"
#include "base/json.h"
#include "core/handler/params.h"
#include "core/router.h"

namespace vantorel::core::handler {

inline constexpr const char* kRequestCancelled = "request cancelled";

// What an operation gives: its result, or how it failed.
struct OperationFailure {
  std::string message;     // the store's display text, answered -3
  bool cancelled = false;  // it stopped at the token: answered "request cancelled"
};
using OperationOutcome = std::expected<Json, OperationFailure>;

// The operation sees the token (null without one). It must not touch
// anything of the caller's frame by reference: after a cancellation it may
// outlive the request.
using CancelableOperation = std::function<OperationOutcome(const base::CancellationToken* cancel)>;

// The operation's result, or the finished error response.
Read<Json> cancelable_response(const Request& request, const std::optional<base::CancellationToken>& cancel,
                               CancelableOperation operation);

}  // namespace vantorel::core::handler
