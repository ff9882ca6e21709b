/*
 * Turns a store operation into either its JSON result or a finished error response, looking at the
 * request's token once before the operation starts and leaving later checks to the operation
 * itself.
 */
#include "core/handler/cancelable.h"

#include <exception>
#include <utility>

#include "base/json.h"

namespace vantorel::core::handler {

namespace {

Read<Json> finish(const Request& request, const OperationOutcome& outcome) {
  if (outcome) return *outcome;
  const std::string& message = outcome.error().cancelled ? std::string(kRequestCancelled) : outcome.error().message;
  return std::unexpected(Response::err(request.id, kFailed, message));
}

OperationOutcome run_caught(const CancelableOperation& operation, const base::CancellationToken* cancel) {
  // A thrown std::exception becomes a failure with cancelled false, so it is answered as an
  // internal error even if the token was cancelled meanwhile.
  try {
    return operation(cancel);
  } catch (const std::exception& ex) {
    return std::unexpected(OperationFailure{std::string("internal error: ") + base::exception_text(ex), false});
  }
}

}  // namespace

Read<Json> cancelable_response(const Request& request, const RouterContext& context, CancelableOperation operation) {
  const std::optional<base::CancellationToken>& cancel = context.cancel;
  if (!cancel) return finish(request, run_caught(operation, nullptr));
  // The empty message is never sent: the flag makes finish use kRequestCancelled instead.
  if (cancel->is_cancelled()) return finish(request, std::unexpected(OperationFailure{"", true}));
  return finish(request, run_caught(operation, &*cancel));
}

}  // namespace vantorel::core::handler
