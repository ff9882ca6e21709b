#pragma once
// The permission policy engine: decides whether one call of a built-in tool
// runs, is refused, or needs the user's consent first, combining the
// built-in rules, the grants a user gave for the rest of a session and a
// per-session auto-approval switch ("YOLO mode").
//
// One engine per process, shared by every request thread with no outer lock:
// the rules are immutable; grants and auto-approval sit behind two separate
// read-write locks that are never held at the same time and only for short
// in-memory work. Grants and auto-approval live in memory only.
//
// A session key is the session id text; all calls without a session id share
// one distinct key (not equal to any id, the empty one included).

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/environment.h"
#include "base/mutex.h"
#include "tools/policy/rule.h"

namespace vantorel::tools::policy {

struct PolicyEvaluation {
  PolicyDecision decision = PolicyDecision::Ask;
  std::string reason;  // always present

  bool operator==(const PolicyEvaluation&) const = default;
};

class PolicyEngine {
 public:
  // No grants, no auto-approval. The built-in rules are compiled on first
  // use (the first decision or rules() call), not here: a server makes its
  // engine at start-up, long before the first tool call, and compiling the
  // command patterns is the largest part of its start-up time. The home
  // directory of the "~" rules is that of `env` (HOME, else USERPROFILE).
  explicit PolicyEngine(const base::Environment& env);
  PolicyEngine(const PolicyEngine&) = delete;
  PolicyEngine& operator=(const PolicyEngine&) = delete;

  // Decides one call. `params` is the call's parameters (pass an empty object
  // when there are none); `workspace` the request's workspace as named (an
  // empty one counts as none);
  // `cwd` the directory relative file paths are resolved against. Never
  // fails. Order: no-workspace guard for write/edit (skipped under
  // auto-approval); deny rules (a process command becomes AskDangerous;
  // auto-approval does not soften it); session grants ("Allowed by session
  // grant"); allow and ask rules (an Ask is auto-approved under YOLO mode);
  // default ask / auto-approve.
  PolicyEvaluation evaluate_for_session(std::string_view tool, const nlohmann::json& params,
                                        std::optional<std::string_view> session_id,
                                        const std::optional<std::filesystem::path>& workspace,
                                        const std::filesystem::path& cwd) const;

  bool is_yolo_mode(std::optional<std::string_view> session_id) const;
  void set_yolo_mode(std::optional<std::string_view> session_id, bool enabled);

  // Records a grant unless one with the same subject and pattern exists (its
  // decision is then left as it was).
  void grant_session(std::optional<std::string_view> session_id, std::string_view subject, std::string_view pattern,
                     PolicyDecision decision);
  // Drops every grant of the session key.
  void clear_session_grants(std::optional<std::string_view> session_id);
  // clear_session_grants, then set_yolo_mode(false); one lock after the other.
  void clear_session_state(std::optional<std::string_view> session_id);

  // Subject of a grant that covers the rest of the session (the policy subject).
  std::string session_grant_subject(std::string_view tool, const nlohmann::json& params) const;
  // Pattern of such a grant: "*" for "run_process" and "python_execute";
  // otherwise the call's normalised file path when it has one, else "*".
  std::string session_grant_pattern(std::string_view tool, const nlohmann::json& params,
                                    const std::filesystem::path& cwd) const;

  // The compiled rules in table order (for diagnostics and tests); compiles
  // them on the first call. Thread-safe.
  const std::vector<rule::CompiledRule>& rules() const;

 private:
  using SessionKey = std::optional<std::string>;

  const std::optional<std::string> home_;
  mutable std::once_flag rules_once_;
  mutable std::vector<rule::CompiledRule> rules_;

  mutable base::SharedMutex grants_mutex_;
  std::map<SessionKey, std::vector<rule::SessionGrant>> session_grants_ VANTOREL_GUARDED_BY(grants_mutex_);
  // Set when an update of the grants failed half-way; the grants are then
  // never consulted or changed again (the engine falls back to asking).
  std::atomic<bool> grants_broken_{false};

  mutable base::SharedMutex yolo_mutex_;
  std::set<SessionKey> yolo_sessions_ VANTOREL_GUARDED_BY(yolo_mutex_);
  std::atomic<bool> yolo_broken_{false};
};

}  // namespace vantorel::tools::policy
