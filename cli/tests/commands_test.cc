// The command line, through the real binary.

#include <gtest/gtest.h>

#include "cli/tests/cli_run.h"
#include "testing/sandbox.h"

namespace vantorel {
namespace {

testing::RunResult run_cli(std::vector<std::string> args) {
  testing::Sandbox box;
  return box.run({}, {}, std::move(args));
}

TEST(CommandLine, VersionAndPingPrintTheirResultsUnquoted) {
  auto r = run_cli({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{"0.2.1"});
  r = run_cli({"ping"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{"pong"});
  r = run_cli({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{"vantorel 0.2.1"});
}

TEST(CommandLine, UsageErrorsEndWithTheParsersStatusAndNothingOnStdout) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"nope"}, std::vector<std::string>{}, std::vector<std::string>{"ping", "extra"},
        std::vector<std::string>{"version", "--bogus"}}) {
    auto r = run_cli(args);
    EXPECT_EQ(r.status, 2);  // 1 is reserved for failed requests
    EXPECT_TRUE(r.stdout_lines.empty());
    EXPECT_FALSE(r.stderr_text.empty());
  }
  // Without arguments the help lists the subcommands.
  auto r = run_cli({});
  EXPECT_NE(r.stderr_text.find("Enter stdio mode (JSON Lines over stdin/stdout)"), std::string::npos) << r.stderr_text;
}

TEST(CommandLine, HelpSubcommandPrintsHelpAndUnknownWordsAreNamed) {
  auto r = run_cli({"help"});
  EXPECT_EQ(r.status, 0);
  std::string out;
  for (const auto& line : r.stdout_lines) out += line + "\n";
  EXPECT_NE(out.find("Enter stdio mode (JSON Lines over stdin/stdout)"), std::string::npos) << out;
  r = run_cli({"help", "ping"});
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.stdout_lines.empty());
  // An unknown word is named, at the top and in a group.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"frobnicate"}, std::vector<std::string>{"session", "frobnicate"},
        std::vector<std::string>{"help", "frobnicate"}}) {
    r = run_cli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.stderr_text.find("frobnicate"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(r.stderr_text.find("A subcommand is required"), std::string::npos) << r.stderr_text;
  }
}

TEST(CommandLine, StdioSubcommandServesUntilEndOfInput) {
  testing::Sandbox box;
  auto r = box.run({R"(["1","ping"])"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdout_lines, std::vector<std::string>{R"({"id":"1","result":"pong"})"});
}

// A group given without a subcommand shows its own help on standard error
// and ends as a usage error; a group's subcommand with an argument missing
// is reported as such, not as an unexpected group name.
TEST(CommandLine, BareGroupsShowTheirHelp) {
  cli_test::CliRuns cli;
  const std::vector<std::pair<std::string, std::string>> groups = {
      {"config", "Print full configuration"},
      {"session", "List all sessions"},
      {"skills", "Discover all available skills"},
      {"agent", "Manually trigger compaction on a session"},
  };
  for (const auto& [group, listed] : groups) {
    SCOPED_TRACE(group);
    auto r = cli.run({group});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.stdout_lines.empty());
    EXPECT_NE(r.stderr_text.find(listed), std::string::npos) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("vantorel " + group), std::string::npos) << r.stderr_text;
  }
  auto r = cli.run({"session", "load"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.stdout_lines.empty());
  EXPECT_NE(r.stderr_text.find("SESSION_ID is required"), std::string::npos) << r.stderr_text;
  EXPECT_EQ(r.stderr_text.find("not expected"), std::string::npos) << r.stderr_text;
}

// The help of a group lists its subcommands in the order of declaration,
// whether asked with "help <group>", "<group> --help" or "<group> help".
TEST(CommandLine, GroupHelpListsTheSubcommandsInOrder) {
  cli_test::CliRuns cli;
  const std::vector<std::string> config_order = {
      "Print full configuration",         "Import configuration from a JSON file", "Print config file path",
      "Print default provider and model", "Set default provider and/or model",     "Show a specific provider",
      "Add a provider from a JSON file",  "Edit a provider's fields",              "Remove a provider"};
  for (const std::vector<std::string>& args : {std::vector<std::string>{"help", "config"},
                                               std::vector<std::string>{"config", "--help"},
                                               std::vector<std::string>{"config", "help"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto r = cli.run(args);
    EXPECT_EQ(r.status, 0);
    const std::string out = cli_test::out_text(r);
    std::size_t at = 0;
    for (const auto& text : config_order) {
      const std::size_t found = out.find(text, at);
      ASSERT_NE(found, std::string::npos) << text << "\n" << out;
      at = found;
    }
  }

  // The help of one subcommand of a group: its usage and its options.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"session", "help", "list"}, std::vector<std::string>{"help", "session", "list"},
        std::vector<std::string>{"session", "list", "--help"}}) {
    auto r = cli.run(args);
    EXPECT_EQ(r.status, 0);
    const std::string out = cli_test::out_text(r);
    EXPECT_NE(out.find("vantorel session list"), std::string::npos) << out;
    for (const char* option : {"--page PAGE", "--per-page PER_PAGE", "--sessions-dir SESSIONS_DIR"}) {
      EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
    }
  }
  auto r = cli.run({"skills", "help", "get"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(cli_test::out_text(r).find("Skill name"), std::string::npos) << cli_test::out_text(r);
  r = cli.run({"session", "help", "nope"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.stdout_lines.empty());
  EXPECT_NE(r.stderr_text.find("nope"), std::string::npos) << r.stderr_text;
}

// What the parser refuses ends with status 2 and nothing on standard output,
// before any request is made.
TEST(CommandLine, ParseErrorsEndWithStatusTwo) {
  cli_test::CliRuns cli;
  const std::vector<std::vector<std::string>> refused = {
      {"skills", "get"},
      {"skills", "discover", "--bogus", "x"},
      {"skills", "discover", "--user-dir"},
      {"skills", "discover", "--user-dir", "a", "--user-dir", "b"},
      {"skills", "get", "a", "b"},
      {"session", "list", "--page", "-1"},
      {"session", "list", "--page", "0x10"},
      {"session", "list", "--page", " 5"},
      {"session", "list", "--page", ""},
      {"session", "list", "--page", "18446744073709551616"},
      {"session", "list", "--per-page", "+5"},
      {"session", "fork", "s", "--from-index", "1.5"},
      {"session", "fork", "s"},
      {"session", "save-compaction", "s", "--summary", "x", "--covered-message-count", "1e3"},
      {"agent", "compact", "--session-id", "x", "--context-window", "abc"},
      {"agent", "chat"},
      {"config", "get-provider"},
      {"config", "save"},
  };
  for (const auto& args : refused) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    auto r = cli.run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.stdout_lines.empty()) << cli_test::out_text(r);
    EXPECT_FALSE(r.stderr_text.empty());
  }
  // Nothing was made: no request reached the session store.
  EXPECT_FALSE(std::filesystem::exists(cli.home() / ".vantorel" / "sessions"));
}

}  // namespace
}  // namespace vantorel
