/*
 * Decides whether a tool call may run, must be confirmed or is refused. An evaluation reduces the
 * call to a subject, a path and a command, then tries the Deny rules, the session's grants and the
 * remaining rules in turn, and asks when nothing matches. YOLO mode turns Ask results from the
 * rules into Allow but leaves refusals alone. Grants and YOLO sessions are kept per session id,
 * each behind its own lock and with a flag that takes the store out of use after a failed update.
 */
#include "tools/policy/engine.h"
#include "base/mutex.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/fs_beneath.h"
#include "base/log.h"
#include "base/paths.h"
#include "tools/policy/defaults.h"
#include "tools/policy/path.h"
#include "tools/policy/subject.h"

namespace vantorel::tools::policy {

namespace {

constexpr std::string_view kLogTarget = "tools::policy";
constexpr std::string_view kNoMatchReason = "No matching rule — defaulting to ask";

// Calls without a session share one key of their own, which differs from the key of an empty
// session id.
std::optional<std::string> key_of(std::optional<std::string_view> session_id) {
  if (!session_id) return std::nullopt;
  return std::string(*session_id);
}

bool is_process_subject(std::string_view subject) {
  return subject == "run_process_terminal" || subject == "run_process_direct" || subject == "run_process_python";
}

void log_auto_approval(std::optional<std::string_view> session_id, std::string_view subject,
                       std::string_view reason) {
  base::log::info(kLogTarget, "policy:yolo:auto-approve",
                  {{"session_id", session_id.value_or("")}, {"tool", subject}, {"reason", reason}});
}

// A regular file with other hard links is also reached by names no rule
// looked at (a link in the workspace to a file outside it, say): a write
// allowed for this name is asked instead.
constexpr std::string_view kHardLinkReason = "File has other hard links — confirm before modifying";

// True when an existing regular file has more than one name. Links are resolved first, because the
// count that matters belongs to the file finally written.
bool has_other_hard_links(std::string_view tool, const nlohmann::json& params, const std::filesystem::path& cwd) {
  if (tool != "write" && tool != "edit") return false;
  if (!params.is_object()) return false;
  auto file_path = params.find("file_path");
  if (file_path == params.end() || !file_path->is_string()) return false;
  const std::filesystem::path resolved =
      path::resolve_links(std::filesystem::path(file_path->get<std::string>()), cwd);
  std::error_code ec;
  // A file that does not exist yet is not regular, so creating one is not held up. Directories are
  // left out too, as their link count says nothing about other names for a file.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(resolved, ec))) return false;
  const auto links = std::filesystem::hard_link_count(resolved, ec);
  // On failure hard_link_count returns the largest possible value, so the error has to be checked
  // before the comparison. A count of 1 is this name alone; 2 means another name exists.
  return !ec && links > 1;
}

// `path` is `dir` or below it, component by component, byte for byte.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    // Whole components are compared, so "/w/proj2/a" is not within "/w/proj", which a plain text
    // prefix test would accept. A path that ends before the directory does is outside as well.
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

// Rules match paths ignoring case. A rule that allows a write because the
// path lies in "${workspace}" must not allow one that differs from the
// workspace only in letter case on a volume where that is another
// directory.
bool workspace_rule_misses_by_case(const rule::CompiledRule& r, std::string_view tool, const nlohmann::json& params,
                                   const std::filesystem::path& workspace, const std::filesystem::path& cwd) {
  // False means the rule's match stands. Just Allow rules built on the workspace are questioned; a
  // Deny or Ask that matches by ignoring case errs on the careful side.
  if (r.decision() != PolicyDecision::Allow || r.matcher().kind != rule::RuleMatcher::Kind::PathGlob) return false;
  if (r.matcher().pattern.find("${workspace}") == std::string::npos) return false;
  if (tool != "write" && tool != "edit") return false;
  auto file_path = params.find("file_path");
  if (file_path == params.end() || !file_path->is_string()) return false;
  const std::filesystem::path resolved = path::resolve_links(std::filesystem::path(file_path->get<std::string>()), cwd);
  const std::filesystem::path root = path::resolve_links(workspace, cwd);
  // The workspace counts both with its links resolved and as given, so a path under either
  // spelling keeps the rule.
  if (is_within(resolved, root) || is_within(resolved, workspace.lexically_normal())) return false;
  // With workspace "/w/Proj" and file "/w/proj/a", the exact comparison fails. On a case-sensitive
  // volume these are two directories and the rule is dropped; elsewhere they are the same one and
  // it holds.
  return base::fs_beneath::names_are_case_sensitive(root);
}

}  // namespace

// The home directory is read once here, so a later change of the environment does not move the "~"
// rules.
PolicyEngine::PolicyEngine(const base::Environment& env)
    : home_(base::home_variable(env, /*fallback_to_userprofile=*/true)) {}

// Compiles the table on first use. Concurrent first callers wait in call_once, and the list is not
// changed afterwards, so evaluations read it without a lock.
const std::vector<rule::CompiledRule>& PolicyEngine::rules() const {
  std::call_once(rules_once_, [this] {
    for (const auto& r : defaults::builtin_rules()) {
      // A rule that does not compile is left out and the others keep their order, so a mistyped
      // pattern in the table removes its rule instead of stopping the engine.
      if (auto compiled = rule::CompiledRule::from_rule(r)) rules_.push_back(std::move(*compiled));
    }
  });
  return rules_;
}

PolicyEvaluation PolicyEngine::evaluate_for_session(std::string_view tool, const nlohmann::json& params,
                                                    std::optional<std::string_view> session_id,
                                                    const std::optional<std::filesystem::path>& workspace,
                                                    const std::filesystem::path& cwd) const {
  const std::string subject = derive_policy_subject(tool, params);
  // Read once, so the whole evaluation uses one value even if the mode is switched meanwhile.
  const bool yolo = is_yolo_mode(session_id);
  // An empty workspace names no directory: substituted into the workspace
  // rule it would turn "${workspace}/**" into "/**" and allow writes anywhere.
  const bool has_workspace = workspace && !workspace->empty();

  // Returns before the grants are looked at, so a session grant does not lift this question. In
  // YOLO mode the call goes on through the passes below.
  if (!yolo && !has_workspace && (tool == "write" || tool == "edit")) {
    return {PolicyDecision::Ask, "No workspace specified — write operations require confirmation"};
  }

  const std::optional<std::string> file_path = extract_file_path(tool, params, cwd);
  const std::optional<std::string> command = extract_command(tool, params);
  const std::optional<std::string> workspace_text =
      has_workspace ? std::optional<std::string>(workspace->string()) : std::nullopt;
  // The views borrow from the strings they are made from, so those must stay alive and unchanged
  // until the last match. Passing a temporary here would leave a dangling view.
  auto as_view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
    if (!s) return std::nullopt;
    return std::string_view(*s);
  };
  const auto path_view = as_view(file_path);
  const auto command_view = as_view(command);
  const auto workspace_view = as_view(workspace_text);
  const auto home_view = as_view(home_);

