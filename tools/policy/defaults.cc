/*
 * Builds the ordered table of built-in permission rules that PolicyEngine compiles on first use.
 * Small helpers turn a pattern, a decision and a reason into one rule each, and builtin_rules
 * strings them together by topic. The engine reads the table twice, first for Deny rules and then
 * for the rest, and takes the first match each time. Order therefore matters among the Allow and
 * Ask rules: narrow patterns have to stand before the catch-all for the same tools.
 */
#include "tools/policy/defaults.h"

namespace vantorel::tools::policy::defaults {

namespace {

using rule::PolicyDecision;
using rule::PolicyRule;
using rule::RuleMatcher;
using Kind = RuleMatcher::Kind;

// These subjects are spelled out again in is_process_subject in the engine. If one changes here
// alone, a matching command denial stays a plain Deny instead of becoming AskDangerous.
constexpr std::string_view kTerminal = "run_process_terminal";
constexpr std::string_view kDirect = "run_process_direct";
constexpr std::string_view kPython = "run_process_python";

PolicyRule make(Kind kind, std::string_view pattern, std::vector<std::string> tools, std::string_view reason,
                PolicyDecision decision) {
  return PolicyRule{RuleMatcher{kind, std::string(pattern)}, std::move(tools), std::string(reason), decision};
}

// One rule names both tools, so a path is judged the same whether it is written or edited.
PolicyRule write_path(std::string_view pattern, PolicyDecision decision, std::string_view reason) {
  return make(Kind::PathGlob, pattern, {"write", "edit"}, reason, decision);
}

// For the process subjects the engine reports a match as AskDangerous, so the user still gets to
// decide.
PolicyRule deny_command(std::string_view subject, std::string_view pattern, std::string_view reason) {
  return make(Kind::CommandRegex, pattern, {std::string(subject)}, reason, PolicyDecision::Deny);
}

// Patterns shared by a terminal rule and its direct-process twin.
constexpr std::string_view kDestructive =
    R"((?i)^\s*(rm|delete|unlink|shred|dd|truncate|kill|chmod|del|erase|rd|rmdir|ri|remove-item|mv|copy|xcopy|cpi|copy-item|mi|move|move-item|set-content|out-file)(\s|$))";
// The \S* takes in suffixed forms such as "mkfs.ext4 /dev/x".
constexpr std::string_view kMkfs = R"((?i)^\s*mkfs\S*(\s|$))";
// Because of (?i), -D and -d are the same flag here. The \b after a long option also lets "git
// push --force-with-lease" match, since a hyphen ends the word "force".
constexpr std::string_view kGitForce = R"((?i)^\s*git\b.*(\s(-f|-D|-d)\b|\s--(hard|force|fd|delete)\b))";
constexpr std::string_view kGitRewrite = R"((?i)^\s*git\b.*\b(filter-branch|filter-repo|rebase)\b)";
// Needs a client name at the start and a whole keyword later: psql -c "DROP TABLE t" fits, while a
// column called dropped_at does not.
constexpr std::string_view kDatabase =
    R"((?i)^\s*(mysql\w*|psql|pg_\w*|sqlplus|sqlcmd|mssql-cli|mongo\w*|redis-cli|hbase|cqlsh)\b.*\b(alter|delete|drop|truncate|remove|del|destroy|purge|clear|flush|unlink|flushdb|flushall|hdel|srem|zrem)\b)";

}  // namespace

std::vector<PolicyRule> builtin_rules() {
  using D = PolicyDecision;
  std::vector<PolicyRule> rules;
  // 39 is 18 write rules, 3 for reading, 1 for utilities, 14 command denials and 3 process
  // defaults. It is a capacity, not a limit, but the header states the same count.
  rules.reserve(39);
  // Writes: the workspace, protected locations, shell and tool configuration.
  rules.push_back(write_path("${workspace}/**", D::Allow, "Allow writes inside the workspace"));
  // The Deny rules win even for a path inside the workspace, although the workspace rule stands
  // earlier, because the engine looks at refusals first.
  rules.push_back(write_path("~/.ssh/**", D::Deny, "Protect SSH keys and config"));
  rules.push_back(write_path("~/.aws/**", D::Deny, "Protect AWS credentials"));
  rules.push_back(write_path("~/.gnupg/**", D::Deny, "Protect GPG keys"));
  rules.push_back(write_path("~/.config/gcloud/**", D::Deny, "Protect GCP credentials"));
  rules.push_back(write_path("~/.kube/**", D::Deny, "Protect Kubernetes config"));
  rules.push_back(write_path("~/.docker/**", D::Deny, "Protect Docker credentials"));
  rules.push_back(write_path("/etc/**", D::Deny, "Protect system configuration"));
  rules.push_back(write_path("/private/etc/**", D::Deny, "Protect system configuration (macOS canonical path)"));
  rules.push_back(write_path("/System/**", D::Deny, "Protect macOS system files"));
  rules.push_back(write_path("/usr/**", D::Deny, "Protect system binaries"));
  rules.push_back(write_path("C:/Windows/**", D::Deny, "Protect Windows system directory"));
  rules.push_back(write_path("~/.zshrc", D::Ask, "Shell config — confirm before modifying"));
  rules.push_back(write_path("~/.bashrc", D::Ask, "Shell config — confirm before modifying"));
  rules.push_back(write_path("~/.bash_profile", D::Ask, "Shell config — confirm before modifying"));
  rules.push_back(write_path("~/.gitconfig", D::Ask, "Git global config — confirm before modifying"));
  rules.push_back(write_path("~/.npmrc", D::Ask, "npm config (may contain tokens) — confirm before modifying"));
  // Has to follow the path rules for write and edit: placed earlier, it would answer before the
  // workspace rule could allow anything.
  rules.push_back(
      make(Kind::Any, "", {"write", "edit"}, "File outside workspace — confirm before modifying", D::Ask));

  // Reads.
  rules.push_back(make(Kind::PathGlob, "~/.ssh/id_*", {"read"}, "Reading SSH private keys — confirm first", D::Ask));
  rules.push_back(
      make(Kind::PathGlob, "~/.aws/credentials", {"read"}, "Reading AWS credentials — confirm first", D::Ask));
  // Must stay after the two Ask rules for keys and credentials, which it would otherwise hide.
  rules.push_back(make(Kind::Any, "", {"read"}, "Allow reading files by default", D::Allow));
  rules.push_back(make(Kind::Any, "",
                       {"glob", "grep", "ls", "web_fetch", "web_search", "render_ui", "tool_search"},
                       "Allow low-risk utility tools by default", D::Allow));

  // Dangerous commands.
  for (std::string_view subject : {kTerminal, kDirect})
    rules.push_back(deny_command(subject, kDestructive, "Block destructive file and process commands"));
  for (std::string_view subject : {kTerminal, kDirect})
    rules.push_back(deny_command(subject, kMkfs, "Block filesystem formatting"));
  for (std::string_view subject : {kTerminal, kDirect})
    rules.push_back(deny_command(subject, kGitForce, "Block forced git history and ref deletion commands"));
  for (std::string_view subject : {kTerminal, kDirect})
    rules.push_back(deny_command(subject, kGitRewrite, "Block destructive git history rewrite commands"));
  for (std::string_view subject : {kTerminal, kDirect})
    rules.push_back(deny_command(subject, kDatabase, "Block destructive database commands"));
  rules.push_back(deny_command(kTerminal, R"((curl|wget)\s+.*\|\s*(ba)?sh)", "Block piping remote content into shell"));
  rules.push_back(deny_command(kTerminal, R"(>\s*/dev/sd)", "Block writes to block devices"));
  // Not tied to the start of the command, unlike kDestructive, so it is also meant for "sudo rm
  // -rf /". Any absolute path fits, for example "rm -rf /tmp".
  rules.push_back(deny_command(kTerminal, R"(rm\s+(-\w*)?r\w*f\w*\s+/)", "Block recursive forced deletion from root"));
  rules.push_back(
      deny_command(kTerminal, R"(chmod\s+(-\w*)?R\w*\s+777\s+/)", "Block recursive world-writable from root"));

  // Process defaults.
  rules.push_back(make(Kind::Any, "", {std::string(kTerminal)},
                       "Shell-style process execution — confirm before running", D::Ask));
  rules.push_back(make(Kind::Any, "", {std::string(kDirect)},
                       "Structured process execution — confirm before running", D::Ask));
  // No built-in Deny rule names kPython, so this rule decides such a run unless a session grant
  // answers first.
  rules.push_back(make(Kind::Any, "", {std::string(kPython)},
                       "Managed Python process execution — confirm before running", D::Ask));
  return rules;
}

}  // namespace vantorel::tools::policy::defaults
