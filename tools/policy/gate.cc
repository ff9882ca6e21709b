#include "tools/policy/gate.h"

#include <utility>

#include "base/log.h"
#include "tools/builtin.h"

namespace vantorel::tools::policy {

namespace {

constexpr std::string_view kGateLog = "tools::policy::gate";

// The reason a consent prompt shows when the policy gives none.
constexpr std::string_view kDefaultAskReason = "Tool execution requires confirmation";

// Built by appending: g++ 12 misreads `std::string(a) + " " + b` at -O2
// as writing past a short string.
std::string denied(std::string_view reason) {
  std::string text;
  text.reserve(kPermissionDenied.size() + 1 + reason.size());
  text.append(kPermissionDenied).append(" ").append(reason);
  return text;
}

}  // namespace

bool should_auto_allow_cloud_tool(protocol::RuntimeProfile profile, std::string_view name,
                                  const base::Json& arguments) {
  if (profile != protocol::RuntimeProfile::Cloud || name != "run_process") return false;
  if (!arguments.is_object()) return true;
  auto mode = arguments.find("mode");
  if (mode == arguments.end() || !mode->is_string()) return true;
  return mode->get<std::string>() == "direct";
}

ToolGate::ToolGate(GateSettings settings)
    : settings_(std::move(settings)),
      profile_check_(
          tools::profile_check(settings_.cwd, settings_.workspace.value_or(settings_.cwd), settings_.profile)) {}

base::Json ToolGate::prepare(std::string_view name, base::Json arguments) const {
  return prepare_builtin_arguments(name, std::move(arguments), settings_.cwd);
}

GateVerdict ToolGate::decide(std::string_view name, const base::Json& arguments,
                             const std::optional<std::string>& session,
                             const std::function<bool(std::string_view)>& exists) const {
  if (auto checked = profile_check_(name, arguments); !checked) return GateVerdict::refuse(std::move(checked.error()));
  if (exists && !exists(name)) return GateVerdict::unknown(name);
  if (!settings_.policy) return GateVerdict::run();
  return judge_by_policy(name, arguments, session);
}

GateVerdict ToolGate::judge_by_policy(std::string_view name, const base::Json& arguments,
                                      const std::optional<std::string>& session) const {
  const PolicyEngine& policy = *settings_.policy;
  std::optional<std::string_view> session_key;
  if (session) session_key = *session;

  if (!settings_.consent) {
    // No one to ask: what the run may not do is a protected location of a
    // file write. It is the model's to read, never a person's denial.
    if (name != "write" && name != "edit") return GateVerdict::run();
    auto evaluation = policy.evaluate_for_session(name, arguments, session_key, settings_.workspace, settings_.cwd);
    if (evaluation.decision != PolicyDecision::Deny) return GateVerdict::run();
    std::string text = "Error: refused by policy";
    if (!evaluation.reason.empty()) text += ": " + evaluation.reason;
    return GateVerdict::refuse(std::move(text));
  }

  auto evaluation = policy.evaluate_for_session(name, arguments, session_key, settings_.workspace, settings_.cwd);
  std::string reason = evaluation.reason.empty() ? std::string(kDefaultAskReason) : std::move(evaluation.reason);
  switch (evaluation.decision) {
    case PolicyDecision::Allow: return GateVerdict::run();
    case PolicyDecision::Deny: return GateVerdict::refuse(denied(reason));
    case PolicyDecision::Ask:
      if (should_auto_allow_cloud_tool(settings_.profile, name, arguments)) {
        base::log::info(kGateLog, "cloud profile auto-approved tool.execute", {{"tool", name}});
        return GateVerdict::run();
      }
      return GateVerdict::ask_user(std::move(reason), false);
    case PolicyDecision::AskDangerous: return GateVerdict::ask_user(std::move(reason), true);
  }
  return GateVerdict::refuse(denied(reason));
}

GateVerdict ToolGate::ask(std::string_view name, const base::Json& arguments, const std::optional<std::string>& session,
                          const GateVerdict& asked, const base::CancellationToken* cancel) const {
  if (!settings_.consent || !settings_.policy) return GateVerdict::refuse(denied(asked.text));
  std::optional<std::uint64_t> countdown;
  if (asked.dangerous) countdown = kDangerousCountdownSeconds;
  auto outcome = settings_.consent->request_permission(name, arguments, asked.text, countdown, asked.dangerous,
                                                       !asked.dangerous, session, cancel);
  if (outcome.cancelled) return GateVerdict::cancelled();
  if (outcome.decision != PolicyDecision::Allow) return GateVerdict::refuse(denied(asked.text));
  if (!asked.dangerous && outcome.scope == "session") {
    PolicyEngine& policy = *settings_.policy;
    std::optional<std::string_view> session_key;
    if (session) session_key = *session;
    std::string subject = policy.session_grant_subject(name, arguments);
    std::string pattern = policy.session_grant_pattern(name, arguments, settings_.cwd);
    if (pattern.empty()) pattern = "*";
    policy.grant_session(session_key, subject, pattern, PolicyDecision::Allow);
  }
  return GateVerdict::run();
}

ToolCallGuard ToolGate::as_check(std::optional<std::string> session) const {
  return [gate = *this, session = std::move(session)](std::string_view name,
                                                      const base::Json& arguments) -> std::expected<void, std::string> {
    auto verdict = gate.decide(name, arguments, session);
    if (verdict.kind == GateVerdict::Kind::kRefuse) return std::unexpected(std::move(verdict.text));
    return {};
  };
}

}  // namespace vantorel::tools::policy
