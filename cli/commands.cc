#include "cli/commands.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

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
  // The help subcommand of the top command: "help" prints the top help,
  // "help <subcommand>" that subcommand's help, both ending with status 0.
  std::vector<std::string> help_topic;
  CLI::App* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("subcommand", help_topic);

  try {
    app.parse(argc, argv);
  } catch (const CLI::RequiredError& e) {
    // A word that names no subcommand leaves the required subcommand
    // missing; name the word instead of reporting a missing subcommand.
    if (argc > 1 && argv[1][0] != '-') return app.exit(CLI::ExtrasError({std::string(argv[1])}));
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (help->parsed()) {
    CLI::App* topic = &app;
    for (const std::string& name : help_topic) {
      CLI::App* sub = nullptr;
      try {
        sub = topic->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
        return app.exit(CLI::ExtrasError({name}));
      }
      topic = sub;
    }
    std::cout << topic->help() << std::flush;
    return 0;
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
