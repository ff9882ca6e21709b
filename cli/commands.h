#pragma once
// The command tree of the program: the top command "vantorel" and its
// subcommands. Each group registers its subcommands and the action it runs
// when chosen.

#include <functional>
#include <vector>

#include <CLI/CLI.hpp>

namespace vantorel::cli {

// A subcommand and what to run when it was chosen.
struct CommandAction {
  CLI::App* command;
  std::function<void()> run;
};

// "stdio", "version" and "ping".
void add_top_commands(CLI::App& app, std::vector<CommandAction>& actions);

// Parses the arguments and runs the chosen action. Returns the exit status:
// the parser's own for usage errors, help and version output; 0 when the
// action returned. Actions that fail end the process themselves.
int run(int argc, char** argv);

}  // namespace vantorel::cli