  // Refusals first: neither a grant nor auto-approval softens them. A
  // dangerous process command goes to the user marked dangerous instead.
  for (const auto& r : rules()) {
    if (r.decision() != PolicyDecision::Deny) continue;
    if (!r.matches(subject, path_view, command_view, workspace_view, home_view)) continue;
    // Both parts are needed: a process call from which no command could be extracted stays a plain
    // Deny. For example, "rm x" under run_process_terminal becomes AskDangerous, while a write to
    // /etc/hosts is denied.
    const bool dangerous_command = command && is_process_subject(subject);
    return {dangerous_command ? PolicyDecision::AskDangerous : PolicyDecision::Deny, r.reason()};
  }

  if (!grants_broken_.load()) {
    // Copied out of the map so that the lock is released before has_other_hard_links goes to the
    // file system.
    std::optional<PolicyDecision> granted;
    try {
      base::ReaderLock lock(grants_mutex_);
      auto it = session_grants_.find(key_of(session_id));
      if (it != session_grants_.end()) {
        // Grants are tried in the order they were given, and the first match decides even if a
        // later one says otherwise.
        for (const auto& grant : it->second) {
          if (grant.matches(subject, path_view, command_view)) {
            granted = grant.decision;
            break;
          }
        }
      }
    } catch (...) {
      // The grant pass is skipped; the rules below still decide.
    }
    if (granted) {
      if (*granted == PolicyDecision::Allow && !yolo && has_other_hard_links(tool, params, cwd)) {
        return {PolicyDecision::Ask, std::string(kHardLinkReason)};
      }
      return {*granted, "Allowed by session grant"};
    }
  }

