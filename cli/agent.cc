// The "agent" group: "compact" and "chat" run the agent request handler
// in-process and print its lines as they are written. They end with status
// 0 whatever the lines say; SIGINT, SIGTERM, SIGHUP or SIGQUIT ends them
// with 128 + the signal number after killing the programs the run started.

#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/dispatch.h"

namespace vantorel::cli {

namespace {

// The table is built on the first call and lives until the process ends. Callers may therefore
// keep references to its elements, as the actions made in add_agent_commands do; returning it by
// value would leave those references dangling.
const std::vector<SubcommandSpec>& agent_subcommands() {
  // Each argument row gives the form, value name, help, required flag, kind and params key, in the
  // order of ArgSpec's fields. Both location options are plain text here, so build_params writes
  // them straight under their keys in table order instead of holding them back for its last two
  // steps. The context window is the one number: "8000" is sent as the integer 8000, while "-1" is
  // refused during parsing.
  static const std::vector<SubcommandSpec> kSubcommands = {
      {"compact",
       "Manually trigger compaction on a session",
       "agent.compact",
       {
           {"--session-id", "SESSION_ID", "Session ID", true, ArgKind::kText, "session_id"},
           {"--provider-type", "PROVIDER_TYPE", "Provider type (inline mode)", false, ArgKind::kText, "provider_type"},
           {"--api-key", "API_KEY", "API key (inline mode)", false, ArgKind::kText, "api_key"},
           {"--model", "MODEL", "Model name", false, ArgKind::kText, "model"},
           {"--base-url", "BASE_URL", "API base URL", false, ArgKind::kText, "base_url"},
           {"--provider-id", "PROVIDER_ID", "Provider ID from config", false, ArgKind::kText, "provider_id"},
           {"--sessions-dir", "SESSIONS_DIR", "Custom sessions directory", false, ArgKind::kText, "sessions_dir"},
           {"--config-path", "CONFIG_PATH", "Custom config file path", false, ArgKind::kText, "config_path"},
           {"--context-window", "CONTEXT_WINDOW", "Context window size", false, ArgKind::kNumber, "context_window"},
       }},
      {"chat",
       "Send a message and receive streaming response",
       "agent.chat",
       {
           {"--message", "MESSAGE", "The message to send", true, ArgKind::kText, "message"},
           {"--provider-type", "PROVIDER_TYPE",
            "Provider type (inline mode): anthropic, openai, google, openrouter, openai-compatible, quennard", false,
            ArgKind::kText, "provider_type"},
           {"--api-key", "API_KEY", "API key (inline mode)", false, ArgKind::kText, "api_key"},
           {"--model", "MODEL", "Model name (overrides config default)", false, ArgKind::kText, "model"},
           {"--base-url", "BASE_URL", "API base URL (inline mode)", false, ArgKind::kText, "base_url"},
           {"--provider-id", "PROVIDER_ID", "Provider ID from config", false, ArgKind::kText, "provider_id"},
           {"--system-prompt", "SYSTEM_PROMPT", "System prompt", false, ArgKind::kText, "system_prompt"},
           {"--config-path", "CONFIG_PATH", "Custom config file path", false, ArgKind::kText, "config_path"},
           {"--session-id", "SESSION_ID", "Session ID (auto-generated if not provided)", false, ArgKind::kText,
            "session_id"},
           {"--sessions-dir", "SESSIONS_DIR", "Custom sessions directory", false, ArgKind::kText, "sessions_dir"},
       }},
  };
  return kSubcommands;
}

// Runs only after parsing has succeeded, because the params are built from values that the
// parser's callbacks fill in.
void run_agent(const SubcommandSpec& spec, const ArgValues& values) {
  dispatch_streaming(spec.method, build_params(spec, values));
}

}  // namespace

// Must be called before the command line is parsed. It only declares the commands and queues their
// actions; run later carries out the first action whose command was parsed.
void add_agent_commands(CLI::App& app, std::vector<CommandAction>& actions) {
  CLI::App* group = add_group(app, "agent", "Agent interaction");
  for (const SubcommandSpec& spec : agent_subcommands()) {
    DeclaredSubcommand declared = declare_subcommand(*group, spec);
    // The spec can be captured by reference because it belongs to the static table. The values are
    // captured as a shared pointer because declared is gone after this iteration, while the parser
    // has yet to write into that same vector. They are dereferenced only when the action runs.
    actions.push_back({declared.command, [&spec, values = declared.values] { run_agent(spec, *values); }});
  }
  add_help_command(*group, actions);
}

}  // namespace vantorel::cli
