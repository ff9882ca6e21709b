#pragma once
// The permission broker: asks the host for the user's consent to a tool
// call and waits for the answer.
//
// request_permission writes one "permission_request" event line on the
// output channel, keeps the request pending under its id and blocks the
// calling thread until "permission.respond" answers it (resolve), or until
// the waiting time runs out. The host may pause the countdown while it shows
// the prompt (set_hold); there is no bound on how long a request stays held.
// Every failure becomes a denial. A caller whose request is cancelled stops
// waiting at once and leaves its entry behind: a later answer still finds
// and removes it, and reaches no one.
//
// One broker per server, shared by every request thread. The two tables sit
// behind their own read-write locks, held only for one map operation and
// never across a wait.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/cancellation.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/mutex.h"
#include "protocol/line_sender.h"
#include "tools/policy/permission_records.h"

namespace vantorel::tools::policy {

// Un-held waiting time before an unanswered request is denied.
inline constexpr std::chrono::milliseconds kPermissionTimeout = std::chrono::seconds(60);

struct PendingPermissionState;

// One request waiting for the host: the sending sides of its answer and of
// its hold flag. Dropping it (removal from the pending table) drops both,
// which the waiting caller notices at once.
class PendingPermission {
 public:
  explicit PendingPermission(std::shared_ptr<PendingPermissionState> state);
  PendingPermission(PendingPermission&& other) noexcept = default;
  PendingPermission& operator=(PendingPermission&& other) noexcept;
  PendingPermission(const PendingPermission&) = delete;
  PendingPermission& operator=(const PendingPermission&) = delete;
  ~PendingPermission();

  // Hands the answer to the waiting caller; false when it is gone.
  bool respond(PermissionResponseData response);
  // Sets the hold flag; true when the waiting caller still listens.
  bool set_hold(bool held, const base::Clock& clock);

 private:
  void drop();
  std::shared_ptr<PendingPermissionState> state_;
};

// What the waiting caller gets: Allow or Deny, and the scope of an answer.
struct PermissionOutcome {
  PolicyDecision decision = PolicyDecision::Deny;
  std::optional<std::string> scope;
  // The caller's token was cancelled first: it stopped waiting (Deny).
  bool cancelled = false;
};

class PermissionBroker {
 public:
  // The waiting time is measured on `clock` (the services' clock; tests step
  // a manual one). `timeout` is kPermissionTimeout but in tests.
  PermissionBroker(protocol::LineSender out, std::chrono::milliseconds timeout, const base::Clock& clock);
  PermissionBroker(const PermissionBroker&) = delete;
  PermissionBroker& operator=(const PermissionBroker&) = delete;

  // Asks the host and blocks until it answers, the un-held waiting time runs
  // out (Deny), the event cannot be written (Deny) or `cancel` (when given)
  // is cancelled (Deny, `cancelled`; held or not, the entry stays pending).
  // A token cancelled before the call asks no one. Never fails otherwise.
  PermissionOutcome request_permission(std::string_view tool, const base::Json& params, std::string_view reason,
                                       std::optional<std::uint64_t> countdown_seconds, bool dangerous,
                                       bool allow_session_scope, std::optional<std::string> session_id,
                                       const base::CancellationToken* cancel = nullptr);

  // Completes the pending request; false (with a warning) when none exists.
  bool resolve(const std::string& request_id, PermissionResponseData response);

  // Holds (true) or resumes (false) a pending request's countdown; true when
  // the new state reached a waiting caller.
  bool set_hold(const std::string& request_id, bool held);

  // How many requests were raised for (session, subject) so far.
  std::uint32_t request_count(const std::optional<std::string>& session_id, const std::string& subject) const;

 private:
  PermissionOutcome wait_for_answer(const std::string& request_id, PendingPermissionState& state);
  void remove_pending(const std::string& request_id);

  protocol::LineSender out_;
  std::chrono::milliseconds timeout_;
  const base::Clock* clock_;

  mutable base::SharedMutex pending_mutex_;
  std::map<std::string, PendingPermission> pending_ VANTOREL_GUARDED_BY(pending_mutex_);

  mutable base::SharedMutex counts_mutex_;
  std::map<std::pair<std::optional<std::string>, std::string>, std::uint32_t> request_counts_
      VANTOREL_GUARDED_BY(counts_mutex_);
};

}  // namespace vantorel::tools::policy
