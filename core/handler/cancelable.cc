#include "core/handler/cancelable.h"

#include <memory>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/channel.h"
#include "base/log.h"

namespace vantorel::core::handler {

namespace {

// The outcome travels as an optional: none means the token won.
using Slot = std::optional<OperationOutcome>;

// Both the operation's thread and the token's callback may send; the first
// one decides, the other's send is refused.
struct SharedSender {
  std::mutex mutex;
  base::OneShot<Slot>::Sender sender;

  void send(Slot value) {
    std::lock_guard lock(mutex);
    sender.send(std::move(value));
  }
};

Read<Json> finish(const Request& request, const OperationOutcome& outcome) {
  if (outcome) return *outcome;
  const std::string& message = outcome.error().cancelled ? std::string(kRequestCancelled) : outcome.error().message;
  return std::unexpected(Response::err(request.id, kFailed, message));
}

OperationOutcome run_caught(const CancelableOperation& operation, const base::CancellationToken* cancel) {
  try {
    return operation(cancel);
  } catch (const std::exception& ex) {
    return std::unexpected(OperationFailure{std::string("internal error: ") + ex.what(), false});
  }
}

}  // namespace

Read<Json> cancelable_response(const Request& request, const std::optional<base::CancellationToken>& cancel,
                               CancelableOperation operation) {
  if (!cancel) return finish(request, run_caught(operation, nullptr));
  if (cancel->is_cancelled()) return finish(request, std::unexpected(OperationFailure{"", true}));

  auto [sender, receiver] = base::OneShot<Slot>::make();
  auto shared = std::make_shared<SharedSender>();
  shared->sender = std::move(sender);
  base::CancellationToken token = *cancel;
  auto shared_operation = std::make_shared<CancelableOperation>(std::move(operation));

  try {
    std::thread([shared, token, shared_operation]() mutable {
      shared->send(Slot(run_caught(*shared_operation, &token)));
    }).detach();
  } catch (const std::system_error& ex) {
    base::log::warn("core::handler", "no thread for a cancellable operation", {{"error", ex.what()}});
    return finish(request, run_caught(*shared_operation, &token));
  }
  auto registration = token.on_cancel([shared] { shared->send(Slot(std::nullopt)); });

  std::optional<Slot> received = receiver.receive();
  registration.reset();
  if (!received || !*received) return finish(request, std::unexpected(OperationFailure{"", true}));
  return finish(request, **received);
}

}  // namespace vantorel::core::handler
