#include "core/handler/cancelable.h"

#include <exception>
#include <memory>
#include <utility>

#include "base/json.h"
#include "base/mutex.h"

namespace vantorel::core::handler {

namespace {

Read<Json> finish(const Request& request, const OperationOutcome& outcome) {
  if (outcome) return *outcome;
  const std::string& message = outcome.error().cancelled ? std::string(kRequestCancelled) : outcome.error().message;
  return std::unexpected(Response::err(request.id, kFailed, message));
}

OperationOutcome run_caught(const CancelableOperation& operation, const base::CancellationToken* cancel) {
  try {
    return operation(cancel);
  } catch (const std::exception& ex) {
    return std::unexpected(OperationFailure{std::string("internal error: ") + base::exception_text(ex), false});
  }
}

// Who answers the request: the cancelling thread, if it comes before the
// operation ends, else the request's thread. Decided once, under the mutex.
struct Answer {
  base::Mutex mutex;
  bool operation_ended VANTOREL_GUARDED_BY(mutex) = false;
  bool cancel_answered VANTOREL_GUARDED_BY(mutex) = false;
};

}  // namespace

Read<Json> cancelable_response(const Request& request, const RouterContext& context, CancelableOperation operation) {
  const std::optional<base::CancellationToken>& cancel = context.cancel;
  if (!cancel) return finish(request, run_caught(operation, nullptr));
  if (cancel->is_cancelled()) return finish(request, std::unexpected(OperationFailure{"", true}));
  if (!context.output.valid()) return finish(request, run_caught(operation, &*cancel));

  auto answer = std::make_shared<Answer>();
  auto registration = cancel->on_cancel([answer, output = context.output, id = request.id]() mutable {
    base::MutexLock lock(answer->mutex);
    if (answer->operation_ended) return;
    answer->cancel_answered = true;
    output.send(Response::err(id, kFailed, kRequestCancelled).to_line());
  });
  OperationOutcome outcome = run_caught(operation, &*cancel);
  {
    base::MutexLock lock(answer->mutex);
    answer->operation_ended = true;
    if (answer->cancel_answered) {
      Response sent = Response::err(request.id, kFailed, kRequestCancelled);
      sent.delivered = true;
      return std::unexpected(std::move(sent));
    }
  }
  registration.reset();
  return finish(request, outcome);
}

}  // namespace vantorel::core::handler
