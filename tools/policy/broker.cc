#include "tools/policy/broker.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "protocol/event.h"
#include "tools/policy/subject.h"

namespace vantorel::tools::policy {

namespace {
constexpr std::string_view kLog = "tools::policy::permission";
}

// Shared by a pending entry and its waiting caller. The countdown is kept
// here rather than by the waiter: the un-held time already spent, and since
// when the current un-held stretch runs. A hold change is thus accounted at
// the moment it is made, however late the waiter wakes up to it.
struct PendingPermissionState {
  base::Mutex mutex;
  base::CondVar cv;
  std::optional<PermissionResponseData> answer VANTOREL_GUARDED_BY(mutex);
  // the entry was dropped: no answer or hold change will come
  bool sender_gone VANTOREL_GUARDED_BY(mutex) = false;
  // the caller's request was cancelled: it stops waiting
  bool cancelled VANTOREL_GUARDED_BY(mutex) = false;
  bool held VANTOREL_GUARDED_BY(mutex) = false;
  base::Clock::SteadyTime unheld_since VANTOREL_GUARDED_BY(mutex);
  base::Clock::SteadyTime::duration unheld_spent VANTOREL_GUARDED_BY(mutex){0};
  bool waiter_listening VANTOREL_GUARDED_BY(mutex) = true;
};

// ---- PendingPermission -------------------------------------------------------

PendingPermission::PendingPermission(std::shared_ptr<PendingPermissionState> state) : state_(std::move(state)) {}

PendingPermission& PendingPermission::operator=(PendingPermission&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

PendingPermission::~PendingPermission() { drop(); }

void PendingPermission::drop() {
  if (!state_) return;
  {
    base::MutexLock lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->cv.notify_all();
  state_.reset();
}

bool PendingPermission::respond(PermissionResponseData response) {
  if (!state_) return false;
  {
    base::MutexLock lock(state_->mutex);
    if (!state_->waiter_listening || state_->answer) return false;
    state_->answer = std::move(response);
  }
  state_->cv.notify_all();
  return true;
}

bool PendingPermission::set_hold(bool held, const base::Clock& clock) {
  if (!state_) return false;
  bool listening;
  {
    base::MutexLock lock(state_->mutex);
    auto now = clock.steady_now();
    if (held && !state_->held) state_->unheld_spent += now - state_->unheld_since;
    if (!held && state_->held) state_->unheld_since = now;
    state_->held = held;
    listening = state_->waiter_listening;
  }
  state_->cv.notify_all();
  return listening;
}

// ---- PermissionBroker --------------------------------------------------------

PermissionBroker::PermissionBroker(protocol::LineSender out, std::chrono::milliseconds timeout,
                                   const base::Clock& clock)
    : out_(std::move(out)), timeout_(timeout), clock_(&clock) {}

PermissionOutcome PermissionBroker::request_permission(std::string_view tool, const base::Json& params,
                                                       std::string_view reason,
                                                       std::optional<std::uint64_t> countdown_seconds, bool dangerous,
                                                       bool allow_session_scope,
                                                       std::optional<std::string> session_id,
                                                       const base::CancellationToken* cancel) {
  // A request cancelled already asks no one.
  if (cancel != nullptr && cancel->is_cancelled()) return PermissionOutcome{PolicyDecision::Deny, std::nullopt, true};
  std::string request_id = "perm-" + base::uuid_v4();

  auto state = std::make_shared<PendingPermissionState>();
  {
    base::MutexLock lock(state->mutex);  // not shared yet: for the analysis
    state->unheld_since = clock_->steady_now();
  }
  {
    base::WriterLock lock(pending_mutex_);
    pending_.insert_or_assign(request_id, PendingPermission(state));
  }

  std::string subject = permission_prompt_subject(tool, params);
  std::uint32_t count;
  {
    base::WriterLock lock(counts_mutex_);
    count = ++request_counts_[{session_id, subject}];
  }

  PermissionRequestData data;
  data.request_id = request_id;
  data.tool = std::string(tool);
  data.params = params;
  data.reason = std::string(reason);
  data.dangerous = dangerous;
  data.countdown_seconds = countdown_seconds;
  data.allow_session_scope = allow_session_scope;
  data.session_id = session_id;
  data.request_count_for_session = count;
  if (allow_session_scope) data.grant_subject = subject;

  std::string line = protocol::event_line(request_id, "permission_request", to_json(data));
  if (!out_.send(std::move(line))) {
    base::log::warn(kLog, "failed to emit permission_request event: channel closed");
    remove_pending(request_id);
    return {};
  }
  base::log::debug(kLog, "permission_request emitted, waiting for response",
                   {{"request_id", request_id}, {"tool", tool}});
  // Made here and dropped only once the wait has let go of the entry's lock,
  // which the callback takes.
  base::CancellationToken::Registration on_cancel;
  if (cancel != nullptr) {
    on_cancel = cancel->on_cancel([state] {
      {
        base::MutexLock lock(state->mutex);
        state->cancelled = true;
      }
      state->cv.notify_all();
    });
  }
  return wait_for_answer(request_id, *state);
}

PermissionOutcome PermissionBroker::wait_for_answer(const std::string& request_id, PendingPermissionState& state) {
  auto answered = [&](PermissionResponseData answer) {
    base::log::debug(kLog, "permission response received",
                     {{"request_id", request_id},
                      {"decision", answer.decision},
                      {"scope", answer.scope.value_or("")}});
    return PermissionOutcome{parse_permission_decision(answer.decision), std::move(answer.scope)};
  };

  base::MutexLock lock(state.mutex);
  for (;;) {
    // Before an answer that came meanwhile: the host was told "cancelled",
    // so nothing the prompt allowed may run. The entry stays; an answer for
    // it later is taken ("resolved": true) and reaches no one.
    if (state.cancelled) {
      state.waiter_listening = false;
      lock.unlock();
      base::log::debug(kLog, "permission request cancelled, no longer waiting", {{"request_id", request_id}});
      return PermissionOutcome{PolicyDecision::Deny, std::nullopt, true};
    }
    if (state.answer) {
      auto answer = std::move(*state.answer);
      state.answer.reset();
      state.waiter_listening = false;
      lock.unlock();
      return answered(std::move(answer));
    }
    if (state.sender_gone) {
      state.waiter_listening = false;
      lock.unlock();
      base::log::warn(kLog, "permission channel closed unexpectedly", {{"request_id", request_id}});
      return {};
    }
    if (state.held) {
      // No time passes while the host holds the request.
      state.cv.wait(lock);
      continue;
    }
    auto now = clock_->steady_now();
    auto spent = state.unheld_spent + (now - state.unheld_since);
    if (spent >= timeout_) break;
    // Wakes on an answer, a dropped entry or a hold, or when the rest of the
    // un-held time has passed on the clock; the loop then looks again.
    clock_->wait_until(lock, state.cv, now + (timeout_ - spent), [&]() VANTOREL_REQUIRES(state.mutex) {
      return state.answer.has_value() || state.sender_gone || state.held || state.cancelled;
    });
  }

  // Timed out. The lock of the pending table is never taken while holding
  // the entry's own lock (set_hold takes them in the other order).
  lock.unlock();
  base::log::warn(kLog,
                  fmt::format("permission request timed out after {}s — denying",
                              std::chrono::duration<double>(timeout_).count()),
                  {{"request_id", request_id}});
  remove_pending(request_id);
  lock.lock();
  state.waiter_listening = false;
  if (state.cancelled) return PermissionOutcome{PolicyDecision::Deny, std::nullopt, true};
  // An answer that slipped in before the removal was reported to the host as
  // delivered ("resolved": true); honour it rather than contradict it.
  if (state.answer) {
    auto answer = std::move(*state.answer);
    state.answer.reset();
    lock.unlock();
    return answered(std::move(answer));
  }
  return {};
}

void PermissionBroker::remove_pending(const std::string& request_id) {
  std::optional<PendingPermission> removed;  // dropped outside the table lock
  base::WriterLock lock(pending_mutex_);
  if (auto it = pending_.find(request_id); it != pending_.end()) {
    removed.emplace(std::move(it->second));
    pending_.erase(it);
  }
}

bool PermissionBroker::resolve(const std::string& request_id, PermissionResponseData response) {
  std::optional<PendingPermission> entry;
  {
    base::WriterLock lock(pending_mutex_);
    if (auto it = pending_.find(request_id); it != pending_.end()) {
      entry.emplace(std::move(it->second));
      pending_.erase(it);
    }
  }
  if (!entry) {
    base::log::warn(kLog, "no pending permission request found (may have timed out)", {{"request_id", request_id}});
    return false;
  }
  entry->respond(std::move(response));  // a caller that is gone is ignored
  return true;                          // dropping the entry ends a wait on the hold
}

bool PermissionBroker::set_hold(const std::string& request_id, bool held) {
  base::ReaderLock lock(pending_mutex_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) {
    base::log::warn(kLog, "no pending permission request found for hold update",
                    {{"request_id", request_id}, {"held", held}});
    return false;
  }
  return it->second.set_hold(held, *clock_);
}

std::uint32_t PermissionBroker::request_count(const std::optional<std::string>& session_id,
                                              const std::string& subject) const {
  base::ReaderLock lock(counts_mutex_);
  auto it = request_counts_.find({session_id, subject});
  return it == request_counts_.end() ? 0 : it->second;
}

}  // namespace vantorel::tools::policy