  for (const auto& r : rules()) {
    // Reaching this pass means no Deny rule matched above, so they need no second look.
    if (r.decision() == PolicyDecision::Deny) continue;
    if (!r.matches(subject, path_view, command_view, workspace_view, home_view)) continue;
    // Moves on to the next rule instead of returning, so the write falls through to a later one,
    // normally the Ask for files outside the workspace.
    if (has_workspace && workspace_rule_misses_by_case(r, tool, params, *workspace, cwd)) continue;
    if (r.decision() == PolicyDecision::Ask && yolo) {
      log_auto_approval(session_id, subject, r.reason());
      return {PolicyDecision::Allow, fmt::format("{} (Auto-approved by YOLO mode)", r.reason())};
    }
    if (r.decision() == PolicyDecision::Allow && !yolo && has_other_hard_links(tool, params, cwd)) {
      return {PolicyDecision::Ask, std::string(kHardLinkReason)};
    }
    return {r.decision(), r.reason()};
  }

  // Reached by a tool that no rule covers.
  if (yolo) {
    log_auto_approval(session_id, subject, kNoMatchReason);
    return {PolicyDecision::Allow, "Auto-approved by YOLO mode (no matching rule)"};
  }
  return {PolicyDecision::Ask, std::string(kNoMatchReason)};
}

// Any failure reads as "off", which leads to more questions rather than fewer.
bool PolicyEngine::is_yolo_mode(std::optional<std::string_view> session_id) const {
  if (yolo_broken_.load()) return false;
  try {
    base::ReaderLock lock(yolo_mutex_);
    return yolo_sessions_.contains(key_of(session_id));
  } catch (...) {
    return false;
  }
}

void PolicyEngine::set_yolo_mode(std::optional<std::string_view> session_id, bool enabled) {
  if (yolo_broken_.load()) return;
  try {
    base::WriterLock lock(yolo_mutex_);
    if (enabled) {
      yolo_sessions_.insert(key_of(session_id));
    } else {
      yolo_sessions_.erase(key_of(session_id));
    }
  } catch (...) {
    // An update that failed half-way leaves the set untrusted: stop using it
    // so that the engine falls back to asking.
    yolo_broken_.store(true);
  }
}

// Records a decision for later calls of the session. A pair of subject and pattern is stored once:
// if it was granted Allow, a later Deny for the same pair changes nothing until the grants are
// cleared.
void PolicyEngine::grant_session(std::optional<std::string_view> session_id, std::string_view subject,
                                 std::string_view pattern, PolicyDecision decision) {
  if (grants_broken_.load()) return;
  try {
    base::WriterLock lock(grants_mutex_);
    auto& grants = session_grants_[key_of(session_id)];
    for (const auto& g : grants) {
      if (g.subject == subject && g.pattern == pattern) return;
    }
    grants.push_back(rule::SessionGrant{std::string(subject), std::string(pattern), decision});
  } catch (...) {
    // The flag covers the whole store, so from here on the grants of all sessions are ignored and
    // the rules decide alone.
    grants_broken_.store(true);
  }
}

void PolicyEngine::clear_session_grants(std::optional<std::string_view> session_id) {
  if (grants_broken_.load()) return;
  try {
    base::WriterLock lock(grants_mutex_);
    session_grants_.erase(key_of(session_id));
  } catch (...) {
    grants_broken_.store(true);
  }
}

// The two steps lock separately, one after the other, so an evaluation running in between can find
// the grants gone and YOLO mode still on.
void PolicyEngine::clear_session_state(std::optional<std::string_view> session_id) {
  clear_session_grants(session_id);
  set_yolo_mode(session_id, false);
}

// Uses the same derivation as evaluate_for_session; a grant stored under another subject would not
// fit the call it was given for.
std::string PolicyEngine::session_grant_subject(std::string_view tool, const nlohmann::json& params) const {
  return derive_policy_subject(tool, params);
}

std::string PolicyEngine::session_grant_pattern(std::string_view tool, const nlohmann::json& params,
                                                const std::filesystem::path& cwd) const {
  // A process grant is not tied to one command line. Commands that match a Deny rule are still put
  // to the user, since that pass runs before the grants.
  if (tool == "run_process" || tool == "python_execute") return "*";
  // The path is extracted just as in an evaluation, so a relative path needs the same cwd in both
  // places for the grant to fit. A call without a path gets "*".
  return extract_file_path(tool, params, cwd).value_or("*");
}

}  // namespace vantorel::tools::policy
