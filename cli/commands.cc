#include "cli/commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/dispatch.h"
#include "core/stdio/server.h"
#include "core/version.h"

namespace vantorel::cli {

namespace {

void run_stdio() {
  core::stdio::StdioOptions options;
  options.name = "vantorel";
  options.lock_env_var = "VANTOREL_LOCK_FILE";
  options.lock_file_name = "vantorel.lock";
  options.acquire_lock = true;
  options.spawn_backup_gc = true;
  options.profile = protocol::RuntimeProfile::Local;
  auto report = core::stdio::run_stdio_with_options(std::move(options));
  if (report.leftover) {
    // Request threads are still running: leave without running destructors
    // of objects they may still use.
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

}  // namespace

void add_top_commands(CLI::App& app, std::vector<CommandAction>& actions) {
  actions.push_back({app.add_subcommand("stdio", "Enter stdio mode (JSON Lines over stdin/stdout)"), run_stdio});
  actions.push_back({app.add_subcommand("version", "Print version and exit"),
                     [] { dispatch("version", base::Json(nullptr)); }});
  actions.push_back({app.add_subcommand("ping", "Respond with pong (connectivity check)"),
                     [] { dispatch("ping", base::Json(nullptr)); }});
}

int run(int argc, char** argv) {
  CLI::App app("Vantorel CLI \xE2\x80\x94 AI agent runtime", "vantorel");
  app.set_version_flag("--version", "vantorel " + std::string(core::kVersion));
  // Without a subcommand the help is shown instead of running anything.
  app.require_subcommand(1);
  app.failure_message(CLI::FailureMessage::help);

  std::vector<CommandAction> actions;
  add_top_commands(app, actions);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  for (const auto& action : actions) {
    if (action.command->parsed()) {
      action.run();
      break;
    }
  }
  return 0;
}

}  // namespace vantorel::cli
