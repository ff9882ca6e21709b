#pragma once
// The command tree of the program: the top command "vantorel", its
// subcommands and the groups "config", "session", "skills" and "agent",
// one file each. Each registers its subcommands and the action it runs when
// chosen.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace vantorel::cli {

// A subcommand and what to run when it was chosen. An action may throw a
// CLI::ParseError, reported as a usage error.
struct CommandAction {
  CLI::App* command;
  std::function<void()> run;
};

// A group under `app`: it requires one subcommand, and given none it shows
// its help instead of running anything.
CLI::App* add_group(CLI::App& app, const std::string& name, const std::string& help);

// The "help [subcommand]..." subcommand of `parent`: prints the help of
// `parent`, or of the subcommand the words name below it, on standard
// output. Added last, after the other subcommands.
void add_help_command(CLI::App& parent, std::vector<CommandAction>& actions);

// "stdio", "version" and "ping".
void add_top_commands(CLI::App& app, std::vector<CommandAction>& actions);
// The groups, one file each.
void add_config_commands(CLI::App& app, std::vector<CommandAction>& actions);
void add_session_commands(CLI::App& app, std::vector<CommandAction>& actions);
void add_skills_commands(CLI::App& app, std::vector<CommandAction>& actions);
void add_agent_commands(CLI::App& app, std::vector<CommandAction>& actions);

// How "config get-provider" and "config edit-provider" show an API key:
// "" stays "", a key of 16 characters or more is "****" and its last four
// characters, a shorter one "****".
std::string mask_api_key(std::string_view key);

// Exit status of a usage error, whatever the parser's own code.
inline constexpr int kExitUsage = 2;

// Parses the arguments and runs the chosen action. Returns the exit status:
// 2 for usage errors, 0 for help and version output and when the action
// returned. Actions that fail end the process themselves.
int run(int argc, char** argv);

}  // namespace vantorel::cli
