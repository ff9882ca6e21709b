// The "session" group: one "session." request of the session store per
// subcommand. The session id is positional; everything else is an option.

#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/dispatch.h"

namespace vantorel::cli {

namespace {

constexpr ArgSpec kSessionId{"", "SESSION_ID", "Session ID", true, ArgKind::kText, "session_id"};
constexpr ArgSpec kSessionsDir{"--sessions-dir", "SESSIONS_DIR", "", false, ArgKind::kSessionsDir, ""};
constexpr ArgSpec kIndex{"--index", "INDEX", "Message index", true, ArgKind::kNumber, "index"};

const std::vector<SubcommandSpec>& session_subcommands() {
  static const std::vector<SubcommandSpec> kSubcommands = {
      {"list",
       "List all sessions",
       "session.list",
       {{"--page", "PAGE", "", false, ArgKind::kNumber, "page"},
        {"--per-page", "PER_PAGE", "", false, ArgKind::kNumber, "per_page"},
        kSessionsDir}},
      {"load",
       "Load messages from a session",
       "session.load",
       {kSessionId,
        {"--offset", "OFFSET", "", false, ArgKind::kNumber, "offset"},
        {"--limit", "LIMIT", "", false, ArgKind::kNumber, "limit"},
        kSessionsDir}},
      {"exists", "Check if a session exists", "session.exists", {kSessionId, kSessionsDir}},
      {"delete", "Delete a session", "session.delete", {kSessionId, kSessionsDir}},
      {"load-compaction", "Load compaction summary for a session", "session.load-compaction",
       {kSessionId, kSessionsDir}},
      {"save-compaction",
       "Save compaction summary for a session",
       "session.save-compaction",
       {kSessionId,
        {"--summary", "SUMMARY", "Summary text", true, ArgKind::kText, "summary"},
        {"--covered-message-count", "COVERED_MESSAGE_COUNT", "Number of messages covered by the summary", true,
         ArgKind::kNumber, "covered_message_count"},
        kSessionsDir}},
      {"append",
       "Append a single message to a session",
       "session.append",
       {kSessionId, {"--file", "FILE", "JSON file containing the message", true, ArgKind::kFile, "message"},
        kSessionsDir}},
      {"append-all",
       "Append multiple messages to a session",
       "session.append-all",
       {kSessionId,
        {"--file", "FILE", "JSON file containing an array of messages", true, ArgKind::kFile, "messages"},
        kSessionsDir}},
      {"edit-message",
       "Edit a message and truncate subsequent messages",
       "session.edit-message",
       {kSessionId, kIndex,
        {"--file", "FILE", "JSON file containing the new message", true, ArgKind::kFile, "message"}, kSessionsDir}},
      {"delete-message",
       "Delete a message and all subsequent messages",
       "session.delete-message",
       {kSessionId, kIndex, kSessionsDir}},
      {"fork",
       "Fork a session from a specific message",
       "session.fork",
       {{"", "SESSION_ID", "Source session ID", true, ArgKind::kText, "session_id"},
        {"--from-index", "FROM_INDEX", "Fork from this message index", true, ArgKind::kNumber, "from_index"},
        kSessionsDir}},
  };
  return kSubcommands;
}

}  // namespace

void add_session_commands(CLI::App& app, std::vector<CommandAction>& actions) {
  CLI::App* group = add_group(app, "session", "Session management");
  for (const SubcommandSpec& spec : session_subcommands()) {
    DeclaredSubcommand declared = declare_subcommand(*group, spec);
    actions.push_back(
        {declared.command, [&spec, values = declared.values] { dispatch(spec.method, build_params(spec, *values)); }});
  }
  add_help_command(*group, actions);
}

}  // namespace vantorel::cli
