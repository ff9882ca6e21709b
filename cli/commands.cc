#include "cli/commands.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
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
  options.own_process = true;
  options.profile = protocol::RuntimeProfile::Local;
  auto report = core::stdio::run_stdio_with_options(std::move(options));
  if (!report.failure.empty()) {
    // An exception ended the server, which answered what it could and ended
    // its output: the process leaves with its error line, without destroying
    // what threads left running may still use.
    leave_with_internal_error(report.failure);
  }
  if (report.leftover || report.services_in_use) {
    // Request or background threads are still running: leave without
    // running destructors of objects they may still use.
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

CLI::App* find_subcommand(CLI::App& parent, const std::string& name) {
  for (CLI::App* sub : parent.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

// "vantorel session list": the names from the top down, as the usage line
// shows them.
std::string command_path(const CLI::App& app) {
  std::string path = app.get_name();
  for (const CLI::App* parent = app.get_parent(); parent != nullptr; parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  return path;
}

void print_help(CLI::App& parent, const std::vector<std::string>& topic) {
  CLI::App* shown = &parent;
  for (const std::string& name : topic) {
    CLI::App* sub = find_subcommand(*shown, name);
    if (sub == nullptr) throw CLI::ExtrasError({name});
    shown = sub;
  }
  // The formatter itself: App::help would show the help of the subcommand
  // that was parsed (this very "help") instead.
  std::cout << shown->get_formatter()->make_help(shown, command_path(*shown), CLI::AppFormatMode::Normal) << std::flush;
}

// When a required subcommand is missing because a word names none, that
// word; nullopt when the words name subcommands down to one without
// subcommands of its own (whose missing argument is the error).
std::optional<std::string> unknown_word(CLI::App& app, int argc, char** argv) {
  CLI::App* current = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.empty() || word[0] == '-') return std::nullopt;
    if (current->get_subcommands([](CLI::App*) { return true; }).empty()) return std::nullopt;
    CLI::App* sub = find_subcommand(*current, word);
    if (sub == nullptr) return word;
    current = sub;
  }
  return std::nullopt;
}

int usage_status(int parser_status) { return parser_status == 0 ? 0 : kExitUsage; }

}  // namespace

CLI::App* add_group(CLI::App& app, const std::string& name, const std::string& help) {
  CLI::App* group = app.add_subcommand(name, help);
  group->require_subcommand(1);
  return group;
}

void add_help_command(CLI::App& parent, std::vector<CommandAction>& actions) {
  auto topic = std::make_shared<std::vector<std::string>>();
  CLI::App* help = parent.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("subcommand", *topic);
  actions.push_back({help, [&parent, topic] { print_help(parent, *topic); }});
}

void add_top_commands(CLI::App& app, std::vector<CommandAction>& actions) {
  actions.push_back({app.add_subcommand("stdio", "Enter stdio mode (JSON Lines over stdin/stdout)"), run_stdio});
  actions.push_back(
      {app.add_subcommand("version", "Print version and exit"), [] { dispatch("version", base::Json(nullptr)); }});
  actions.push_back({app.add_subcommand("ping", "Respond with pong (connectivity check)"),
                     [] { dispatch("ping", base::Json(nullptr)); }});
}

int run(int argc, char** argv) {
  CLI::App app("Vantorel CLI \xE2\x80\x94 AI agent runtime", "vantorel");
  app.set_version_flag("--version", "vantorel " + std::string(core::kVersion));
  // Without a subcommand the help is shown instead of running anything; the
  // same holds for each group, whose help is the one shown.
  app.require_subcommand(1);
  app.failure_message(CLI::FailureMessage::help);

  std::vector<CommandAction> actions;
  add_top_commands(app, actions);
  add_config_commands(app, actions);
  add_session_commands(app, actions);
  add_skills_commands(app, actions);
  add_agent_commands(app, actions);
  add_help_command(app, actions);

  try {
    app.parse(argc, argv);
    for (const auto& action : actions) {
      if (action.command->parsed()) {
        action.run();
        break;
      }
    }
  } catch (const CLI::RequiredError& e) {
    // A word that names no subcommand leaves the required subcommand
    // missing; name the word instead of reporting a missing subcommand.
    if (auto word = unknown_word(app, argc, argv)) return usage_status(app.exit(CLI::ExtrasError({*word})));
    return usage_status(app.exit(e));
  } catch (const CLI::ParseError& e) {
    return usage_status(app.exit(e));
  }
  return 0;
}

}  // namespace vantorel::cli
